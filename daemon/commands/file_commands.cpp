// DELE, RNFR, RNTO, SIZE, MDTM and MFMT.
#include <cstdio>

#include "daemon/session/command_argument.h"
#include "daemon/session/events.h"
#include "daemon/session/replies.h"
#include "daemon/users/disk_quota.h"
#include "daemon/users/find_entry.h"
#include "daemon/commands/file_commands.h"
#include "daemon/users/paths.h"
#include "daemon/users/user_files.h"
#include "platform/clock.h"
#include "platform/confined.h"

namespace velmora {

namespace {

// The one plain file a real path (or a pattern) names, found as a listing would find it;
// 0, or the reason it is not there: kErrorFileNotFound (nothing the user may see by that
// name), kErrorNotPlainFile (a directory, or a pattern naming several).
int findPlainFile(const Connection& connection, const std::string& realPath, platform::FindRecord& file) {
    platform::FindHandle handle;
    std::vector<platform::FindRecord> records;
    const int rc = findFirstEntry(connection.userIndex, connection.root, realPath, handle, records, kDataBuffer, 2);
    if (rc != 0 || records.empty()) return platform::kErrorFileNotFound;
    if (records.size() != 1 || (records.front().attributes & platform::kAttrDirectory))
        return platform::kErrorNotPlainFile;
    file = std::move(records.front());
    return 0;
}

// SIZE and MDTM: the plain file behind the argument, or the refusal with the argument as sent.
bool lookUpPlainFile(Connection& connection, std::string& line, std::string_view word, platform::FindRecord& file) {
    const std::optional<std::string> asSent = commandArgument(line).separated();
    if (!asSent) {
        replyInvalidSyntax(connection, word);
        return false;
    }
    std::string argument = *asSent, realPath;
    const int found = resolvePath(connection.root, connection.cwd, argument, nullptr, &realPath) > 0
                          ? findPlainFile(connection, realPath, file)
                          : platform::kErrorFileNotFound;
    if (found == 0) return true;
    replyFileRefused(connection, *asSent, found, Right::read, *asSent + ":not a plain file.");
    return false;
}

// "YYYYMMDDHHMMSS" of a moment in UTC.
std::string utcStamp(std::int64_t seconds) {
    const platform::DateTime t = platform::utcFromUnixTime(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hours, t.minutes,
                  t.seconds);
    return text;
}

// MFMT's time: fourteen digits of a valid UTC moment, optionally with a fraction of a second
// behind a dot (which the seconds of the file system do not keep).
bool readUtcStamp(std::string_view text, std::int64_t& seconds) {
    if (const std::size_t dot = text.find('.'); dot != std::string_view::npos) {
        const std::string_view fraction = text.substr(dot + 1);
        if (fraction.empty() || fraction.size() > 9 || fraction.find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        text = text.substr(0, dot);
    }
    if (text.size() != 14 || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
    auto field = [&](std::size_t at, std::size_t length) {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i) value = value * 10 + (text[i] - '0');
        return value;
    };
    platform::DateTime utc;
    utc.year = field(0, 4);
    utc.month = field(4, 2);
    utc.day = field(6, 2);
    utc.hours = field(8, 2);
    utc.minutes = field(10, 2);
    utc.seconds = field(12, 2);
    return platform::unixTimeFromUtc(utc, seconds);
}

}  // namespace

void deleCommand(Connection& connection, std::string& line) {
    std::optional<std::string> argument = commandArgument(line).separated();
    if (!argument) {
        replyInvalidSyntax(connection, "DELE");
        return;
    }
    const std::string asSent = *argument;
    std::string realPath;
    const std::size_t length = resolvePath(connection.root, connection.cwd, *argument, nullptr, &realPath);
    platform::HeldEntry entry;
    int refusal = platform::kErrorAccessDenied;
    // SECURITY: deleting needs the write right. Guarded by
    // test_file_commands.py::test_upload_only_user_may_create_directories_but_not_remove_delete_or_rename.
    if (length < kShortestFilePath ||
        (refusal = holdUserEntry(connection.userIndex, connection.root, realPath, Right::write, entry)) != 0) {
        replyFileRefused(connection, asSent, refusal, Right::write, "File access denied.");
        return;
    }
    // The size the quota gets back is read from the entry about to go (a link gives back
    // nothing: it was never counted).
    platform::FindRecord removed;
    const bool counted = quotaCounted(connection.userIndex) && platform::describeHeld(entry, removed) == 0 &&
                         !removed.symbolicLink && !(removed.attributes & platform::kAttrDirectory);
    if ((refusal = platform::removeFile(entry)) != 0) {
        replyFileRefused(connection, asSent, refusal, Right::write, "File access denied.");
        return;
    }
    if (counted) countRemovedFile(connection.userIndex, removed.size);
    sendReply(connection, 250, "\"" + realPath + "\" deleted.");
    emitEvent(connection, EventKind::remove, {realPath});
}

void rnfrCommand(Connection& connection, std::string& line) {
    std::optional<std::string> argument = commandArgument(line).separated();
    if (!argument) {
        replyInvalidSyntax(connection, "RNFR");
        return;
    }
    // A refused RNFR forgets any earlier one, so the RNTO after it cannot move an older name.
    connection.renameFrom.clear();
    const std::string asSent = *argument;
    std::string realPath;
    platform::FindRecord info;
    platform::HeldEntry entry;
    int refusal = platform::kErrorAccessDenied;
    // SECURITY: renaming needs the write right on the old name. Guarded by
    // test_file_commands.py::test_upload_only_user_may_create_directories_but_not_remove_delete_or_rename.
    if (resolvePath(connection.root, connection.cwd, *argument, nullptr, &realPath) > 0 &&
        (refusal = holdUserEntry(connection.userIndex, connection.root, realPath, Right::write, entry)) == 0 &&
        (refusal = platform::describeHeld(entry, info)) == 0) {
        connection.renameFrom = realPath;
        sendReply(connection, 350, "File exists, ready for RNTO.");
        return;
    }
    replyFileRefused(connection, asSent, refusal, Right::write, "File not accessible.");
}

void rntoCommand(Connection& connection, std::string& line) {
    if (connection.lastCommand.compare(0, 4, "RNFR") != 0) {
        sendReply(connection, 503, "Use RNFR before RNTO.");
        return;
    }
    std::optional<std::string> argument = commandArgument(line).separated();
    if (!argument) {
        replyInvalidSyntax(connection, "RNTO");
        return;
    }
    const std::string from = connection.renameFrom;
    connection.renameFrom.clear();  // one RNFR serves one RNTO
    // SECURITY: no name with control bytes is ever created. Guarded by
    // test_hardening.py::test_names_with_control_bytes_are_not_created.
    if (!isCreatableName(*argument)) {
        replyNameNotAllowed(connection);
        return;
    }
    std::string realPath;
    platform::HeldEntry fromEntry, toEntry;
    // SECURITY: the new name needs the write right too, and the old one is held again with
    // its right, as a link on its way may have changed since RNFR
    // (test_hardening.py::test_rnto_into_a_directory_without_the_write_right_changes_nothing).
    if (!from.empty() && resolvePath(connection.root, connection.cwd, *argument, nullptr, &realPath) > 0 &&
        holdUserEntry(connection.userIndex, connection.root, from, Right::write, fromEntry) == 0 &&
        holdUserEntry(connection.userIndex, connection.root, realPath, Right::write, toEntry) == 0 &&
        platform::moveEntry(fromEntry, toEntry) == 0) {
        replyCommandOk(connection, 250, "RNTO");
        emitEvent(connection, EventKind::rename, {from, realPath});
        return;
    }
    sendReply(connection, 550, "File not accessible.");
}

void sizeCommand(Connection& connection, std::string& line) {
    platform::FindRecord file;
    if (!lookUpPlainFile(connection, line, "SIZE", file)) return;
    sendReply(connection, 213, std::to_string(file.size));
}

void mdtmCommand(Connection& connection, std::string& line) {
    platform::FindRecord file;
    if (!lookUpPlainFile(connection, line, "MDTM", file)) return;
    const platform::FileTime& t = file.lastWrite;
    char text[32];
    std::snprintf(text, sizeof text, "%04u%02u%02u%02u%02u%02u", t.year, t.month, t.day, t.hour, t.minute, t.second);
    sendReply(connection, 213, text);
}

}  // namespace velmora

namespace velmora {

void mdtmUtcCommand(Connection& connection, std::string& line) {
    platform::FindRecord file;
    if (!lookUpPlainFile(connection, line, "MDTM", file)) return;
    sendReply(connection, 213, utcStamp(file.modifiedSeconds));
}

void mfmtCommand(Connection& connection, std::string& line) {
    const std::string argument = commandArgument(line).separated().value_or(std::string());
    const std::size_t blank = argument.find(' ');
    std::int64_t seconds = 0;
    if (blank == std::string::npos || blank + 1 == argument.size() || !readUtcStamp(argument.substr(0, blank), seconds)) {
        replyInvalidSyntax(connection, "MFMT");
        return;
    }
    std::string name = argument.substr(blank + 1), realPath;
    platform::FindRecord file;
    // SECURITY: changing a file's time changes the file: the write right is needed (asked
    // again by the opening below; with both gone test_dialect_rfc3659.py::test_mdtm_in_utc_and_mfmt
    // fails), and only a plain file the user can see is touched
    // (test_dialect_rfc3659.py::test_mfmt_touches_no_file_the_user_cannot_see).
    const bool allowed = resolvePath(connection.root, connection.cwd, name, nullptr, &realPath) >= kShortestFilePath &&
                         canWrite(connection.userIndex, realPath) && findPlainFile(connection, realPath, file) == 0;
    // The time is set on what a link points to, so the link is resolved inside the root.
    const platform::UniqueFd opened(
        allowed ? openUserPath(connection.userIndex, connection.root, realPath, platform::OpenKind::readFile, Right::write)
                : -1);
    if (!opened.valid() || platform::setModifiedTime(opened.get(), seconds) != 0) {
        sendReply(connection, 550, "File not accessible.");
        return;
    }
    sendReply(connection, 213, "Modify=" + utcStamp(seconds) + "; " + argument.substr(blank + 1));
}

}  // namespace velmora
