// A farm node's part in what the nodes share through a PostgreSQL profile: its sessions,
// registered with a lease it renews, so a user's login limit counts over every node and an
// operator lists and ends sessions from anywhere; and its failed logins, counted per address
// over every node. With any other profile nothing here does anything.
//
// The node's own count and guard stay the fast path: the database is asked at the login of a
// user with a limit, at the end of such a session, on a failed password and at the login of
// an address with failures on record; everything else rides on the renewal.
#pragma once

#include <cstdint>
#include <string>

#include "daemon/session/connection.h"

namespace velmora {

// How often a node renews its sessions' leases, as a share of the lease: three renewals can
// fail before a live node's sessions are taken for a dead one's.
inline constexpr std::uint32_t kRenewalsPerLease = 4;

// True when the profile is shared by a farm.
bool farmShared();

enum class SharedAdmission {
    admitted,   // counted over all nodes (or no limit to count against)
    refused,    // the user's sessions over all nodes are at the limit: nothing counted
    nodeOnly,   // the database is away: only the node's own count decided
};

// Called at USER once the node's own count for the user was taken: the session holds one of
// the user's logins from now on. With a limit, it is checked and registered over the farm.
SharedAdmission admitSharedLogin(Connection& connection, const std::string& user, std::uint32_t limit);
// The session's login count was given back.
void withdrawSharedLogin(Connection& connection);

// The renewal thread: leases, kick requests and the failures other nodes saw. False when it
// could not be started.
bool startFarmRenewal();

// The daemon stops in order: its sessions give their places back at once, and no renewal
// registers them again.
void withdrawFarmSessions();

// A password check from the address failed on this node: counted over the farm; true when
// the farm's count bans the address here (from now on).
bool shareLoginFailure(const std::string& address);
// Before a password from an address with failures on record here is checked: what the other
// nodes counted is taken in, so a guesser who spreads over the nodes meets their sum.
void learnSharedFailures(const std::string& address);

}  // namespace velmora
