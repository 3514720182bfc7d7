// USER and PASS: the three kinds of user, failed logins, and the messages of a login.
#include "daemon/commands/login.h"

#include "daemon/session/log_record.h"
#include "daemon/session/command_argument.h"
#include "daemon/commands/security_commands.h"
#include "daemon/session/metrics.h"
#include "daemon/session/replies.h"
#include "daemon/session/user_log.h"
#include "daemon/settings/settings.h"
#include "daemon/users/check_password.h"
#include "daemon/users/login_guard.h"
#include "daemon/users/paths.h"
#include "daemon/users/user_table.h"
#include "platform/clock.h"
#include "platform/drives.h"
#include "platform/host_lookup.h"
#include "platform/socket.h"
#include "platform/threads.h"

namespace velmora {

namespace {

// The text behind "USER " or "PASS "; nothing when the line ends at the word. The character
// behind the word is skipped whatever it is.
std::optional<std::string> argumentOf(const std::string& line) {
    const CommandArgument parts = commandArgument(line);
    if (parts.endsAtWord()) return std::nullopt;
    return parts.text();
}

// The user's login message file: a platform path ("c:\msg\welcome.txt") as the editor
// stores it, or an absolute host path an administrator may have typed.
std::string loginMessageHostPath(std::int32_t userIndex) {
    const auto file = userLoginMessage(userIndex);
    if (!file || file->empty()) return {};
    if (file->front() == '/') return *file;
    return platform::toHostPath(platform::driveMap(), *file).value_or(std::string());
}

// "rootdir.msg" of the program directory for a whole-machine user, else "dir.msg" of the
// root directory.
std::string rootMessageHostPath(const std::string& rootDir) {
    if (rootDir.empty()) return serverSettings().rootdirMsgPath;
    std::string path = rootDir + "/dir.msg";
    toPlatformPath(path);
    // SECURITY: the root's message file is read like any file of the user's tree: a link
    // that leads out of the root is not followed.
    return confinedHostPath(rootDir, path, LastComponent::follow).value_or(std::string());
}

void logLoginFailure(const Connection& connection, const std::string& text) {
    writeCommandLog(std::to_string(connection.serial) + ":" + text);
}

std::string peerText(const Connection& connection) { return platform::addressText(connection.peerAddress); }

// SECURITY: password guessing is slowed per client address (however many connections it
// opens) and stopped by a ban. The delay is slept on this connection's own thread with no
// lock held, so other clients never wait for it.
void waitLoginDelay(const std::string& address) {
    const std::uint32_t delay = loginDelayMs(address, platform::steadyMilliseconds());
    if (delay != 0) platform::sleepMilliseconds(delay);
}

// One fixed line per ban, so an administrator sees why an address is refused.
void logBan(const Connection& connection, const std::string& address) {
    const ServerSettings& settings = serverSettings();
    writeCommandLog(std::to_string(connection.serial) + ":Login ban for " + address + ": " +
                    std::to_string(settings.banAfter) + " failed logins, refused for " +
                    std::to_string(settings.banSeconds) + " seconds\r\n");
}

// One fixed line per failed password with the client's address ahead of the name the client
// chose, so a log watcher (fail2ban) can match the address without trusting the name.
void logFailureAddress(const Connection& connection) {
    if (serverSettings().classicDialect) return;
    writeCommandLog(std::to_string(connection.serial) + ":Login failed from " +
                    peerText(connection) + " for user " + oneLine(userName(connection.userIndex)) +
                    "\r\n");
}

// A classic hash the login matched is replaced by a modern one, which the log says at level 1.
void upgradeHash(const Connection& connection, const std::string& password, const std::string& classicHash) {
    if (classicHash.empty() || !upgradeClassicHash(connection.userIndex, password, classicHash)) return;
    if (serverSettings().commandLogLevel >= 1)
        writeCommandLog(std::to_string(connection.serial) + ":Password hash of " + oneLine(userName(connection.userIndex)) +
                        " upgraded to yescrypt\r\n");
}

}  // namespace

int userCommand(Connection& connection, std::string& line) {
    if (!loginAllowedInClear(connection)) return 1;
    const auto name = argumentOf(line);
    if (!name || name->empty()) {
        replyInvalidSyntax(connection, "USER");
        return 1;
    }
    if (passwordKind(connection.userIndex) != PasswordKind::required) {
        sendReply(connection, 530, "Can't change user from account " + userName(connection.userIndex) + ".");
        return 1;
    }
    writeUserLog(connection);
    std::string profileFailure;
    const std::int32_t slot = findUser(*name, &profileFailure);
    // The client is answered as for an unknown name; the administrator learns why.
    if (!profileFailure.empty())
        writeCommandLog(std::to_string(connection.serial) + ":Profile database unavailable, login of " + oneLine(*name) +
                        " refused: " + profileFailure + "\r\n");
    if (slot == kLoginLimitReached) {
        sendReply(connection, 530, "Too many of \"" + *name + "\" already logged in.");
        connection.userIndex = kNoUser;
        return 0;
    }
    connection.userIndex = slot;
    switch (passwordKind(slot)) {
    case PasswordKind::required:
        // Also for a name without an entry: a client cannot tell which names exist.
        sendReply(connection, 331, "Password required for " + *name + ".");
        break;
    case PasswordKind::guest:
        sendReply(connection, 331, "Guest Login OK. Send complete e-mail address as password");
        break;
    case PasswordKind::none:
        completeLogin(connection, "User " + *name + " logged in.");
        break;
    }
    return 1;
}

int passCommand(Connection& connection, std::string& line) {
    // The PASS line itself is never logged; its replies are, like those of a level-1 command.
    connection.logLevel = 1;
    if (!loginAllowedInClear(connection)) return 1;
    if (connection.lastCommand != "USER") {
        sendReply(connection, 503, "Login with USER first.");
        return 1;
    }
    auto password = argumentOf(line);
    if (!password) {
        writeUserLog(connection);
        sendReply(connection, 530, "Login failed.");
        return 1;
    }
    if (!password->empty() && password->front() == '-') {
        connection.verbose = false;
        password->erase(0, 1);
    }
    const std::string address = peerText(connection);
    waitLoginDelay(address);
    if (refuseBannedAddress(connection)) return 0;
    if (const PasswordCheck check = checkPassword(connection.userIndex, *password); check.accepted) {
        recordLoginSuccess(address);
        if (passwordKind(connection.userIndex) == PasswordKind::guest) {
            connection.guestId = *password;
            completeLogin(connection,
                          "User " + userName(connection.userIndex) + " logged in with password " + *password);
        } else {
            completeLogin(connection, "User " + userName(connection.userIndex) + " logged in.");
            // After the reply: the client is in while the new hash is computed.
            upgradeHash(connection, *password, check.classicHash);
        }
        return 1;
    }
    if (recordLoginFailure(address, platform::steadyMilliseconds())) logBan(connection, address);
    ++connection.loginFailures;
    countMetric(metrics().loginsFailed);
    logFailureAddress(connection);
    if (connection.loginFailures >= serverSettings().maxLoginFailures) {
        sendReply(connection, 530, "Repeated login failures...Goodbye.");
        logLoginFailure(connection, "repeated login failures, user disconnected\r\n");
        return 0;
    }
    // The client must name a user again. The count is given back before the reply, so a
    // client that reconnects as soon as it reads the reply finds the place free.
    const std::string name = userName(connection.userIndex);
    writeUserLog(connection);
    sendReply(connection, 530, "Login failed.");
    logLoginFailure(connection, "Login failed for " + oneLine(name) + ".\r\n");
    return 1;
}

bool refuseBannedAddress(Connection& connection) {
    if (!isBanned(peerText(connection), platform::steadyMilliseconds())) return false;
    sendReply(connection, 421, "Service not available, too many failed logins from your address.");
    return true;
}

void completeLogin(Connection& connection, const std::string& replyText) {
    countMetric(metrics().loginsOk);
    connection.loggedIn = true;
    connection.loginFailures = 0;
    connection.downloadFiles = 0;
    connection.downloadBytes = 0;
    connection.uploadFiles = 0;
    connection.uploadBytes = 0;
    connection.transferSize = 0;
    connection.loginTime = platform::now();
    // assign(1, ...), not `= "/"`: GCC 12's -Wrestrict misreads that in optimised builds.
    connection.cwd.assign(1, '/');
    connection.root = userRootDir(connection.userIndex);
    insertSortedUnique(connection.shownDirs, "/");
    sendMessageFile(connection, 230, loginMessageHostPath(connection.userIndex));
    sendMessageFile(connection, 230, rootMessageHostPath(connection.root));
    sendReply(connection, 230, replyText);
}

}  // namespace velmora
