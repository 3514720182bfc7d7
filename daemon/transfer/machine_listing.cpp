// MLSD and MLST: listings in the machine form of RFC 3659, "fact=value;...; name". They show
// exactly what LIST shows (the same search, the same rights), with rights the user has instead
// of the host's mode bits.
#include <charconv>

#include "daemon/session/command_argument.h"
#include "daemon/session/machine_facts.h"
#include "daemon/session/replies.h"
#include "daemon/transfer/data_connection.h"
#include "daemon/transfer/listing.h"
#include "daemon/users/paths.h"
#include "platform/clock.h"
#include "platform/unique_fd.h"

namespace velmora {

namespace {

bool isDirectory(const ListEntry& entry) { return (entry.attributes & platform::kAttrDirectory) != 0; }

void appendDecimal(std::string& out, std::uint64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void appendHex(std::string& out, std::uint64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;
    out.append(digits, end);
}

void appendTwoDigits(std::string& out, int value) {
    out += static_cast<char>('0' + value / 10 % 10);
    out += static_cast<char>('0' + value % 10);
}

// "YYYYMMDDHHMMSS" in UTC.
void appendUtcStamp(std::string& out, std::int64_t seconds) {
    const platform::DateTime t = platform::utcFromUnixTime(seconds);
    appendTwoDigits(out, t.year / 100);
    appendTwoDigits(out, t.year % 100);
    appendTwoDigits(out, t.month);
    appendTwoDigits(out, t.day);
    appendTwoDigits(out, t.hours);
    appendTwoDigits(out, t.minutes);
    appendTwoDigits(out, t.seconds);
}

std::string withoutSlash(std::string path) {
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string childPath(const std::string& directory, std::string_view name) {
    std::string path = directory == "/" ? std::string() : directory;
    path += '/';
    path += name;
    return path;
}

// perm of a directory, from the user's lists: e enter, l list, c create files, m make
// directories; d and f (delete, rename) come from the directory that holds it.
std::string directoryPerm(std::int32_t userIndex, const std::string& realPath, bool parentWritable) {
    std::string perm;
    if (canEnterDirectory(userIndex, realPath)) perm += 'e';
    if (canRead(userIndex, childPath(realPath, "*"))) perm += 'l';
    const bool writable = canWrite(userIndex, childPath(realPath, "*"));
    if (writable || canUpload(userIndex, childPath(realPath, "*"))) perm += 'c';
    if (writable) perm += 'm';
    if (parentWritable) perm += "df";
    return perm;
}

// perm of the files of a directory: r read, and with the write right a append, d delete,
// f rename, w replace. An upload directory gives none of the last four: an upload there never
// changes an existing file.
std::string filePerm(std::int32_t userIndex, const std::string& directory) {
    const std::string pattern = childPath(directory, "*");
    std::string perm;
    if (canWrite(userIndex, pattern)) perm += "adf";
    if (canRead(userIndex, pattern)) perm += 'r';
    if (canWrite(userIndex, pattern)) perm += 'w';
    return perm;
}

FactsContext factsFor(const Connection& connection, const std::string& directory) {
    FactsContext facts;
    facts.selected = connection.mlstFacts;
    facts.userIndex = connection.userIndex;
    facts.directory = directory;
    facts.filePerm = filePerm(connection.userIndex, directory);
    facts.directoryWritable = canWrite(connection.userIndex, childPath(directory, "*"));
    return facts;
}

// The one entry a real path names, as a listing would find it: a file in a directory the
// user may read, or a directory the user may enter. False for anything the listing hides.
bool findVisibleEntry(const Connection& connection, const std::string& realPath, ListEntry& entry) {
    const std::string& root = connection.root;
    platform::FindHandle handle;
    std::vector<platform::FindRecord> records;
    const int rc = findFirstEntry(connection.userIndex, root, realPath, handle, records, kDataBuffer, 1);
    if (rc != 0 || records.size() != 1) return false;
    entry = toListEntry(records.front());
    entry.name = {};  // a view of the record, which ends here: callers name the entry themselves
    // SECURITY: the same rights as a listing: a file needs the read right on its directory,
    // a directory the right to enter it (a drive of the machine root included). Guarded by
    // test_file_commands.py::test_whole_machine_user_commands_at_the_top.
    return isDirectory(entry) ? canEnterDirectory(connection.userIndex, realPath)
                              : canRead(connection.userIndex, realPath);
}

// The path a client sees for a real path: the root left out, "/" for the root itself.
std::string clientPath(const Connection& connection, const std::string& realPath) {
    const std::string root = withoutSlash(connection.root);
    std::string shown = realPath.size() >= root.size() ? realPath.substr(root.size()) : realPath;
    return shown.empty() ? "/" : shown;
}

// The argument as a real path; false for names no file may have (CR, LF, a wildcard: machine
// listings name one entry and never match patterns) or a path that does not fit.
bool machinePath(const Connection& connection, const std::string& line, std::string& realPath) {
    std::string argument = commandArgument(line).separated().value_or(std::string());
    if (argument.find_first_of("\r\n*?") != std::string::npos) return false;
    const std::string& root = connection.root;
    if (resolvePath(root, connection.cwd, argument, nullptr, &realPath) == 0) return false;
    realPath = withoutSlash(realPath);
    return true;
}

// "type=cdir;...; ." and, below the user's root, "type=pdir;...; ..".
void appendDirectoryLines(ListOptions& options, const Connection& connection, const ListEntry& self,
                          const std::string& realPath) {
    const FactsContext& facts = *options.facts;
    if (!hasFact(facts.selected, Fact::type)) return;
    std::string lines;
    appendFacts(lines, facts, self, "cdir");
    lines += " .\r\n";
    const std::size_t slash = realPath.rfind('/');
    if (clientPath(connection, realPath) != "/" && slash != std::string::npos) {
        const std::string parentPath = slash == 0 ? "/" : realPath.substr(0, slash);
        const std::size_t grand = parentPath.rfind('/');
        const bool grandWritable = grand != std::string::npos && canWrite(facts.userIndex, childPath(parentPath.substr(0, grand), "*"));
        lines += "type=pdir;";
        if (hasFact(facts.selected, Fact::perm)) lines += "perm=" + directoryPerm(facts.userIndex, parentPath, grandWritable) + ";";
        lines += " ..\r\n";
    }
    appendListing(options, lines);
}

}  // namespace

void appendFacts(std::string& out, const FactsContext& facts, const ListEntry& entry, std::string_view type) {
    const bool directory = isDirectory(entry);
    if (hasFact(facts.selected, Fact::type)) {
        out += "type=";
        out += type;
        out += ';';
    }
    if (hasFact(facts.selected, Fact::size) && !directory) {
        out += "size=";
        appendDecimal(out, entry.size);
        out += ';';
    }
    if (hasFact(facts.selected, Fact::modify) && entry.modifiedSeconds != 0) {
        out += "modify=";
        appendUtcStamp(out, entry.modifiedSeconds);
        out += ';';
    }
    if (hasFact(facts.selected, Fact::perm)) {
        out += "perm=";
        if (!directory)
            out += facts.filePerm;
        else if (type == "cdir")
            out += directoryPerm(facts.userIndex, facts.directory, false);
        else
            out += directoryPerm(facts.userIndex, childPath(facts.directory, entry.name), facts.directoryWritable);
        out += ';';
    }
    if (hasFact(facts.selected, Fact::unique) && entry.inode != 0) {
        out += "unique=";
        appendHex(out, entry.device);
        out += 'g';
        appendHex(out, entry.inode);
        out += ';';
    }
}

void writeFactsLine(ListOptions& options, const ListEntry& entry, bool) {
    if (options.sendFailed) return;
    std::string& out = options.output;
    appendFacts(out, *options.facts, entry, isDirectory(entry) ? "dir" : "file");
    out += ' ';
    out += entry.name;
    out += "\r\n";
    if (out.size() >= kDataBuffer) flushListing(options);
}

void mlsdCommand(Connection& connection, std::string& line) {
    std::string realPath;
    ListEntry self;
    if (!machinePath(connection, line, realPath) || !findVisibleEntry(connection, realPath, self) || !isDirectory(self)) {
        sendReply(connection, 550, "No such directory.");
        return;
    }
    platform::DataStream stream;
    if (!openDataConnection(connection, stream)) return;
    const FactsContext facts = factsFor(connection, realPath);
    ListOptions options;
    options.stream = &stream;
    options.transferType = 'I';  // the lines carry their own CR LF in either type
    options.rootDir = connection.root;
    options.listDirectories = true;
    options.facts = &facts;
    appendDirectoryLines(options, connection, self, realPath);
    std::string pattern = childPath(realPath, "*");
    walkDirectory(connection.userIndex, options, pattern, insertByName, writeFactsLine);
    flushListing(options);
    platform::closeDataStream(stream);
    sendReply(connection, 226, "Transfer complete.");
}

void mlstCommand(Connection& connection, std::string& line) {
    std::string realPath;
    ListEntry entry;
    if (!machinePath(connection, line, realPath) || !findVisibleEntry(connection, realPath, entry)) {
        sendReply(connection, 550, "No such file or directory.");
        return;
    }
    const std::size_t slash = realPath.rfind('/');
    const std::string directory = isDirectory(entry) ? realPath : (slash == 0 ? "/" : realPath.substr(0, slash));
    FactsContext facts = factsFor(connection, directory);
    const bool named = !commandArgument(line).text().empty();
    std::string text = " ";
    if (isDirectory(entry) && named) {
        // A named directory is an entry of its parent: its d and f rights come from there.
        const std::string parent = slash == 0 ? "/" : realPath.substr(0, slash);
        facts.directory = parent;
        facts.directoryWritable = canWrite(connection.userIndex, childPath(parent, "*"));
        const std::string name = realPath.substr(slash + 1);
        entry.name = name;
        appendFacts(text, facts, entry, "dir");
    } else {
        appendFacts(text, facts, entry, isDirectory(entry) ? "cdir" : "file");
    }
    text += ' ';
    text += clientPath(connection, realPath);
    sendContentLine(connection, 250, "Listing " + clientPath(connection, realPath));
    sendContentLine(connection, 0, text);
    sendReply(connection, 250, "End");
}

}  // namespace velmora
