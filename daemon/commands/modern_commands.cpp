// FEAT, OPTS, REST, STAT without an argument and ABOR outside a transfer: the modern dialect's own commands.
#include "daemon/commands/modern_commands.h"

#include <algorithm>
#include <vector>

#include "daemon/commands/checksum_commands.h"
#include "daemon/session/command_argument.h"
#include "daemon/session/machine_facts.h"
#include "daemon/session/replies.h"
#include "daemon/settings/settings.h"
#include "daemon/users/disk_quota.h"
#include "daemon/users/letter_case.h"
#include "daemon/users/paths.h"
#include "daemon/users/user_files.h"
#include "daemon/users/user_table.h"
#include "platform/file_io.h"
#include "platform/net_address.h"
#include "platform/unique_fd.h"

namespace velmora {

namespace {

// The largest offset REST takes: what a file position can hold.
constexpr std::uint64_t kLargestOffset = 9223372036854775807ULL;
// 2^63 - 1 written out has 19 digits. The largest 19-digit number, 9999999999999999999, still fits
// in 64 unsigned bits (up to 18446744073709551615), so text within this length cannot wrap the sum
// in readOffset.
constexpr std::size_t kLargestOffsetDigits = 19;

// The text behind the word and its blank; empty when no blank follows the word.
std::string argumentOf(const std::string& line) { return commandArgument(line).separated().value_or(std::string()); }

// Decimal digits only (no sign, no blank), within a file position.
bool readOffset(const std::string& text, std::uint64_t& offset) {
    // The length is checked before the digits are summed. Leading zeros count towards it, so a
    // 20-character "00000000000000000001" is refused although its value is 1.
    if (text.empty() || text.size() > kLargestOffsetDigits) return false;
    offset = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        // "120" runs 0, 1, 12, 120. On a bad character the function returns with `offset` half
        // built, so callers may use it only after true.
        offset = offset * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // Nineteen digits can still exceed a file position: 9223372036854775808 passes the length test
    // and is refused here.
    return offset <= kLargestOffset;
}

}  // namespace

void featCommand(Connection& connection, std::string&) {
    sendContentLine(connection, 211, "Features:");
    // The vector holds views, not strings, so whatever is pushed must outlive the loop that sends
    // the lines.
    std::vector<std::string_view> features(kFeatureLines.begin(), kFeatureLines.end());
    if (serverSettings().tls.server) features.insert(features.end(), kTlsFeatureLines.begin(), kTlsFeatureLines.end());
    features.insert(features.end(), std::begin(kChecksumFeatureLines), std::end(kChecksumFeatureLines));
    // A named local keeps the text alive: pushing the returned temporary directly would leave a
    // dangling view in `features`.
    const std::string hashLine = hashFeature(connection);
    features.push_back(hashLine);
    // Sorting comes after the TLS, checksum and hash lines are added, so they mix with the fixed
    // ones instead of forming groups at the end.
    std::sort(features.begin(), features.end());
    for (const std::string_view feature : features) {
        std::string text(1, ' ');
        text += feature;
        // The facts are appended while sending, not stored in the table, because they depend on
        // this connection: what OPTS MLST selected is read from the same `mlstFacts`.
        if (feature == "MLST") {
            text += ' ';
            text += factsOffered(connection.mlstFacts);
        }
        sendContentLine(connection, 0, text);
    }
    sendReply(connection, 211, "End");
}

void optsCommand(Connection& connection, std::string& line) {
    const std::string argument = argumentOf(line);
    // "MLST size;type;" splits into the option "MLST" and the value "size;type;". Just the first
    // blank divides, so later blanks stay in the value.
    const std::size_t blank = argument.find(' ');
    const std::string option = toUpperCase(argument.substr(0, blank));
    // The test for npos is needed: npos + 1 wraps to 0, and substr(0) would hand the whole
    // argument back as its own value.
    const std::string value = blank == std::string::npos ? std::string() : argument.substr(blank + 1);
    // Names travel as the bytes the client sends; UTF-8 needs no conversion, only the promise.
    if (option == "UTF8" && toUpperCase(value) == "ON") {
        // UTF8 is accepted with the value ON in any letter case. Another value, or none, falls
        // through to the syntax reply.
        sendReply(connection, 200, "UTF8 set to on");
    } else if (option == "HASH") {
        optsHash(connection, value);
    } else if (option == "MLST") {
        // The new selection replaces the old one. The reply is built from what was stored, not
        // from the client's text, so it shows the selection now in force.
        connection.mlstFacts = factsNamed(value);
        const std::string facts = factsSelected(connection.mlstFacts);
        sendReply(connection, 200, facts.empty() ? "MLST OPTS" : "MLST OPTS " + facts);
    } else {
        replyInvalidSyntax(connection, "OPTS");
    }
}

void restCommand(Connection& connection, std::string& line) {
    std::uint64_t offset = 0;
    if (!readOffset(argumentOf(line), offset)) {
        replyInvalidSyntax(connection, "REST");
        return;
    }
    // In type A an offset counts bytes of the converted stream, which do not map onto the
    // file's bytes without reading it: refused rather than guessed.
    if (connection.transferType == 'A' && offset > 0) {
        // Refusal leaves an offset from an earlier REST untouched. Offset 0 passes in type A, so a
        // client can clear an earlier offset without changing type.
        sendReply(connection, 504, "REST not supported in type A; use TYPE I.");
        return;
    }
    connection.restartOffset = offset;
    sendReply(connection, 350, "Restarting at " + std::to_string(offset) + ". Send STORE or RETRIEVE.");
}

void serverStatusCommand(Connection& connection, std::string&) {
    const ServerSettings& settings = serverSettings();
    std::string user = "Not logged in";
    // `userIndex` is looked up just when `loggedIn` is set; before that the fixed text stands.
    if (connection.loggedIn) user = "Logged in as " + userName(connection.userIndex);
    sendContentLine(connection, 211, settings.hostName + " FTP server status:");
    sendContentLine(connection, 0, "    Connected to " + platform::addressText(connection.peerAddress));
    sendContentLine(connection, 0, "    " + user);
    sendContentLine(connection, 0, connection.transferType == 'A' ? "    TYPE: ASCII; STRUcture: File; MODE: Stream"
                                                                  : "    TYPE: BINARY; STRUcture: File; MODE: Stream");
    sendContentLine(connection, 0, connection.dataSocket.valid() ? "    Passive mode: waiting for a data connection"
                                                              : "    No data connection");
    sendReply(connection, 211, "End of status");
}

void abortCommand(Connection& connection, std::string&) {
    sendReply(connection, 225, "No transfer to abort.");
}

void availableCommand(Connection& connection, std::string& line) {
    const std::optional<std::string> named = commandArgument(line).separated();
    std::string argument = named.value_or(std::string()), realPath;
    // Keeps the name as the client wrote it for the refusal reply, or the current directory when
    // none was given.
    const std::string asSent = named.value_or(connection.cwd);
    // Preset because openUserPath does not run when resolvePath fails, and the reply still needs a
    // reason. The conditional below also fixes the order: resolvePath has filled `realPath` before
    // openUserPath reads it.
    int refusal = platform::kErrorAccessDenied;
    // Only a directory the user may enter tells its free space.
    const platform::UniqueFd directory(resolvePath(connection.root, connection.cwd, argument, nullptr, &realPath) > 0
                                           ? openUserPath(connection.userIndex, connection.root, realPath,
                                                          platform::OpenKind::directory, Right::enter, nullptr, &refusal)
                                           : -1);
    std::uint64_t unitBytes = 0, availableUnits = 0;
    if (!directory.valid() || !platform::queryFreeSpace(directory.get(), unitBytes, availableUnits)) {
        replyFileRefused(connection, asSent, refusal, Right::enter, "Directory not accessible.");
        return;
    }
    const std::uint64_t free = availableUnits * unitBytes;
    const std::uint64_t floor = serverSettings().minFreeBytes;
    // The values are unsigned, so the comparison must come before the subtraction: 5 free under a
    // floor of 10 gives 0, not a huge number.
    std::uint64_t available = free > floor ? free - floor : 0;
    // The test asks whether a quota figure exists, not whether it is above zero: a user with 0
    // bytes left gets 0, and one without a figure keeps the disk's number.
    if (const auto left = quotaBytesLeft(connection.userIndex)) available = std::min(available, *left);
    sendReply(connection, 213, std::to_string(available));
}

}  // namespace velmora
