// CWD (with CDUP and the X forms), MKD and RMD.
#include "daemon/commands/directory_commands.h"

#include "daemon/session/command_argument.h"
#include "daemon/session/replies.h"
#include "daemon/settings/settings.h"
#include "daemon/users/paths.h"
#include "platform/path_ops.h"

namespace velmora {

namespace {

constexpr std::size_t kThreeLetterWord = 3;

void replyCwdRefused(Connection& connection) { sendReply(connection, 550, "Access denied to that directory."); }

// The first visit of a directory on this login sends its message file.
void showDirectoryMessage(Connection& connection, const std::string& platformPath) {
    if (!insertSortedUnique(connection.shownDirs, connection.cwd)) return;
    std::string messagePath = platformPath;
    if (messagePath.back() != '/') messagePath += '/';
    messagePath += "dir.msg";
    // SECURITY: the message file is read only where the root confines its path to.
    if (const auto host = confinedHostPath(connection.root, messagePath, LastComponent::follow))
        sendMessageFile(connection, 250, *host);
}

// Creates or removes the directory of a real path as `operation` says; true when done.
bool changeDirectory(const Connection& connection, std::string realPath, int (*operation)(const std::string&)) {
    toPlatformPath(realPath);
    const auto host = confinedHostPath(connection.root, realPath, LastComponent::asWritten);
    return host && operation(*host) == 0;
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
    // SECURITY: only a directory the user may enter becomes the current directory.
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
    std::string platformPath = realPath;
    toPlatformPath(platformPath);
    if (platformPath.size() == 2) platformPath += '/';  // a drive alone: its root
    const auto host = confinedHostPath(connection.root, platformPath, LastComponent::follow);
    platform::FindRecord info;
    if (!host || platform::queryPathInfo(*host, info) != 0 || !(info.attributes & platform::kAttrDirectory)) {
        replyCwdRefused(connection);
        return;
    }
    if (virtualPath.back() != '/') virtualPath += '/';
    if (virtualPath.size() > kMaxPathLength) {  // would not fit the current directory
        replyCwdRefused(connection);
        return;
    }
    connection.cwd = virtualPath;
    showDirectoryMessage(connection, platformPath);
    replyCommandOk(connection, 250, "CWD");
}

void mkdCommand(Connection& connection, std::string& line) {
    const CommandArgument parts = commandArgument(line, kThreeLetterWord);
    if (!parts.hasBlank()) {
        replyInvalidSyntax(connection, "MKD");
        return;
    }
    std::string argument = parts.text(), realPath;
    // SECURITY: no name with control bytes is ever created.
    if (!isCreatableName(argument)) {
        replyNameNotAllowed(connection);
        return;
    }
    const bool resolved = resolvePath(connection.root, connection.cwd, argument, nullptr, &realPath) > 0;
    // SECURITY: creating a directory needs the write or the upload right on it.
    if (resolved && (canWrite(connection.userIndex, realPath) || canUpload(connection.userIndex, realPath)) &&
        changeDirectory(connection, realPath, platform::createDir)) {
        sendReply(connection, 257, "\"" + realPath + "\" directory created.");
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
    if (resolved && canWrite(connection.userIndex, realPath) && changeDirectory(connection, realPath, platform::deleteDir)) {
        sendReply(connection, 250, "\"" + realPath + "\" directory deleted.");
        return;
    }
    sendReply(connection, 550, "Directory access denied.");
}

}  // namespace velmora
