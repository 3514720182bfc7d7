// The profile store in PostgreSQL through libpq: a small connection pool and parameterised
// statements with a bound on every wait.
#include "platform/profile_postgres.h"

#include <libpq-fe.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>

namespace platform::postgres {

namespace {

// A process holds at most this many connections per URI: the daemon's sessions share them
// instead of holding one each.
constexpr std::size_t kPoolSize = 8;
// How long a caller waits for a free pooled connection, for a statement's answer, and (in
// seconds, libpq's unit) for a new connection: a server that is down or stuck costs a
// login a few seconds, never the session.
constexpr int kPoolWaitMs = 5000;
constexpr int kStatementTimeoutMs = 5000;
constexpr const char* kConnectTimeoutSeconds = "5";

constexpr const char* kCreateSchema =
    "CREATE TABLE IF NOT EXISTS profile (id bigint GENERATED ALWAYS AS IDENTITY, "
    "app text NOT NULL, key text NOT NULL, value text NOT NULL, PRIMARY KEY (app, key))";
// The columns every statement uses; a table of that name without them is another
// program's and is not touched.
constexpr const char* kProbeTable = "SELECT to_regclass('profile') IS NOT NULL";
constexpr const char* kProbeColumns = "SELECT id, app, key, value FROM profile LIMIT 0";

struct Pooled {
    PGconn* conn = nullptr;
    bool hasTable = false;  // known to exist; created with the first write, like the file
    ~Pooled() { PQfinish(conn); }
};

struct Pool {
    std::mutex mutex;
    std::condition_variable freed;
    std::vector<std::unique_ptr<Pooled>> idle;
    std::size_t open = 0;  // lent plus idle
};

Pool& poolFor(const std::string& uri) {
    static std::mutex mapMutex;
    // Never destroyed: a detached thread may still hold a lease while the process ends.
    static auto* pools = new std::map<std::pair<pid_t, std::string>, std::unique_ptr<Pool>>;
    const std::lock_guard lock(mapMutex);
    // A forked child must not talk over its parent's connections: it gets pools of its own
    // (the inherited ones are left alone, never closed, which would end the parent's).
    auto& pool = (*pools)[{::getpid(), uri}];
    if (!pool) pool = std::make_unique<Pool>();
    return *pool;
}

std::string firstLine(const char* message) {
    std::string text = message ? message : "";
    const auto end = text.find('\n');
    if (end != std::string::npos) text.resize(end);
    return text.empty() ? std::string("no answer from the server") : text;
}

// The URI may name its own connect_timeout; the client encoding is always SQL_ASCII, so the
// server hands values over byte for byte, without converting them.
std::unique_ptr<Pooled> connect(const std::string& uri, std::string& error) {
    const char* keywords[] = {"connect_timeout", "dbname", "client_encoding", "application_name", nullptr};
    const char* values[] = {kConnectTimeoutSeconds, uri.c_str(), "SQL_ASCII", "velmora", nullptr};
    auto pooled = std::make_unique<Pooled>();
    pooled->conn = PQconnectdbParams(keywords, values, 1);
    if (!pooled->conn) {
        error = "out of memory";
        return nullptr;
    }
    if (PQstatus(pooled->conn) != CONNECTION_OK) {
        error = firstLine(PQerrorMessage(pooled->conn));
        return nullptr;
    }
    return pooled;
}

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for the connection's socket: true when ready before the deadline.
bool waitSocket(PGconn* conn, short events, Clock::time_point deadline) {
    pollfd entry {PQsocket(conn), events, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, remainingMs(deadline));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

struct Result {
    PGresult* handle = nullptr;
    Result() = default;
    explicit Result(PGresult* result) : handle(result) {}
    Result(Result&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
    Result& operator=(Result&& other) noexcept {
        std::swap(handle, other.handle);
        return *this;
    }
    ~Result() { PQclear(handle); }
    explicit operator bool() const { return handle != nullptr; }
    std::string text(int row, int column) const {
        return std::string(PQgetvalue(handle, row, column),
                           static_cast<std::size_t>(PQgetlength(handle, row, column)));
    }
};

}  // namespace

struct Lease {
    Pool* pool = nullptr;
    std::string uri;
    std::unique_ptr<Pooled> pooled;
    bool reused = false;  // taken from the idle list: it may have broken while it waited
    bool broken = false;
};

void LeaseReturn::operator()(Lease* lease) const {
    Pool& pool = *lease->pool;
    {
        const std::lock_guard lock(pool.mutex);
        if (lease->pooled && !lease->broken && PQstatus(lease->pooled->conn) == CONNECTION_OK &&
            PQtransactionStatus(lease->pooled->conn) == PQTRANS_IDLE) {
            pool.idle.push_back(std::move(lease->pooled));
        } else {
            --pool.open;
        }
    }
    pool.freed.notify_one();
    delete lease;  // a broken connection is closed here, outside the pool's lock
}

bool isUri(const std::string& path) {
    return path.rfind("postgresql://", 0) == 0 || path.rfind("postgres://", 0) == 0;
}

namespace {

// One statement with its text parameters, answered within kStatementTimeoutMs.
Result runOnce(Lease& lease, const char* sql, const std::vector<const std::string*>& params, std::string& error) {
    std::vector<const char*> values;
    std::vector<int> lengths;
    for (const std::string* param : params) {
        values.push_back(param->c_str());
        lengths.push_back(static_cast<int>(param->size()));
    }
    PGconn* conn = lease.pooled->conn;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kStatementTimeoutMs);
    if (!PQsendQueryParams(conn, sql, static_cast<int>(params.size()), nullptr, values.data(), lengths.data(),
                           nullptr, 0)) {
        error = firstLine(PQerrorMessage(conn));
        lease.broken = true;
        return {};
    }
    for (;;) {
        const int flushed = PQflush(conn);
        if (flushed == 0) break;
        if (flushed < 0 || !waitSocket(conn, POLLOUT | POLLIN, deadline)) {
            error = flushed < 0 ? firstLine(PQerrorMessage(conn)) : "the server did not answer in time";
            lease.broken = true;
            return {};
        }
        if (!PQconsumeInput(conn)) break;
    }
    Result outcome;
    for (;;) {
        while (PQisBusy(conn)) {
            if (!waitSocket(conn, POLLIN, deadline)) {
                error = "the server did not answer in time";
                lease.broken = true;  // closing it is what abandons the statement
                return {};
            }
            if (!PQconsumeInput(conn)) {
                error = firstLine(PQerrorMessage(conn));
                lease.broken = true;
                return {};
            }
        }
        Result next(PQgetResult(conn));
        if (!next) break;
        // The first failure is the one to report; later results only finish the exchange.
        const ExecStatusType status = PQresultStatus(next.handle);
        const bool failed = status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK;
        if (!outcome || (failed && PQresultStatus(outcome.handle) != PGRES_FATAL_ERROR)) outcome = std::move(next);
    }
    if (PQstatus(conn) != CONNECTION_OK) lease.broken = true;
    if (!outcome) {
        error = firstLine(PQerrorMessage(conn));
        return {};
    }
    const ExecStatusType status = PQresultStatus(outcome.handle);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        error = firstLine(PQresultErrorMessage(outcome.handle));
        return {};
    }
    return outcome;
}

bool ensureTableKnown(Lease& lease, std::string& error);

// A statement that fails because a connection from the idle list had gone (the server
// restarted) runs once more on a new connection; any other failure is the caller's.
Result run(Lease& lease, const char* sql, const std::vector<const std::string*>& params, std::string& error) {
    Result result = runOnce(lease, sql, params, error);
    if (result || !lease.broken || !lease.reused) return result;
    lease.reused = false;
    lease.pooled = connect(lease.uri, error);
    if (!lease.pooled) return {};
    lease.broken = false;
    if (!ensureTableKnown(lease, error)) return {};
    return runOnce(lease, sql, params, error);
}

// Whether the profile table exists, and when it does, that it has the profile's columns.
bool ensureTableKnown(Lease& lease, std::string& error) {
    if (lease.pooled->hasTable) return true;
    Result probe = runOnce(lease, kProbeTable, {}, error);
    if (!probe) return false;
    if (std::string(PQgetvalue(probe.handle, 0, 0)) != "t") return true;  // created by the first write
    if (!runOnce(lease, kProbeColumns, {}, error)) {
        error = "the table \"profile\" is not a profile: " + error;
        return false;
    }
    lease.pooled->hasTable = true;
    return true;
}

bool createTable(Lease& lease, std::string& error) {
    if (lease.pooled->hasTable) return true;
    // Two programs creating it at once: the loser's error is harmless once the table is there.
    if (!run(lease, kCreateSchema, {}, error) && lease.broken) return false;
    if (!ensureTableKnown(lease, error)) return false;
    if (!lease.pooled->hasTable) error = "cannot create the table \"profile\"";
    return lease.pooled->hasTable;
}

}  // namespace

LeaseHandle open(const std::string& uri, std::string& error) {
    Pool& pool = poolFor(uri);
    LeaseHandle lease;
    {
        std::unique_lock lock(pool.mutex);
        const bool free = pool.freed.wait_for(lock, std::chrono::milliseconds(kPoolWaitMs), [&pool] {
            return !pool.idle.empty() || pool.open < kPoolSize;
        });
        if (!free) {
            error = "all connections to the profile database are busy";
            return {};
        }
        lease.reset(new Lease{&pool, uri, nullptr, false, false});
        if (!pool.idle.empty()) {
            lease->pooled = std::move(pool.idle.back());
            pool.idle.pop_back();
            lease->reused = true;
        } else {
            ++pool.open;  // counted now, so the place is held while the connection is made
        }
    }
    if (!lease->pooled) lease->pooled = connect(uri, error);
    if (!lease->pooled) return {};  // the return gives the place back
    if (!ensureTableKnown(*lease, error)) {
        if (!lease->broken || !lease->reused) return {};
        // A stale idle connection: one more try on a new one.
        lease->reused = false;
        lease->broken = false;
        lease->pooled = connect(uri, error);
        if (!lease->pooled || !ensureTableKnown(*lease, error)) return {};
    }
    return lease;
}

std::optional<bool> hasApplication(Lease& lease, const std::string& app, std::string& error) {
    if (!lease.pooled->hasTable) return false;
    Result result = run(lease, "SELECT 1 FROM profile WHERE app = $1 LIMIT 1", {&app}, error);
    if (!result) return std::nullopt;
    return PQntuples(result.handle) > 0;
}

std::optional<std::vector<std::string>> applications(Lease& lease, std::string& error) {
    std::vector<std::string> names;
    if (!lease.pooled->hasTable) return names;
    Result result = run(lease, "SELECT app FROM profile GROUP BY app ORDER BY min(id)", {}, error);
    if (!result) return std::nullopt;
    for (int row = 0; row < PQntuples(result.handle); ++row) names.push_back(result.text(row, 0));
    return names;
}

std::optional<std::optional<std::string>> queryString(Lease& lease, const std::string& app,
                                                      const std::string& key, std::string& error) {
    if (!lease.pooled->hasTable) return std::optional<std::string>();
    Result result = run(lease, "SELECT value FROM profile WHERE app = $1 AND key = $2", {&app, &key}, error);
    if (!result) return std::nullopt;
    if (PQntuples(result.handle) == 0) return std::optional<std::string>();
    return std::optional<std::string>(result.text(0, 0));
}

std::optional<std::vector<std::pair<std::string, std::string>>> applicationValues(Lease& lease, const std::string& app,
                                                                                  std::string& error) {
    std::vector<std::pair<std::string, std::string>> values;
    if (!lease.pooled->hasTable) return values;
    Result result = run(lease, "SELECT key, value FROM profile WHERE app = $1 ORDER BY id", {&app}, error);
    if (!result) return std::nullopt;
    for (int row = 0; row < PQntuples(result.handle); ++row)
        values.emplace_back(result.text(row, 0), result.text(row, 1));
    return values;
}

std::optional<std::vector<std::array<std::string, 3>>> rows(Lease& lease, std::string& error) {
    std::vector<std::array<std::string, 3>> all;
    if (!lease.pooled->hasTable) return all;
    Result result = run(lease, "SELECT app, key, value FROM profile ORDER BY id", {}, error);
    if (!result) return std::nullopt;
    for (int row = 0; row < PQntuples(result.handle); ++row)
        all.push_back({result.text(row, 0), result.text(row, 1), result.text(row, 2)});
    return all;
}

bool writeString(Lease& lease, const std::string& app, const std::string& key,
                 const std::optional<std::string>& value, std::string& error) {
    if (!value) {
        if (!lease.pooled->hasTable) return true;
        return static_cast<bool>(run(lease, "DELETE FROM profile WHERE app = $1 AND key = $2", {&app, &key}, error));
    }
    if (!createTable(lease, error)) return false;
    // The upsert keeps the row and its id, and so the application's place in the order.
    return static_cast<bool>(run(lease,
                                 "INSERT INTO profile (app, key, value) VALUES ($1, $2, $3) "
                                 "ON CONFLICT (app, key) DO UPDATE SET value = excluded.value",
                                 {&app, &key, &*value}, error));
}

std::optional<bool> replaceString(Lease& lease, const std::string& app, const std::string& key,
                                  const std::string& expected, const std::string& replacement, std::string& error) {
    if (!lease.pooled->hasTable) return false;
    Result result = run(lease, "UPDATE profile SET value = $3 WHERE app = $1 AND key = $2 AND value = $4",
                        {&app, &key, &replacement, &expected}, error);
    if (!result) return std::nullopt;
    return std::string(PQcmdTuples(result.handle)) == "1";
}

bool deleteApplication(Lease& lease, const std::string& app, std::string& error) {
    if (!lease.pooled->hasTable) return true;
    return static_cast<bool>(run(lease, "DELETE FROM profile WHERE app = $1", {&app}, error));
}

bool beginLocked(Lease& lease, std::string& error) {
    if (!createTable(lease, error) || !run(lease, "BEGIN", {}, error)) return false;
    // Inside the transaction a statement must never be retried on a new connection: it would
    // run outside it.
    lease.reused = false;
    // SHARE ROW EXCLUSIVE conflicts with itself and with every writer's ROW EXCLUSIVE, while
    // plain reads go on.
    if (run(lease, "LOCK TABLE profile IN SHARE ROW EXCLUSIVE MODE", {}, error)) return true;
    std::string ignored;
    endTransaction(lease, false, ignored);
    return false;
}

bool endTransaction(Lease& lease, bool commit, std::string& error) {
    if (run(lease, commit ? "COMMIT" : "ROLLBACK", {}, error)) return true;
    lease.broken = true;
    return false;
}

std::optional<std::uint32_t> nextCount(Lease& lease, const std::string& app, const std::string& key,
                                       std::uint32_t step, std::string& error) {
    const std::string stepText = std::to_string(step);
    if (!createTable(lease, error)) return std::nullopt;
    // One statement, so two daemons on one database never get the same number. The stored
    // text is read like strtol reads it (leading blanks, a sign, digits), taken as 32 bits
    // without sign, counted up with wrap-around and stored as signed decimal text again.
    Result result = run(lease,
                        "INSERT INTO profile AS p (app, key, value) VALUES ($1, $2, $3) "
                        "ON CONFLICT (app, key) DO UPDATE SET value = (SELECT "
                        "(CASE WHEN u >= 2147483648 THEN u - 4294967296 ELSE u END)::text FROM (SELECT "
                        "(((coalesce(substring(p.value from '^[ \\t\\n\\r\\f\\v]*([-+]?[0-9]{1,18})')::bigint, 0) "
                        "% 4294967296) + 4294967296 + $4::bigint) % 4294967296) AS u) AS n) "
                        "RETURNING value",
                        {&app, &key, &stepText, &stepText}, error);
    if (!result) return std::nullopt;
    if (PQntuples(result.handle) != 1) {
        error = "the counter update returned no value";
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(std::strtol(PQgetvalue(result.handle, 0, 0), nullptr, 10));
}

std::optional<std::int64_t> addCount(Lease& lease, const std::string& app, const std::string& key,
                                     std::int64_t delta, std::string& error) {
    const std::string deltaText = std::to_string(delta);
    if (!createTable(lease, error)) return std::nullopt;
    // One statement: concurrent changes from any node add up, none is lost. The stored text
    // is read as strtoll reads it; a number below 0 is stored as 0.
    Result result = run(lease,
                        "INSERT INTO profile AS p (app, key, value) VALUES ($1, $2, greatest($3::bigint, 0)::text) "
                        "ON CONFLICT (app, key) DO UPDATE SET value = greatest("
                        "coalesce(substring(p.value from '^[ \\t\\n\\r\\f\\v]*([-+]?[0-9]{1,18})')::bigint, 0) "
                        "+ $3::bigint, 0)::text RETURNING value",
                        {&app, &key, &deltaText}, error);
    if (!result) return std::nullopt;
    if (PQntuples(result.handle) != 1) {
        error = "the counter update returned no value";
        return std::nullopt;
    }
    return std::strtoll(PQgetvalue(result.handle, 0, 0), nullptr, 10);
}

std::optional<TextRows> execute(Lease& lease, const char* sql, const std::vector<std::string>& params,
                                std::string& error) {
    std::vector<const std::string*> pointers;
    pointers.reserve(params.size());
    for (const std::string& param : params) pointers.push_back(&param);
    Result result = run(lease, sql, pointers, error);
    if (!result) return std::nullopt;
    TextRows rows;
    const int columns = PQnfields(result.handle);
    for (int row = 0; row < PQntuples(result.handle); ++row) {
        std::vector<std::string> values;
        values.reserve(static_cast<std::size_t>(columns));
        for (int column = 0; column < columns; ++column) values.push_back(result.text(row, column));
        rows.push_back(std::move(values));
    }
    return rows;
}

bool begin(Lease& lease, std::string& error) {
    if (!run(lease, "BEGIN", {}, error)) return false;
    lease.reused = false;  // see beginLocked
    return true;
}

}  // namespace platform::postgres
