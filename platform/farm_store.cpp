// The farm's shared sessions and failed logins in PostgreSQL.
#include "platform/farm_store.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/profile_postgres.h"
#include "platform/socket.h"

namespace platform::farm {

namespace {

using postgres::TextRows;

// Unlogged: what the tables hold is rebuilt within a renewal (sessions) or only slows a
// guesser (failures), so no login waits for a write-ahead log flush; a server that crashed
// or failed over to a standby starts them empty, and the nodes register again.
constexpr const char* kCreateSessions =
    "CREATE UNLOGGED TABLE IF NOT EXISTS velmorad_sessions (node text NOT NULL, serial bigint NOT NULL, "
    "counted text, user_name text, peer text NOT NULL DEFAULT '', since bigint NOT NULL DEFAULT 0, "
    "last_command timestamptz NOT NULL DEFAULT now(), command text, tls boolean NOT NULL DEFAULT false, "
    "transfer_bytes bigint, transfer_ms bigint, expires timestamptz NOT NULL, "
    "kick boolean NOT NULL DEFAULT false, PRIMARY KEY (node, serial))";
constexpr const char* kCreateCountedIndex =
    "CREATE INDEX IF NOT EXISTS velmorad_sessions_counted ON velmorad_sessions (counted) "
    "WHERE counted IS NOT NULL";
constexpr const char* kCreateFailures =
    "CREATE UNLOGGED TABLE IF NOT EXISTS velmorad_login_failures (address text PRIMARY KEY, "
    "failures integer NOT NULL, last_failure timestamptz NOT NULL, banned_until timestamptz)";

// The lock key of a user's count: advisory locks are per database, so the prefix keeps it
// apart from any other program's.
constexpr const char* kCountLockPrefix = "velmorad_sessions ";

postgres::LeaseHandle openDatabase(const std::string& uri, std::string& error);

// Creates the tables once per process and URI. Two programs creating them at once: the
// loser's error is harmless once they are there, so one failure is tried again.
bool ensureTables(postgres::Lease& lease, const std::string& uri, std::string& error) {
    static std::mutex mutex;
    static std::set<std::string>* made = new std::set<std::string>;  // never destroyed, like the pools
    const std::lock_guard lock(mutex);
    if (made->count(uri)) return true;
    // Looked for first: a CREATE ... IF NOT EXISTS of a table that is there has the server
    // send a notice, which libpq prints on standard error.
    const auto found = postgres::execute(
        lease, "SELECT to_regclass('velmorad_sessions') IS NOT NULL AND to_regclass('velmorad_login_failures') IS NOT NULL",
        {}, error);
    if (!found) return false;
    if (!found->empty() && found->front().front() == "t") {
        made->insert(uri);
        return true;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (postgres::execute(lease, kCreateSessions, {}, error) &&
            postgres::execute(lease, kCreateCountedIndex, {}, error) &&
            postgres::execute(lease, kCreateFailures, {}, error)) {
            made->insert(uri);
            return true;
        }
    }
    return false;
}

postgres::LeaseHandle openDatabase(const std::string& uri, std::string& error) {
    postgres::LeaseHandle lease = postgres::open(uri, error);
    if (lease && !ensureTables(*lease, uri, error)) lease.reset();
    return lease;
}

std::string number(std::uint64_t value) { return std::to_string(value); }
std::uint64_t unsignedOf(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 10); }

// Ends the transaction, committing only when the work got that far.
bool finish(postgres::Lease& lease, bool commit, std::string& error) {
    std::string ending;
    if (postgres::endTransaction(lease, commit, ending)) return commit;
    if (error.empty()) error = ending;
    return false;
}

constexpr const char* kRegister =
    "INSERT INTO velmorad_sessions (node, serial, counted, peer, since, expires) "
    "SELECT $1, $2::bigint, $3, $4, $5::bigint, now() + make_interval(secs => $6::int) "
    "WHERE $7::bigint = 0 OR (SELECT count(*) FROM velmorad_sessions WHERE counted = $3 AND expires > now() "
    "AND NOT (node = $1 AND serial = $2::bigint)) < $7::bigint "
    "ON CONFLICT (node, serial) DO UPDATE SET counted = excluded.counted, expires = excluded.expires "
    "RETURNING 1";

}  // namespace

