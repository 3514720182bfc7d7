// The registry of live sessions.
#include "daemon/session/live_sessions.h"

#include <map>

#include "daemon/users/user_table.h"
#include "platform/clock.h"
#include "platform/json_line.h"
#include "platform/socket.h"

namespace velmora {

namespace {

struct Registry {
    std::mutex mutex;  // held while a session is added, withdrawn, listed or ended
    std::map<std::uint32_t, std::shared_ptr<LiveSession>> sessions;  // by serial
};

// Never destroyed: a connection thread may still withdraw its session while the process ends.
Registry& registry() {
    static Registry* instance = new Registry;
    return *instance;
}

// Marks the session and wakes its thread. Called with the registry's lock held, so the
// socket cannot have been closed (a session is withdrawn before its socket closes).
void endSession(LiveSession& session) {
    // The mark is set before the shutdown, so a thread woken by the shutdown already finds it.
    session.kicked.store(true);
    platform::shutdownSocket(session.ctrlSocket);
}

std::string number(std::uint64_t value) { return std::to_string(value); }

platform::JsonField sessionText(const char* name, const std::string& value) {
    if (value.empty()) return {name, {}, platform::JsonKind::absent};
    return {name, value, platform::JsonKind::text};
}

std::string sessionLine(const LiveSession& session, std::uint64_t nowMs) {
    using platform::JsonKind;
    // Both texts are copied under one hold of textMutex, so user and command come from the same
    // moment and the formatting below runs without that lock.
    std::string user, command;
    {
        const std::lock_guard lock(session.textMutex);
        user = session.user;
        command = session.command;
    }
    const std::uint64_t last = session.lastCommandMs.load();
    std::vector<platform::JsonField> fields = {
        {"serial", number(session.serial), JsonKind::number},
        sessionText("user", user),
        {"peer", session.peer, JsonKind::text},
        {"since", number(static_cast<std::uint64_t>(session.sinceSeconds)), JsonKind::number},
        {"idle", number(nowMs > last ? (nowMs - last) / 1000 : 0), JsonKind::number},
        sessionText("command", command),
        {"tls", session.tls.load() ? "true" : "false", JsonKind::boolean},
    };
    // The start is read once: the transfer may end meanwhile, and a second read could give 0 and
    // turn the duration into the whole clock value.
    const std::uint64_t start = session.transferStartMs.load();
    if (start != 0) {
        const std::uint64_t bytes = session.transferBytes.load();
        const std::uint64_t ms = nowMs > start ? nowMs - start : 0;
        fields.push_back({"transfer_bytes", number(bytes), JsonKind::number});
        fields.push_back({"transfer_seconds", number(ms / 1000), JsonKind::number});
        // The rate uses milliseconds, not the rounded seconds: 3000000 bytes in 1500 ms give
        // 2000000, while transfer_seconds shows 1. Zero elapsed time gives 0 instead of a division
        // by zero.
        fields.push_back({"transfer_rate", number(ms > 0 ? bytes * 1000 / ms : 0), JsonKind::number});
    }
    return platform::jsonLine(fields);
}

}  // namespace

// Fills the record completely before the map publishes it. Serial, socket, peer and start time are
// not written here again, which is why readers need no textMutex for them.
SessionRegistration::SessionRegistration(Connection& connection) : connection_(connection) {
    auto session = std::make_shared<LiveSession>();
    session->serial = connection.serial;
    session->ctrlSocket = connection.ctrlSocket;
    session->peer = platform::addressText(connection.peerAddress);
    session->sinceSeconds = platform::unixSeconds();
    session->lastCommandMs.store(platform::steadyMilliseconds());
    connection.live = session;
    Registry& all = registry();
    const std::lock_guard lock(all.mutex);
    all.sessions[connection.serial] = std::move(session);
}

SessionRegistration::~SessionRegistration() {
    Registry& all = registry();
    const std::lock_guard lock(all.mutex);
    const auto found = all.sessions.find(connection_.serial);
    // Erases the entry only if it is still this connection's record; a later registration under
    // the same serial would have replaced it and must stay.
    if (found != all.sessions.end() && found->second == connection_.live) all.sessions.erase(found);
}

void noteCommand(Connection& connection, const std::string& word) {
    LiveSession* session = connection.live.get();
    if (!session) return;
    session->lastCommandMs.store(platform::steadyMilliseconds());
    session->tls.store(static_cast<bool>(connection.controlTls));
    const std::lock_guard lock(session->textMutex);
    // Cuts trailing spaces: "LIST  " gives 3 + 1 = 4 characters. For a word of spaces only, npos +
    // 1 wraps to 0 and the command is empty.
    session->command = word.substr(0, word.find_last_not_of(' ') + 1);
    if (connection.loggedIn) session->user = userName(connection.userIndex);
    else session->user.clear();
}

void noteTransferStart(Connection& connection) {
    if (!connection.live) return;
    // The byte count is cleared before the start time is set, so a reader who sees the new start
    // cannot pair it with the previous transfer's bytes.
    connection.live->transferBytes.store(0);
    // At least 1, because 0 means that no transfer runs.
    connection.live->transferStartMs.store(std::max<std::uint64_t>(1, platform::steadyMilliseconds()));
}

void noteTransferred(Connection& connection, std::uint64_t bytes) {
    if (connection.live) connection.live->transferBytes.store(bytes, std::memory_order_relaxed);
}

void noteTransferEnd(Connection& connection) {
    if (connection.live) connection.live->transferStartMs.store(0);
}

bool sessionKicked(const Connection& connection) {
    // Relaxed is enough: the flag carries no other data with it, and a polling caller sees it at a
    // later check at the latest.
    return connection.live && connection.live->kicked.load(std::memory_order_relaxed);
}

void noteCountedUser(Connection& connection, const std::string& user) {
    if (!connection.live) return;
    const std::lock_guard lock(connection.live->textMutex);
    connection.live->countedUser = user;
}

// Returns copies, so the caller can work with them after the registry lock is released and
// sessions have gone.
std::vector<platform::farm::FarmSession> sessionSnapshots() {
    const std::uint64_t now = platform::steadyMilliseconds();
    std::vector<platform::farm::FarmSession> all;
    Registry& registered = registry();
    const std::lock_guard lock(registered.mutex);
    all.reserve(registered.sessions.size());
    for (const auto& [serial, live] : registered.sessions) {
        platform::farm::FarmSession s;
        s.serial = serial;
        s.peer = live->peer;
        s.sinceSeconds = live->sinceSeconds;
        const std::uint64_t last = live->lastCommandMs.load();
        s.idleSeconds = now > last ? (now - last) / 1000 : 0;
        s.tls = live->tls.load();
        const std::uint64_t start = live->transferStartMs.load();
        s.transferring = start != 0;
        if (s.transferring) {
            s.transferBytes = live->transferBytes.load();
            s.transferMs = now > start ? now - start : 0;
        }
        {
            const std::lock_guard textLock(live->textMutex);
            s.user = live->user;
            s.command = live->command;
            s.countedUser = live->countedUser;
        }
        all.push_back(std::move(s));
    }
    return all;
}

std::string sessionsJson() {
    const std::uint64_t now = platform::steadyMilliseconds();
    std::string json = "[";
    Registry& all = registry();
    const std::lock_guard lock(all.mutex);
    // A size above 1 means an object already follows the "[", so a separator is due; with no
    // sessions the result is "[]".
    for (const auto& [serial, session] : all.sessions) json += (json.size() > 1 ? ",\n" : "") + sessionLine(*session, now);
    return json + "]\n";
}

std::size_t kickSerial(std::uint32_t serial) {
    Registry& all = registry();
    const std::lock_guard lock(all.mutex);
    const auto found = all.sessions.find(serial);
    if (found == all.sessions.end()) return 0;
    endSession(*found->second);
    // Counts a session marked, not one already gone: a repeated call returns 1 until the
    // connection's thread withdraws it.
    return 1;
}

std::size_t kickUser(const std::string& user) {
    Registry& all = registry();
    const std::lock_guard lock(all.mutex);
    std::size_t ended = 0;
    for (const auto& [serial, session] : all.sessions) {
        bool match = false;
        {
            const std::lock_guard textLock(session->textMutex);
            // Compares with the user last stored by noteCommand, not with the one whose login
            // count is held.
            match = session->user == user;
        }
        if (!match) continue;
        endSession(*session);
        ++ended;
    }
    return ended;
}

}  // namespace velmora
