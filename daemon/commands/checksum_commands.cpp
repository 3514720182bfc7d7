/*
 * Answers the checksum commands by hashing a file on the server and replying with its digest in
 * hex. They all go through digestOfArgument, which parses the argument, opens the file under the
 * user's read right, hashes it within the configured limit and sends any error reply itself, so
 * its callers simply stop when they get nothing. HASH uses the algorithm kept in the connection,
 * which OPTS HASH changes and the feature line marks with a star. The older X commands take theirs
 * from the command word and leave that choice alone.
 */
#include "daemon/commands/checksum_commands.h"

#include <array>
#include <optional>
#include <utility>

#include "daemon/session/command_argument.h"
#include "daemon/session/replies.h"
#include "daemon/settings/settings.h"
#include "daemon/users/letter_case.h"
#include "daemon/users/paths.h"
#include "daemon/users/user_files.h"
#include "platform/unique_fd.h"

namespace velmora {

namespace {

// The algorithms in FEAT's order, with the names HASH and OPTS HASH use.
constexpr std::array<std::pair<std::string_view, platform::DigestKind>, 5> kAlgorithms = {{
    {"SHA-256", platform::DigestKind::sha256},
    {"SHA-512", platform::DigestKind::sha512},
    {"SHA-1", platform::DigestKind::sha1},
    {"MD5", platform::DigestKind::md5},
    {"CRC32", platform::DigestKind::crc32},
}};

// Looks the table up in reverse and gives an empty view for a kind it lacks. A new DigestKind
// therefore needs a row in kAlgorithms before optsHash can select it or a reply can name it.
std::string_view algorithmName(platform::DigestKind kind) {
    for (const auto& [name, each] : kAlgorithms)
        if (each == kind) return name;
    return {};
}

// The digest of the file the argument names, or nothing once the client has been answered.
std::optional<platform::FileDigest> digestOfArgument(Connection& connection, std::string& line, std::string_view word,
                                                     platform::DigestKind kind, std::string& asSent) {
    // The length of `word` tells where the argument starts, so it must be the command word exactly
    // as it stands at the front of `line`.
    const std::optional<std::string> argument = commandArgument(line, word.size()).separated();
    if (!argument || argument->empty()) {
        replyInvalidSyntax(connection, word);
        return std::nullopt;
    }
    // HASH echoes the name as the client gave it, so that text is kept apart from the copy handed
    // to resolvePath.
    asSent = *argument;
    std::string resolved = *argument, realPath;
    // SECURITY: a checksum tells about a file's content, so it needs the read right exactly
    // as RETR does, on the file found beneath the root
    // (test_events.py::test_checksums_match_sha256sum_and_need_the_read_right).
    const platform::UniqueFd file(resolvePath(connection.root, connection.cwd, resolved, nullptr, &realPath) > 0
                                      ? openUserPath(connection.userIndex, connection.root, realPath,
                                                     platform::OpenKind::readFile, Right::read)
                                      : -1);
    // A path that does not resolve yields -1 and ends here together with a refused open, so the
    // client gets the same 550 text for both.
    if (!file.valid()) {
        sendReply(connection, 550, "File not accessible.");
        return std::nullopt;
    }
    // SECURITY: the size bound keeps one client from pinning a core on a huge file
    // (test_events.py::test_checksums_match_sha256sum_and_need_the_read_right).
    const platform::FileDigest digest = platform::digestOfFile(file.get(), kind, serverSettings().events.hashLimit);
    // Only `done` returns from inside the switch. The other two cases send their reply and reach
    // the empty result below, which tells the caller not to send a second one.
    switch (digest.end) {
        case platform::DigestEnd::done: return digest;
        case platform::DigestEnd::tooLarge:
            sendReply(connection, 550, "File too large to hash (more than " +
                                           std::to_string(serverSettings().events.hashLimit) + " bytes).");
            break;
        case platform::DigestEnd::failed:
            sendReply(connection, 451, "Requested action aborted. Local error in processing.");
            break;
    }
    return std::nullopt;
}

// The older commands answer 250 and the digest alone.
void replyDigest(Connection& connection, std::string& line, std::string_view word, platform::DigestKind kind) {
    std::string asSent;
    // There is no else branch because an empty result means the error reply has already gone out.
    if (const auto digest = digestOfArgument(connection, line, word, kind, asSent)) sendReply(connection, 250, digest->hex);
}

}  // namespace

std::string hashFeature(const Connection& connection) {
    std::string text = "HASH ";
    for (const auto& [name, kind] : kAlgorithms) {
        // The text ends in a space only before the first name, so that one gets no separator. With
        // SHA-1 selected the result is "HASH SHA-256;SHA-512;SHA-1*;MD5;CRC32".
        if (text.back() != ' ') text += ';';
        text += name;
        if (kind == connection.hashKind) text += '*';
    }
    return text;
}

void hashCommand(Connection& connection, std::string& line) {
    std::string asSent;
    const auto digest = digestOfArgument(connection, line, "HASH", connection.hashKind, asSent);
    if (!digest) return;
    // The range ends at the byte count reported with the digest, so both describe the same read: a
    // 1000-byte file under SHA-256 gives "SHA-256 0-1000", then the hex and the name as sent.
    sendReply(connection, 213, std::string(algorithmName(connection.hashKind)) + " 0-" + std::to_string(digest->bytes) +
                                   " " + digest->hex + " " + asSent);
}

void optsHash(Connection& connection, const std::string& value) {
    // Without a value this is a query: the current algorithm is reported and stays selected.
    if (value.empty()) {
        sendReply(connection, 200, algorithmName(connection.hashKind));
        return;
    }
    // The table's names are upper case, so "sha-256" matches once folded. The whole name must
    // match: "SHA256" without the hyphen gets the 501 and leaves the selection as it was.
    const std::string wanted = toUpperCase(value);
    for (const auto& [name, kind] : kAlgorithms) {
        if (wanted == name) {
            connection.hashKind = kind;
            sendReply(connection, 200, name);
            return;
        }
    }
    sendReply(connection, 501, "Unknown algorithm.");
}

void xcrcCommand(Connection& connection, std::string& line) { replyDigest(connection, line, "XCRC", platform::DigestKind::crc32); }

void xmd5Command(Connection& connection, std::string& line) { replyDigest(connection, line, "XMD5", platform::DigestKind::md5); }

void xshaCommand(Connection& connection, std::string& line) {
    // Three commands share this handler, so the word is cut from the line itself. With no space in
    // it the whole line is taken, and a bare "XSHA1" goes on to the syntax reply for its missing
    // argument. The comparisons are case-sensitive, so the word must already be in upper case
    // here; any other spelling is answered as unknown.
    const std::string word = line.substr(0, line.find(' '));
    if (word == "XSHA1") replyDigest(connection, line, word, platform::DigestKind::sha1);
    else if (word == "XSHA256") replyDigest(connection, line, word, platform::DigestKind::sha256);
    else if (word == "XSHA512") replyDigest(connection, line, word, platform::DigestKind::sha512);
    else replyUnknownCommand(connection, line);
}

}  // namespace velmora
