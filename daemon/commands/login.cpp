// USER and PASS: the three kinds of user, failed logins, and the messages of a login.
#include "daemon/commands/login.h"

#include "daemon/session/log_record.h"
#include "daemon/session/command_argument.h"
#include "daemon/commands/security_commands.h"
#include "daemon/session/events.h"
#include "daemon/session/farm_sessions.h"
#include "daemon/session/metrics.h"
#include "daemon/session/profile_report.h"
#include "daemon/session/replies.h"
#include "daemon/session/user_log.h"
#include "daemon/settings/settings.h"
#include "daemon/users/check_password.h"
#include "daemon/users/login_guard.h"
#include "daemon/users/paths.h"
#include "daemon/users/user_files.h"
#include "daemon/users/user_table.h"
#include "platform/clock.h"
#include "platform/drives.h"
#include "platform/host_lookup.h"
#include "platform/profile_store.h"
#include "platform/socket.h"
#include "platform/threads.h"
#include "platform/unique_fd.h"

namespace velmora {

namespace {

constexpr const char* kBannedReply = "Service not available, too many failed logins from your address.";
// A password check takes milliseconds, so a place comes free (or the ban comes) soon.
constexpr std::uint32_t kCheckPlaceRetryMs = 20;
constexpr std::uint32_t kCheckPlaceWaitMs = 10000;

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
void sendRootMessage(Connection& connection) {
    if (connection.root.empty()) {
        sendMessageFile(connection, 230, serverSettings().rootdirMsgPath);
        return;
    }
    // SECURITY: the root's message file is read like any file of the user's tree: a link
    // that leads out of the root is not followed
    // (test_confined_listing.py::test_message_files_that_lead_out_of_the_root_are_not_sent).
    const platform::UniqueFd file(openUserPath(connection.userIndex, connection.root, connection.root + "/dir.msg",
                                               platform::OpenKind::readFile, Right::none));
    if (file.valid()) sendOpenedMessageFile(connection, 230, file.get());
}

void logLoginFailure(const Connection& connection, const std::string& text) {
    writeCommandLog(std::to_string(connection.serial) + ":" + text);
}

std::string peerText(const Connection& connection) { return platform::addressText(connection.peerAddress); }

// SECURITY: password guessing is slowed per client address (however many connections it
// opens) and stopped by a ban. The delay is slept on this connection's own thread with no
// lock held, so other clients never wait for it. Guarded by
// test_hardening.py::test_failed_logins_slow_down_then_ban_the_address_but_no_other.
void waitLoginDelay(const std::string& address) {
    const std::uint32_t delay = loginDelayMs(address, platform::steadyMilliseconds());
    if (delay != 0) platform::sleepMilliseconds(delay);
}

// A place among the password checks the ban allows (login_guard.h). While the places are
// taken, the login waits for one to come free, or for the ban that the running checks may
// bring. False when the connection got 421 and is to be closed.
bool takeCheckPlace(Connection& connection, const std::string& address) {
    for (std::uint32_t waited = 0;; waited += kCheckPlaceRetryMs) {
        const LoginAttempt attempt = beginLoginAttempt(address, platform::steadyMilliseconds());
        if (attempt == LoginAttempt::check) return true;
        if (attempt == LoginAttempt::banned || waited >= kCheckPlaceWaitMs) break;
        platform::sleepMilliseconds(kCheckPlaceRetryMs);
    }
    sendReply(connection, 421, kBannedReply);
    return false;
}

// One fixed line per ban, so an administrator sees why an address is refused.
void logBan(const Connection& connection, const std::string& address) {
    const ServerSettings& settings = serverSettings();
    writeCommandLog(std::to_string(connection.serial) + ":Login ban for " + address + ": " +
                    std::to_string(settings.banAfter) + " failed logins, refused for " +
                    std::to_string(settings.banSeconds) + " seconds\r\n");
    emitEvent(connection, EventKind::ban, {});
}

// One fixed line per failed password with the client's address ahead of the name the client
// chose, so a log watcher (fail2ban) can match the address without trusting the name.
void logFailureAddress(const Connection& connection) {
    if (serverSettings().classicDialect) return;
    writeCommandLog(std::to_string(connection.serial) + ":Login failed from " +
                    peerText(connection) + " for user " + oneLine(userName(connection.userIndex)) +
                    "\r\n");
}

// The profile could not be read at USER, so no password could be right: the login fails
// like a wrong password, but a failure of the server's is no guess, so it counts toward no
// ban, and no "Login failed from" line hands the address to a log watcher.
int refuseUnreadProfile(Connection& connection) {
    countMetric(metrics().loginsFailed);
    if (++connection.loginFailures >= serverSettings().maxLoginFailures) {
        sendReply(connection, 530, "Repeated login failures...Goodbye.");
        logLoginFailure(connection, "repeated login failures, user disconnected\r\n");
        return 0;
    }
    writeUserLog(connection);
    sendReply(connection, 530, "Login failed.");
    return 1;
}

// A classic hash the login matched is replaced by a modern one, which the log says at level 1.
void upgradeHash(const Connection& connection, const std::string& password, const std::string& classicHash) {
    if (classicHash.empty() || !upgradeClassicHash(connection.userIndex, password, classicHash)) return;
    if (serverSettings().commandLogLevel >= 1)
        writeCommandLog(std::to_string(connection.serial) + ":Password hash of " + oneLine(userName(connection.userIndex)) +
                        " upgraded to yescrypt\r\n");
}

int refuseLoginLimit(Connection& connection, const std::string& name) {
    sendReply(connection, 530, "Too many of \"" + name + "\" already logged in.");
    connection.userIndex = kNoUser;
    return 0;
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
    std::optional<std::string> profileRead;
    const std::int32_t slot = findUser(*name, &profileRead);
    connection.profileUnreadable = profileRead && !profileRead->empty();
    // The client is answered as for an unknown name; the administrator learns why.
    if (profileRead) reportProfileState(*profileRead);
    if (connection.profileUnreadable && platform::isSharedProfile(serverSettings().iniPath))
        writeCommandLog(std::to_string(connection.serial) + ":Profile database unavailable, login of " + oneLine(*name) +
                        " refused: " + oneLine(*profileRead) + "\r\n");
    if (slot >= 0 && admitSharedLogin(connection, userName(slot), userMaxLogins(slot)) == SharedAdmission::refused) {
        releaseUser(slot);
        return refuseLoginLimit(connection, *name);
    }
    if (slot == kLoginLimitReached) return refuseLoginLimit(connection, *name);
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
    if (connection.profileUnreadable) return refuseUnreadProfile(connection);
    const std::string address = peerText(connection);
    // Only an address with failures on record here costs a question to the farm's database.
    learnSharedFailures(address);
    waitLoginDelay(address);
    if (!takeCheckPlace(connection, address)) return 0;
    const PasswordCheck check = checkPassword(connection.userIndex, *password);
    bool banned = endLoginAttempt(address, !check.accepted, platform::steadyMilliseconds());
    // SECURITY: a failure counts over every node of a farm, so a guesser who spreads over the
    // nodes is banned at the same sum as on one. Guarded by
    // test_farm.py::test_farm_sessions_and_bans_span_the_nodes.
    if (!check.accepted && shareLoginFailure(address)) banned = true;
    if (banned) logBan(connection, address);
    if (check.accepted) {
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
    ++connection.loginFailures;
    countMetric(metrics().loginsFailed);
    logFailureAddress(connection);
    emitEvent(connection, EventKind::loginFailed, {.user = userName(connection.userIndex)});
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
    sendReply(connection, 421, kBannedReply);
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
    connection.loginSteadyMs = platform::steadyMilliseconds();
    // assign(1, ...), not `= "/"`: GCC 12's -Wrestrict misreads that in optimised builds.
    connection.cwd.assign(1, '/');
    connection.root = userRootDir(connection.userIndex);
    insertSortedUnique(connection.shownDirs, "/");
    sendMessageFile(connection, 230, loginMessageHostPath(connection.userIndex));
    sendRootMessage(connection);
    sendReply(connection, 230, replyText);
    emitEvent(connection, EventKind::login, {});
}

}  // namespace velmora