std::string nodeName() {
    std::string host;
    if (!localHostName(host, 200) || host.empty()) host = "localhost";
    return host + ":" + std::to_string(::getpid());
}

FarmResult admitSession(const std::string& uri, const std::string& node, const FarmSession& session,
                        const std::string& user, std::uint32_t limit, std::uint32_t leaseSeconds,
                        std::string& error) {
    postgres::LeaseHandle lease = openDatabase(uri, error);
    if (!lease) return FarmResult::unavailable;
    const std::vector<std::string> params = {node,         number(session.serial), user, session.peer,
                                             std::to_string(session.sinceSeconds), number(leaseSeconds),
                                             number(limit)};
    if (limit == 0) {
        // Nothing to count against: no lock, one statement.
        return postgres::execute(*lease, kRegister, params, error) ? FarmResult::done : FarmResult::unavailable;
    }
    if (!postgres::begin(*lease, error)) return FarmResult::unavailable;
    // READ COMMITTED takes a new snapshot for each statement: the count after the lock sees
    // every session the lock's previous holder registered on any node.
    std::optional<TextRows> inserted;
    if (postgres::execute(*lease, "SELECT pg_advisory_xact_lock(hashtextextended($1, 0))",
                          {kCountLockPrefix + user}, error))
        inserted = postgres::execute(*lease, kRegister, params, error);
    if (!finish(*lease, inserted.has_value(), error)) return FarmResult::unavailable;
    return inserted->empty() ? FarmResult::refused : FarmResult::done;
}

bool withdrawSession(const std::string& uri, const std::string& node, std::uint32_t serial, std::string& error) {
    postgres::LeaseHandle lease = openDatabase(uri, error);
    return lease && postgres::execute(*lease, "DELETE FROM velmorad_sessions WHERE node = $1 AND serial = $2::bigint",
                                      {node, number(serial)}, error);
}

bool withdrawNode(const std::string& uri, const std::string& node, std::string& error) {
    postgres::LeaseHandle lease = openDatabase(uri, error);
    return lease && postgres::execute(*lease, "DELETE FROM velmorad_sessions WHERE node = $1", {node}, error);
}

std::optional<std::vector<std::uint32_t>> renewSessions(const std::string& uri, const std::string& node,
                                                        const std::vector<FarmSession>& sessions,
                                                        std::uint32_t leaseSeconds, std::string& error) {
    // The sessions go in as one JSON parameter, so the statement's size never depends on them.
    nlohmann::json list = nlohmann::json::array();
    for (const FarmSession& session : sessions) {
        nlohmann::json row = {{"serial", session.serial}, {"peer", session.peer},   {"since", session.sinceSeconds},
                              {"idle", session.idleSeconds}, {"tls", session.tls}};
        if (!session.user.empty()) row["user_name"] = session.user;
        if (!session.command.empty()) row["command"] = session.command;
        if (!session.countedUser.empty()) row["counted"] = session.countedUser;
        if (session.transferring) {
            row["transfer_bytes"] = session.transferBytes;
            row["transfer_ms"] = session.transferMs;
        }
        list.push_back(std::move(row));
    }
    postgres::LeaseHandle lease = openDatabase(uri, error);
    if (!lease) return std::nullopt;
    // The own rows the list lacks and the expired rows of other nodes are disjoint from the
    // rows the list renews, so the three parts never touch one row twice.
    const auto rows = postgres::execute(
        *lease,
        "WITH cur AS (SELECT * FROM json_to_recordset($2::json) AS x(serial bigint, user_name text, peer text, "
        "since bigint, idle bigint, command text, tls boolean, transfer_bytes bigint, transfer_ms bigint, "
        "counted text)), "
        "gone AS (DELETE FROM velmorad_sessions s WHERE (s.node = $1 AND NOT EXISTS "
        "(SELECT 1 FROM cur WHERE cur.serial = s.serial)) OR (s.node <> $1 AND s.expires < now())), "
        "up AS (INSERT INTO velmorad_sessions AS s (node, serial, counted, user_name, peer, since, last_command, "
        "command, tls, transfer_bytes, transfer_ms, expires) SELECT $1, serial, counted, user_name, peer, since, "
        "now() - make_interval(secs => idle::double precision), command, tls, transfer_bytes, transfer_ms, "
        "now() + make_interval(secs => $3::int) FROM cur "
        "ON CONFLICT (node, serial) DO UPDATE SET counted = excluded.counted, user_name = excluded.user_name, "
        "peer = excluded.peer, "
        "since = excluded.since, last_command = excluded.last_command, command = excluded.command, "
        "tls = excluded.tls, transfer_bytes = excluded.transfer_bytes, transfer_ms = excluded.transfer_ms, "
        "expires = excluded.expires RETURNING s.serial, s.kick) "
        "SELECT serial FROM up WHERE kick",
        {node, list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), number(leaseSeconds)}, error);
    if (!rows) return std::nullopt;
    std::vector<std::uint32_t> kicked;
    for (const auto& row : *rows) kicked.push_back(static_cast<std::uint32_t>(unsignedOf(row[0])));
    return kicked;
}

