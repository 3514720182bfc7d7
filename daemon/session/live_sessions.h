// The sessions of this daemon as an operator sees them (velmadm sessions) and ends them
// (velmadm kick), through the instance control socket.
//
// Each connection thread registers its session once its peer is known and withdraws it before
// its control socket closes; what changes (the user, the command, a transfer's progress) it
// notes on its own thread. The control socket's thread reads them and may end a session: the
// session is marked and its control socket shut down (never closed: the descriptor stays the
// connection thread's), which wakes the thread wherever it waits; a transfer sees the mark
// after its next block or slice and ends as for a client that vanished (an upload is undone).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "daemon/session/connection.h"
#include "platform/farm_store.h"

namespace velmora {

struct LiveSession {
    std::uint32_t serial = 0;
    int ctrlSocket = -1;
    std::string peer;                       // the client's address as text
    std::int64_t sinceSeconds = 0;          // the connection's start, seconds since 1970
    std::atomic<std::uint64_t> lastCommandMs {0};  // monotonic time of the last command line
    std::atomic<std::uint64_t> transferBytes {0};  // of the running transfer
    std::atomic<std::uint64_t> transferStartMs {0};  // 0: no transfer runs
    std::atomic<bool> tls {false};
    std::atomic<bool> kicked {false};
    mutable std::mutex textMutex;           // guards the texts below
    std::string user;                       // empty until logged in
    std::string command;                    // the word of the command being (or last) carried out
    std::string countedUser;                // whose login count the session holds; empty: none
};

// Registers the session of a connection for its life; withdrawn by the destructor, which must
// run before the control socket closes.
class SessionRegistration {
public:
    explicit SessionRegistration(Connection& connection);
    ~SessionRegistration();
    SessionRegistration(const SessionRegistration&) = delete;
    SessionRegistration& operator=(const SessionRegistration&) = delete;

private:
    Connection& connection_;
};

// A command line is being carried out: its word, the user and TLS as they are now.
void noteCommand(Connection& connection, const std::string& word);
// A transfer starts, has moved `bytes` so far, has ended.
void noteTransferStart(Connection& connection);
void noteTransferred(Connection& connection, std::uint64_t bytes);
void noteTransferEnd(Connection& connection);
// Whether an operator ended this session.
bool sessionKicked(const Connection& connection);

// Every session as a JSON array, one object per line: serial, user (null before the login),
// peer, since (seconds since 1970), idle (seconds since the last command), command, tls, and
// for a running transfer its bytes, seconds and bytes per second.
std::string sessionsJson();

// The session holds a login count of `user` from now on (empty: none any more); the farm's
// renewals carry it.
void noteCountedUser(Connection& connection, const std::string& user);

// Every session as the farm's table keeps it, with the user whose count it holds.
std::vector<platform::farm::FarmSession> sessionSnapshots();

// Ends the session with this serial number, or every session of this user; how many ended.
std::size_t kickSerial(std::uint32_t serial);
std::size_t kickUser(const std::string& user);

}  // namespace velmora
