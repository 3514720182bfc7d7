// The node's side of the farm's shared sessions and failed logins.
#include "daemon/session/farm_sessions.h"

#include <algorithm>
#include <shared_mutex>
#include <vector>

#include "daemon/session/live_sessions.h"
#include "daemon/session/log_record.h"
#include "daemon/session/replies.h"
#include "daemon/settings/settings.h"
#include "daemon/users/login_guard.h"
#include "platform/clock.h"
#include "platform/farm_store.h"
#include "platform/profile_store.h"
#include "platform/threads.h"

namespace velmora {

namespace {

constexpr std::size_t kRenewalStack = 256 * 1024;
// Addresses whose failures a renewal takes in from the other nodes: the most recent ones.
constexpr std::size_t kSharedFailuresPerRenewal = 1024;

const std::string& node() {
    static const std::string name = platform::farm::nodeName();
    return name;
}

const std::string& uri() { return serverSettings().iniPath; }

// A renewal writes what it read of the node's sessions; a session's own registration or
// withdrawal must land wholly before or after it, or a renewal that read the session before
// its withdrawal would bring its count back. Sessions register and withdraw side by side.
std::shared_mutex& renewalOrder() {
    static auto* order = new std::shared_mutex;  // never destroyed: threads may outlive main
    return *order;
}

void logLine(std::uint32_t serial, const std::string& text) {
    writeCommandLog(std::to_string(serial) + ":" + text + "\r\n");
}

// One line when the renewals stop reaching the database and one when they do again.
void noteRenewal(bool reached, const std::string& error) {
    static bool failing = false;  // the renewal thread's own
    if (reached == !failing) return;
    failing = !reached;
    if (failing)
        writeCommandLog("Profile database unavailable, sessions not renewed: " + oneLine(error) + "\r\n");
    else
        writeCommandLog("Profile database reached again, sessions renewed\r\n");
}

// Set under the renewal lock when the daemon stops.
bool stopped = false;

void renewOnce() {
    std::string error;
    std::vector<std::uint32_t> kicked;
    {
        const std::unique_lock order(renewalOrder());
        if (stopped) return;
        const auto asked = platform::farm::renewSessions(uri(), node(), sessionSnapshots(),
                                                         serverSettings().sessionLeaseSeconds, error);
        noteRenewal(asked.has_value(), error);
        if (!asked) return;
        kicked = *asked;
    }
    for (const std::uint32_t serial : kicked) kickSerial(serial);
    const ServerSettings& settings = serverSettings();
    if (settings.banAfter == 0) return;
    const auto recent = platform::farm::recentLoginFailures(uri(), settings.banSeconds, kSharedFailuresPerRenewal, error);
    if (!recent) return;
    const std::uint64_t now = platform::steadyMilliseconds();
    for (const platform::farm::SharedFailures& record : *recent)
        mergeSharedFailures(record.address, record.failures, record.sinceLastMs, record.bannedForMs, now);
}

}  // namespace

bool farmShared() { return platform::isSharedProfile(uri()); }

SharedAdmission admitSharedLogin(Connection& connection, const std::string& user, std::uint32_t limit) {
    if (!farmShared()) return SharedAdmission::admitted;
    if (limit == 0) {
        // Nothing to check: the next renewal registers the count, with no wait at the login.
        noteCountedUser(connection, user);
        return SharedAdmission::admitted;
    }
    const std::shared_lock order(renewalOrder());
    // The node is stopping and has dropped its rows: a place taken now would outlive it.
    if (stopped) return SharedAdmission::admitted;
    platform::farm::FarmSession session;
    session.serial = connection.serial;
    if (connection.live) {
        session.peer = connection.live->peer;
        session.sinceSeconds = connection.live->sinceSeconds;
    }
    std::string error;
    switch (platform::farm::admitSession(uri(), node(), session, user, limit, serverSettings().sessionLeaseSeconds,
                                         error)) {
        case platform::farm::FarmResult::done:
            connection.sharedCountTaken = true;
            noteCountedUser(connection, user);
            return SharedAdmission::admitted;
        case platform::farm::FarmResult::refused: return SharedAdmission::refused;
        case platform::farm::FarmResult::unavailable: break;
    }
    // As for every other use of a database that is away: the node goes on with what it has,
    // here its own count; the renewal registers the count once the database is back.
    logLine(connection.serial, "Profile database unavailable, sessions of " + oneLine(user) +
                                   " counted on this node only: " + oneLine(error));
    // A renewal may register the count once the database is back: the end tries to drop it.
    connection.sharedCountTaken = true;
    noteCountedUser(connection, user);
    return SharedAdmission::nodeOnly;
}

void withdrawSharedLogin(Connection& connection) {
    noteCountedUser(connection, {});
    if (!connection.sharedCountTaken) return;
    connection.sharedCountTaken = false;
    const std::shared_lock order(renewalOrder());
    std::string error;
    // When this fails, the next renewal that reaches the database drops the count.
    platform::farm::withdrawSession(uri(), node(), connection.serial, error);
}

bool startFarmRenewal() {
    if (!farmShared()) return true;
    node();  // named now, on the main thread, before the system-call filter
    return platform::startDetachedThread(
        [] {
            for (;;) {
                const std::uint32_t periodMs = serverSettings().sessionLeaseSeconds * 1000 / kRenewalsPerLease;
                platform::sleepMilliseconds(periodMs);
                renewOnce();
            }
        },
        kRenewalStack);
}

void withdrawFarmSessions() {
    if (!farmShared()) return;
    const std::unique_lock order(renewalOrder());
    stopped = true;
    std::string error;
    platform::farm::withdrawNode(uri(), node(), error);
}

bool shareLoginFailure(const std::string& address) {
    if (!farmShared()) return false;
    const ServerSettings& settings = serverSettings();
    std::string error;
    // When the database is away the node's own guard is all there is, as before.
    const auto record = platform::farm::recordLoginFailure(uri(), address, settings.banAfter, settings.banSeconds, error);
    if (!record) return false;
    return mergeSharedFailures(address, record->failures, record->sinceLastMs, record->bannedForMs,
                               platform::steadyMilliseconds());
}

void learnSharedFailures(const std::string& address) {
    if (!farmShared() || !hasLoginRecord(address, platform::steadyMilliseconds())) return;
    std::string error;
    const auto record = platform::farm::loginFailures(uri(), address, serverSettings().banSeconds, error);
    if (record)
        mergeSharedFailures(address, record->failures, record->sinceLastMs, record->bannedForMs,
                            platform::steadyMilliseconds());
}

}  // namespace velmora