std::optional<std::vector<ListedSession>> listSessions(const std::string& uri, std::string& error) {
    postgres::LeaseHandle lease = openDatabase(uri, error);
    if (!lease) return std::nullopt;
    const auto rows = postgres::execute(
        *lease,
        "SELECT node, serial, coalesce(user_name, ''), peer, since, "
        "greatest(0, extract(epoch from now() - last_command))::bigint, coalesce(command, ''), tls, "
        "transfer_bytes IS NOT NULL, coalesce(transfer_bytes, 0), coalesce(transfer_ms, 0) "
        "FROM velmorad_sessions WHERE expires > now() ORDER BY node, serial",
        {}, error);
    if (!rows) return std::nullopt;
    std::vector<ListedSession> listed;
    for (const auto& row : *rows) {
        ListedSession item;
        item.node = row[0];
        FarmSession& s = item.session;
        s.serial = static_cast<std::uint32_t>(unsignedOf(row[1]));
        s.user = row[2];
        s.peer = row[3];
        s.sinceSeconds = std::strtoll(row[4].c_str(), nullptr, 10);
        s.idleSeconds = unsignedOf(row[5]);
        s.command = row[6];
        s.tls = row[7] == "t";
        s.transferring = row[8] == "t";
        s.transferBytes = unsignedOf(row[9]);
        s.transferMs = unsignedOf(row[10]);
        listed.push_back(std::move(item));
    }
    return listed;
}

namespace {

std::optional<std::size_t> requestKick(const std::string& uri, const char* sql, const std::string& value,
                                       std::string& error) {
    postgres::LeaseHandle lease = openDatabase(uri, error);
    if (!lease) return std::nullopt;
    const auto rows = postgres::execute(*lease, sql, {value}, error);
    if (!rows) return std::nullopt;
    return rows->size();
}

}  // namespace

std::optional<std::size_t> requestKickSerial(const std::string& uri, std::uint32_t serial, std::string& error) {
    return requestKick(uri,
                       "UPDATE velmorad_sessions SET kick = true WHERE serial = $1::bigint AND expires > now() "
                       "RETURNING 1",
                       number(serial), error);
}

std::optional<std::size_t> requestKickUser(const std::string& uri, const std::string& user, std::string& error) {
    return requestKick(uri,
                       "UPDATE velmorad_sessions SET kick = true WHERE (user_name = $1 OR counted = $1) AND expires > now() "
                       "RETURNING 1",
                       user, error);
}

