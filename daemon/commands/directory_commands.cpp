// CWD (with CDUP and the X forms), MKD and RMD.
#include "daemon/commands/directory_commands.h"

#include "daemon/session/command_argument.h"
#include "daemon/session/events.h"
#include "daemon/session/replies.h"
#include "daemon/settings/settings.h"
#include "daemon/users/paths.h"
#include "daemon/users/user_files.h"
#include "platform/confined.h"
#include "platform/unique_fd.h"

namespace velmora {

namespace {

constexpr std::size_t kThreeLetterWord = 3;

void replyCwdRefused(Connection& connection) { sendReply(connection, 550, "Access denied to that directory."); }

// The first visit of a directory on this login sends its message file.
void showDirectoryMessage(Connection& connection, const std::string& realPath) {
    if (!insertSortedUnique(connection.shownDirs, connection.cwd)) return;
    // SECURITY: the message file is read only where the root confines its path to
    // (test_confined_listing.py::test_message_files_that_lead_out_of_the_root_are_not_sent).
    const platform::UniqueFd file(openUserPath(connection.userIndex, connection.root, realPath + "/dir.msg",
                                               platform::OpenKind::readFile, Right::none));
    if (file.valid()) sendOpenedMessageFile(connection, 250, file.get());
}

// Creates or removes the directory of a real path as `operation` says; true when done.
bool changeDirectory(const Connection& connection, const std::string& realPath, Right right,
                     int (*operation)(const platform::HeldEntry&)) {
    platform::HeldEntry entry;
    return holdUserEntry(connection.userIndex, connection.root, realPath, right, entry) == 0 && operation(entry) == 0;
}

}  // namespace

void cwdCommand(Connection& connection, std::string& line) {
    std::string argument = commandArgument(line, kThreeLetterWord).text();
    if (argument.empty()) {
        connection.cwd.assign(1, '/');  // not `= "/"`: GCC 12 -Wrestrict false positive at -O2
        replyCommandOk(connection, 250, "CWD");
        return;
    }
    std::string virtualPath, realPath;
    // SECURITY: only a directory the user may enter becomes the current directory. The
    // opening below asks the same again; with both gone,
    // test_file_commands.py::test_cwd_refuses_files_missing_and_forbidden_directories fails.
    if (resolvePath(connection.root, connection.cwd, argument, &virtualPath, &realPath) == 0 ||
        !canEnterDirectory(connection.userIndex, realPath)) {
        replyCwdRefused(connection);
        return;
    }
    if (realPath.back() == '/') realPath.pop_back();
    if (realPath.empty()) {  // the drive list of a whole-machine root
        connection.cwd.assign(1, '/');  // not `= "/"`: GCC 12 -Wrestrict false positive at -O2
        if (insertSortedUnique(connection.shownDirs, "/"))
            sendMessageFile(connection, 250, serverSettings().rootdirMsgPath);
        replyCommandOk(connection, 250, "CWD");
        return;
    }
    // SECURITY: the directory entered is the one found beneath the root, and the user may
    // enter it where it really lies
    // (test_confined_listing.py::test_links_out_of_the_root_show_nothing_of_their_targets).
    const platform::UniqueFd opened(openUserPath(connection.userIndex, connection.root, realPath,
                                                 platform::OpenKind::directory, Right::enter));
    if (!opened.valid()) {
        replyCwdRefused(connection);
        return;
    }
    if (virtualPath.back() != '/') virtualPath += '/';
    if (virtualPath.size() > kMaxPathLength) {  // would not fit the current directory
        replyCwdRefused(connection);
        return;
    }
    connection.cwd = virtualPath;
    showDirectoryMessage(connection, realPath);
    replyCommandOk(connection, 250, "CWD");
}

void mkdCommand(Connection& connection, std::string& line) {
    const CommandArgument parts = commandArgument(line, kThreeLetterWord);
    if (!parts.hasBlank()) {
        replyInvalidSyntax(connection, "MKD");
        return;
    }
    std::string argument = parts.text(), realPath;
    // SECURITY: no name with control bytes is ever created. Guarded by
    // test_hardening.py::test_names_with_control_bytes_are_not_created.
    if (!isCreatableName(argument)) {
        replyNameNotAllowed(connection);
        return;
    }
    const bool resolved = resolvePath(connection.root, connection.cwd, argument, nullptr, &realPath) > 0;
    // SECURITY: creating a directory needs the write or the upload right on it. Guarded by
    // test_file_commands.py::test_upload_only_user_may_create_directories_but_not_remove_delete_or_rename.
    if (resolved && changeDirectory(connection, realPath, Right::writeOrUpload, platform::makeDirectory)) {
        sendReply(connection, 257, "\"" + realPath + "\" directory created.");
        emitEvent(connection, EventKind::makeDirectory, {realPath});
        return;
    }
    sendReply(connection, 550, "Directory access denied.");
}

void rmdCommand(Connection& connection, std::string& line) {
    const CommandArgument parts = commandArgument(line, kThreeLetterWord);
    if (!parts.hasBlank()) {
        replyInvalidSyntax(connection, "RMD");
        return;
    }
    std::string argument = parts.text(), realPath;
    const bool resolved = resolvePath(connection.root, connection.cwd, argument, nullptr, &realPath) > 0;
    // SECURITY: removing a directory needs the write right; the upload right only creates.
    // Guarded by
    // test_file_commands.py::test_upload_only_user_may_create_directories_but_not_remove_delete_or_rename.
    if (resolved && changeDirectory(connection, realPath, Right::write, platform::removeDirectory)) {
        sendReply(connection, 250, "\"" + realPath + "\" directory deleted.");
        emitEvent(connection, EventKind::removeDirectory, {realPath});
        return;
    }
    sendReply(connection, 550, "Directory access denied.");
}

}  // namespace velmora
