// What the daemons of a farm share beyond the profile, in two tables of their own beside it
// in the PostgreSQL profile database: the live sessions of every node, each held by a lease
// its node renews, and the failed logins per client address. Both are created when missing;
// a user's entry is never touched. Every value from a client goes in as a statement
// parameter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::farm {

// This process's name among the nodes, "host:pid": a restarted daemon is a new node, whose
// predecessor's sessions go when their leases run out.
std::string nodeName();

enum class FarmResult {
    done,
    refused,      // the user's sessions over all nodes are at the limit: nothing registered
    unavailable,  // the database could not be used; `error` says why
};

// One session as its node reports it at a renewal.
struct FarmSession {
    std::uint32_t serial = 0;
    std::string user;     // empty before the login
    std::string peer;
    std::int64_t sinceSeconds = 0;
    std::uint64_t idleSeconds = 0;
    std::string command;
    bool tls = false;
    bool transferring = false;
    std::uint64_t transferBytes = 0;
    std::uint64_t transferMs = 0;
    std::string countedUser;  // whose login count the session holds; empty: none
};

// A session as listed from the table: its node's report as of its last renewal.
struct ListedSession {
    std::string node;
    FarmSession session;
};

// Registers the session as holding one login of `user` when fewer than `limit` (0: no limit)
// live sessions over all nodes hold one; checked and registered under a lock on the user, so
// two nodes racing for the last place cannot both take it.
FarmResult admitSession(const std::string& uri, const std::string& node, const FarmSession& session,
                        const std::string& user, std::uint32_t limit, std::uint32_t leaseSeconds,
                        std::string& error);
// The session's row goes (its login no longer counts).
bool withdrawSession(const std::string& uri, const std::string& node, std::uint32_t serial, std::string& error);

// Every row of the node goes: it stops in order.
bool withdrawNode(const std::string& uri, const std::string& node, std::string& error);

// One statement for all of the node's sessions: each one's lease and login count are renewed
// (a row the node lost to an outage comes back), rows whose leases ran out on any other
// node go, and the serials of this node's sessions that an operator asked to end come back.
std::optional<std::vector<std::uint32_t>> renewSessions(const std::string& uri, const std::string& node,
                                                        const std::vector<FarmSession>& sessions,
                                                        std::uint32_t leaseSeconds, std::string& error);

// Every session whose lease holds, by node and serial.
std::optional<std::vector<ListedSession>> listSessions(const std::string& uri, std::string& error);

// Asks the owning nodes to end the session(s); how many live sessions were asked. A user's
// sessions are those logged in as the user as of their node's last renewal, and those that
// hold one of a limited user's logins.
std::optional<std::size_t> requestKickSerial(const std::string& uri, std::uint32_t serial, std::string& error);
std::optional<std::size_t> requestKickUser(const std::string& uri, const std::string& user, std::string& error);

// An address's failed logins over all nodes.
struct SharedFailures {
    std::string address;
    std::uint32_t failures = 0;      // since the last ban, within the memory
    std::uint64_t sinceLastMs = 0;   // since the last failure
    std::uint64_t bannedForMs = 0;   // 0: not banned
};

// Counts one failure from the address: failures older than `memorySeconds` are forgotten
// first; reaching `banAfter` (0: never) bans it for `memorySeconds` and starts the count
// again. The record as it is afterwards.
std::optional<SharedFailures> recordLoginFailure(const std::string& uri, const std::string& address,
                                                 std::uint32_t banAfter, std::uint32_t memorySeconds,
                                                 std::string& error);
// The address's record; one with no failures and no ban when there is none to remember.
std::optional<SharedFailures> loginFailures(const std::string& uri, const std::string& address,
                                            std::uint32_t memorySeconds, std::string& error);
// The most recent records still remembered, at most `limit`, for a node to learn of guessing
// seen elsewhere; expired ones are dropped.
std::optional<std::vector<SharedFailures>> recentLoginFailures(const std::string& uri, std::uint32_t memorySeconds,
                                                               std::size_t limit, std::string& error);

}  // namespace platform::farm