namespace {

// The record's columns as SharedFailures reads them.
constexpr const char* kFailureColumns =
    "address, failures, greatest(0, extract(epoch from now() - last_failure) * 1000)::bigint, "
    "greatest(0, extract(epoch from banned_until - now()) * 1000)::bigint";

// A record is remembered while banned or while its last failure is within the memory.
constexpr const char* kRemembered =
    "(coalesce(banned_until > now(), false) OR last_failure > now() - make_interval(secs => $2::int))";

SharedFailures failuresOf(const std::vector<std::string>& row) {
    return {row[0], static_cast<std::uint32_t>(unsignedOf(row[1])), unsignedOf(row[2]), unsignedOf(row[3])};
}

}  // namespace

std::optional<SharedFailures> recordLoginFailure(const std::string& uri, const std::string& address,
                                                 std::uint32_t banAfter, std::uint32_t memorySeconds,
                                                 std::string& error) {
    postgres::LeaseHandle lease = openDatabase(uri, error);
    if (!lease) return std::nullopt;
    // As the node's own guard counts: a count that is not banned forgets failures older than
    // the memory; reaching the limit bans and starts the count again; failures during a ban
    // go on counting.
    const std::string banned = "coalesce(f.banned_until > now(), false)";
    const std::string count = "(CASE WHEN NOT " + banned +
                              " AND f.last_failure < now() - make_interval(secs => $3::int) THEN 0 ELSE f.failures END + 1)";
    const std::string ban = "($2::int <> 0 AND NOT " + banned + " AND " + count + " >= $2::int)";
    const std::string sql =
        "INSERT INTO velmorad_login_failures AS f (address, failures, last_failure, banned_until) "
        "VALUES ($1, CASE WHEN $2::int = 1 THEN 0 ELSE 1 END, now(), "
        "CASE WHEN $2::int = 1 THEN now() + make_interval(secs => $3::int) END) "
        "ON CONFLICT (address) DO UPDATE SET failures = CASE WHEN " + ban + " THEN 0 ELSE " + count + " END, "
        "banned_until = CASE WHEN " + ban + " THEN now() + make_interval(secs => $3::int) ELSE f.banned_until END, "
        "last_failure = greatest(f.last_failure, now()) RETURNING " + kFailureColumns;
    const auto rows = postgres::execute(*lease, sql.c_str(), {address, number(banAfter), number(memorySeconds)}, error);
    if (!rows) return std::nullopt;
    if (rows->size() != 1) {
        error = "the failure count returned no record";
        return std::nullopt;
    }
    return failuresOf(rows->front());
}

std::optional<SharedFailures> loginFailures(const std::string& uri, const std::string& address,
                                            std::uint32_t memorySeconds, std::string& error) {
    postgres::LeaseHandle lease = openDatabase(uri, error);
    if (!lease) return std::nullopt;
    const std::string sql = std::string("SELECT ") + kFailureColumns +
                            " FROM velmorad_login_failures WHERE address = $1 AND " + kRemembered;
    const auto rows = postgres::execute(*lease, sql.c_str(), {address, number(memorySeconds)}, error);
    if (!rows) return std::nullopt;
    if (rows->empty()) return SharedFailures {address, 0, 0, 0};
    return failuresOf(rows->front());
}

std::optional<std::vector<SharedFailures>> recentLoginFailures(const std::string& uri, std::uint32_t memorySeconds,
                                                               std::size_t limit, std::string& error) {
    postgres::LeaseHandle lease = openDatabase(uri, error);
    if (!lease) return std::nullopt;
    // $1 is the limit; $2 the memory, as kRemembered reads it.
    const std::string sql = std::string("WITH gone AS (DELETE FROM velmorad_login_failures WHERE NOT ") +
                            kRemembered + ") SELECT " + kFailureColumns + " FROM velmorad_login_failures WHERE " +
                            kRemembered + " ORDER BY last_failure DESC LIMIT $1::bigint";
    const auto rows = postgres::execute(*lease, sql.c_str(), {number(limit), number(memorySeconds)}, error);
    if (!rows) return std::nullopt;
    std::vector<SharedFailures> records;
    for (const auto& row : *rows) records.push_back(failuresOf(row));
    return records;
}

}  // namespace platform::farm
