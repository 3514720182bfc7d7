// The profile store: SQLite files here, PostgreSQL databases in profile_postgres.cpp.
#include "platform/profile_store.h"

#include "platform/files.h"
#include "platform/profile_postgres.h"
#include "platform/private_files.h"
#include "platform/program_dir.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

constexpr int kBusyTimeoutMs = 10000;

constexpr const char* kCreateSchema =
    "CREATE TABLE IF NOT EXISTS profile (app TEXT NOT NULL, key TEXT NOT NULL, "
    "value TEXT NOT NULL, PRIMARY KEY (app, key))";

// A statement that finalises itself, so no early return can leak one.
struct Statement {
    sqlite3_stmt* handle = nullptr;
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &handle, nullptr); }
    ~Statement() { sqlite3_finalize(handle); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return handle != nullptr; }
    void bind(int index, const std::string& text) {
        if (handle) sqlite3_bind_text(handle, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    int step() { return sqlite3_step(handle); }
    std::string column(int index) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(handle, index));
        return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(handle, index)))
                    : std::string();
    }
};

}  // namespace

struct ProfileFile {
    sqlite3* db = nullptr;
    bool hasTable = false;  // created with the first write, so reading never creates a file
    std::string missingPath;  // a file still to be made by the first write; db is null till then
    postgres::LeaseHandle shared;  // set for a PostgreSQL profile, which uses no file
    std::string failure;           // the first failed call's reason; empty while none failed

    ~ProfileFile() { sqlite3_close_v2(db); }

    // Records a failure of a PostgreSQL call; the first reason is the one kept.
    void fail(const std::string& reason) {
        if (failure.empty()) failure = reason.empty() ? std::string("profile database error") : reason;
    }

    bool ensureTable() {
        if (hasTable) return true;
        if (!db && !createFile()) return false;
        hasTable = sqlite3_exec(db, kCreateSchema, nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!hasTable) failFile();
        return hasTable;
    }

    // The file of a profile that did not exist when it was opened. The profile holds password
    // hashes: it is made private before SQLite opens it, and SQLite gives its journal and WAL
    // files the database file's mode.
    bool createFile() {
        if (const std::string refusal = placeRefusal(missingPath); !refusal.empty()) {
            fail(refusal);
            return false;
        }
        if (!createPrivateFile(missingPath)) {
            fail("cannot create " + missingPath + ": " + std::strerror(errno));
            return false;
        }
        if (sqlite3_open_v2(missingPath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            fail(db ? sqlite3_errmsg(db) : "out of memory");
            return false;
        }
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        return true;
    }

    // Records SQLite's reason for the last failed call on the file (a damaged or foreign
    // file, a full disk), so a read that found nothing is told apart from a file that could
    // not be read.
    void failFile() { fail(sqlite3_errmsg(db)); }

    // Whether a statement ran to its end (true) or stopped on an error (recorded).
    bool finished(int step) {
        if (step == SQLITE_DONE) return true;
        failFile();
        return false;
    }
    // A statement's first step: a row, the end, or an error (recorded).
    int firstStep(Statement& statement) {
        if (!statement) {
            failFile();
            return SQLITE_ERROR;
        }
        const int step = statement.step();
        if (step != SQLITE_ROW && step != SQLITE_DONE) failFile();
        return step;
    }
};

void ProfileCloser::operator()(ProfileFile* profile) const { delete profile; }

namespace {

std::string cut(std::string value) {
    if (value.size() > kProfileValueMax) value.resize(kProfileValueMax);
    return value;
}

Profile openShared(const std::string& uri, std::string* failure) {
    std::string error;
    auto lease = postgres::open(uri, error);
    if (!lease) {
        if (failure) *failure = error;
        return {};
    }
    auto file = std::make_unique<ProfileFile>();
    file->shared = std::move(lease);
    return Profile(file.release());
}

}  // namespace

bool isSharedProfile(const std::string& path) { return postgres::isUri(path); }

std::string profileDisplayName(const std::string& path) {
    if (!postgres::isUri(path)) return path;
    // scheme://user:password@host...: the password runs from the first ":" behind the
    // scheme to the last "@" of the authority.
    const std::size_t start = path.find("://") + 3;
    const std::size_t authorityEnd = path.find_first_of("/?", start);
    const std::string authority = path.substr(start, authorityEnd - start);
    std::string shown = path;
    const std::size_t at = authority.rfind('@');
    const std::size_t colon = authority.find(':');
    if (at != std::string::npos && colon != std::string::npos && colon < at)
        shown.replace(start + colon + 1, at - colon - 1, "***");
    // ...or a "password=" parameter behind the "?".
    const std::size_t query = shown.find('?');
    for (std::size_t at = query; at != std::string::npos && at < shown.size(); at = shown.find('&', at + 1)) {
        if (shown.compare(at + 1, 9, "password=") != 0) continue;
        const std::size_t valueStart = at + 10;
        const std::size_t valueEnd = shown.find('&', valueStart);
        shown.replace(valueStart, (valueEnd == std::string::npos ? shown.size() : valueEnd) - valueStart, "***");
    }
    return shown;
}

bool profileFailed(const ProfileFile& profile) { return !profile.failure.empty(); }

std::string profileFailure(const ProfileFile& profile) { return profile.failure; }

Profile openProfile(const std::string& path, std::string* failure) {
    if (path.empty()) return {};
    if (postgres::isUri(path)) return openShared(path, failure);
    auto file = std::make_unique<ProfileFile>();
    // The reason SQLite gives ("file is not a database", "database disk image is
    // malformed"...) is what an administrator needs to repair the file.
    const auto refuse = [&](const std::string& reason) {
        if (failure) *failure = reason;
        return Profile();
    };
    if (!fileExists(path)) {
        // A profile that is only read is never made: a mistyped path leaves nothing behind.
        // The first write makes it; a directory that does not exist fails now, not then.
        if (!directoryExists(parentDirectory(path))) return refuse(std::string("no such directory: ") + parentDirectory(path));
        file->missingPath = path;
        return Profile(file.release());
    }
    if (sqlite3_open_v2(path.c_str(), &file->db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        return refuse(file->db ? sqlite3_errmsg(file->db) : "out of memory");
    sqlite3_busy_timeout(file->db, kBusyTimeoutMs);
    // Reading the schema is what tells a database from any other file; it writes nothing.
    Statement probe(file->db, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='profile'");
    if (!probe || probe.step() != SQLITE_ROW) return refuse(sqlite3_errmsg(file->db));
    file->hasTable = sqlite3_column_int(probe.handle, 0) == 1;
    if (!file->hasTable) {
        Statement others(file->db, "SELECT count(*) FROM sqlite_master");
        if (!others || others.step() != SQLITE_ROW) return refuse(sqlite3_errmsg(file->db));
        // Another program's database is not ours to add tables to.
        if (sqlite3_column_int(others.handle, 0) != 0) return refuse("a database without a profile table");
    }
    return Profile(file.release());
}

bool createProfileFile(const std::string& path, std::string* failure) {
    Profile profile = openProfile(path, failure);
    if (!profile) return false;
    if (profile->shared || profile->ensureTable()) return true;
    if (failure) *failure = profile->failure;
    return false;
}

bool profileHasApplication(ProfileFile& profile, const std::string& app) {
    if (profile.shared) {
        std::string error;
        const auto found = postgres::hasApplication(*profile.shared, app, error);
        if (!found) profile.fail(error);
        return found.value_or(false);
    }
    if (!profile.hasTable) return false;
    Statement query(profile.db, "SELECT 1 FROM profile WHERE app = ?1 LIMIT 1");
    query.bind(1, app);
    return profile.firstStep(query) == SQLITE_ROW;
}

std::vector<std::string> profileApplications(ProfileFile& profile) {
    std::vector<std::string> names;
    if (profile.shared) {
        std::string error;
        auto found = postgres::applications(*profile.shared, error);
        if (!found) profile.fail(error);
        return found.value_or(names);
    }
    if (!profile.hasTable) return names;
    Statement query(profile.db, "SELECT app FROM profile GROUP BY app ORDER BY min(rowid)");
    int step = profile.firstStep(query);
    for (; step == SQLITE_ROW; step = query.step()) names.push_back(query.column(0));
    profile.finished(step);
    return names;
}

std::optional<std::string> profileQueryString(ProfileFile& profile, const std::string& app,
                                              const std::string& key) {
    if (profile.shared) {
        std::string error;
        auto found = postgres::queryString(*profile.shared, app, key, error);
        if (!found) profile.fail(error);
        if (!found || !*found) return std::nullopt;
        return cut(std::move(**found));
    }
    if (!profile.hasTable) return std::nullopt;
    Statement query(profile.db, "SELECT value FROM profile WHERE app = ?1 AND key = ?2");
    query.bind(1, app);
    query.bind(2, key);
    if (profile.firstStep(query) != SQLITE_ROW) return std::nullopt;
    return cut(query.column(0));
}

std::optional<std::vector<std::pair<std::string, std::string>>> profileStoredValues(ProfileFile& profile,
                                                                                    const std::string& app) {
    std::vector<std::pair<std::string, std::string>> values;
    if (profile.shared) {
        std::string error;
        auto found = postgres::applicationValues(*profile.shared, app, error);
        if (!found) profile.fail(error);
        return found;
    }
    if (!profile.hasTable) return values;
    Statement query(profile.db, "SELECT key, value FROM profile WHERE app = ?1 ORDER BY rowid");
    query.bind(1, app);
    int step = profile.firstStep(query);
    for (; step == SQLITE_ROW; step = query.step()) values.emplace_back(query.column(0), query.column(1));
    if (!profile.finished(step)) return std::nullopt;
    return values;
}

std::optional<std::vector<std::pair<std::string, std::string>>> profileApplicationValues(ProfileFile& profile,
                                                                                         const std::string& app) {
    auto values = profileStoredValues(profile, app);
    if (values)
        for (auto& entry : *values) entry.second = cut(std::move(entry.second));
    return values;
}

bool profileTransaction(ProfileFile& profile, const std::function<bool()>& work) {
    if (profile.shared) {
        std::string error;
        if (!postgres::beginLocked(*profile.shared, error)) {
            profile.fail(error);
            return false;
        }
        const bool done = work() && !profileFailed(profile);
        if (postgres::endTransaction(*profile.shared, done, error)) return done;
        profile.fail(error);
        return false;
    }
    if (!profile.ensureTable()) return false;
    // IMMEDIATE takes the write lock now (waiting out the busy timeout), not at the first
    // write, so no other writer comes between the reads and the writes.
    if (sqlite3_exec(profile.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        profile.failFile();
        return false;
    }
    const bool done = work() && !profileFailed(profile);
    if (done && sqlite3_exec(profile.db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    if (done) profile.failFile();
    sqlite3_exec(profile.db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

std::optional<std::vector<ProfileRow>> profileRows(ProfileFile& profile) {
    std::vector<ProfileRow> rows;
    if (profile.shared) {
        std::string error;
        auto found = postgres::rows(*profile.shared, error);
        if (!found) profile.fail(error);
        return found;
    }
    if (!profile.hasTable) return rows;
    Statement query(profile.db, "SELECT app, key, value FROM profile ORDER BY rowid");
    int step = profile.firstStep(query);
    for (; step == SQLITE_ROW; step = query.step()) rows.push_back({query.column(0), query.column(1), query.column(2)});
    if (!profile.finished(step)) return std::nullopt;
    return rows;
}

long profileQueryInt(ProfileFile& profile, const std::string& app, const std::string& key,
                     long fallback) {
    const auto value = profileQueryString(profile, app, key);
    if (!value) return fallback;
    return std::strtol(value->c_str(), nullptr, 10);
}

bool profileWriteString(ProfileFile& profile, const std::string& app, const std::string& key,
                        const std::optional<std::string>& value) {
    if (profile.shared) {
        std::string error;
        const bool written = postgres::writeString(*profile.shared, app, key, value, error);
        if (!written) profile.fail(error);
        return written;
    }
    if (!value) {
        if (!profile.hasTable) return true;
        Statement remove(profile.db, "DELETE FROM profile WHERE app = ?1 AND key = ?2");
        remove.bind(1, app);
        remove.bind(2, key);
        return profile.finished(profile.firstStep(remove));
    }
    if (!profile.ensureTable()) return false;
    // An upsert keeps the row, and so the application's place in the listing order.
    Statement write(profile.db,
                    "INSERT INTO profile (app, key, value) VALUES (?1, ?2, ?3) "
                    "ON CONFLICT (app, key) DO UPDATE SET value = excluded.value");
    write.bind(1, app);
    write.bind(2, key);
    write.bind(3, *value);
    return profile.finished(profile.firstStep(write));
}

std::optional<bool> profileReplaceString(ProfileFile& profile, const std::string& app, const std::string& key,
                                         const std::string& expected, const std::string& replacement) {
    if (profile.shared) {
        std::string error;
        const auto replaced = postgres::replaceString(*profile.shared, app, key, expected, replacement, error);
        if (!replaced) profile.fail(error);
        return replaced;
    }
    if (!profile.hasTable) return false;
    Statement replace(profile.db, "UPDATE profile SET value = ?3 WHERE app = ?1 AND key = ?2 AND value = ?4");
    if (!replace) return std::nullopt;
    replace.bind(1, app);
    replace.bind(2, key);
    replace.bind(3, replacement);
    replace.bind(4, expected);
    if (replace.step() != SQLITE_DONE) return std::nullopt;
    return sqlite3_changes(profile.db) == 1;
}

bool profileDeleteApplication(ProfileFile& profile, const std::string& app) {
    if (profile.shared) {
        std::string error;
        const bool deleted = postgres::deleteApplication(*profile.shared, app, error);
        if (!deleted) profile.fail(error);
        return deleted;
    }
    if (!profile.hasTable) return true;
    Statement remove(profile.db, "DELETE FROM profile WHERE app = ?1");
    remove.bind(1, app);
    return profile.finished(profile.firstStep(remove));
}

std::optional<std::uint32_t> profileNextCount(ProfileFile& profile, const std::string& app, const std::string& key,
                                              std::uint32_t step) {
    if (profile.shared) {
        std::string error;
        const auto count = postgres::nextCount(*profile.shared, app, key, step, error);
        if (!count) profile.fail(error);
        return count;
    }
    if (!profile.ensureTable()) return std::nullopt;
    // The write lock is taken first (waiting out the busy timeout), so the read of the old
    // number and the write of the new one cannot be split by another writer, and the commit
    // cannot fail after the number was handed out.
    if (sqlite3_exec(profile.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return std::nullopt;
    std::optional<std::uint32_t> count;
    {
        // SQLite's CAST reads a leading number the way strtol does.
        Statement next(profile.db,
                       "INSERT INTO profile (app, key, value) VALUES (?1, ?2, CAST(?3 AS TEXT)) "
                       "ON CONFLICT (app, key) DO UPDATE SET value = (SELECT CAST(CASE WHEN u >= 2147483648 "
                       "THEN u - 4294967296 ELSE u END AS TEXT) FROM (SELECT ((CAST(profile.value AS INTEGER) "
                       "% 4294967296) + 4294967296 + ?3) % 4294967296 AS u)) RETURNING value");
        if (next) {
            next.bind(1, app);
            next.bind(2, key);
            sqlite3_bind_int64(next.handle, 3, step);
            if (next.step() == SQLITE_ROW) {
                const std::string value = next.column(0);
                if (next.step() == SQLITE_DONE)
                    count = static_cast<std::uint32_t>(std::strtol(value.c_str(), nullptr, 10));
            }
        }
    }
    if (!count || sqlite3_exec(profile.db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_exec(profile.db, "ROLLBACK", nullptr, nullptr, nullptr);
        return std::nullopt;
    }
    return count;
}

std::optional<std::int64_t> profileAddCount(ProfileFile& profile, const std::string& app, const std::string& key,
                                            std::int64_t delta) {
    if (profile.shared) {
        std::string error;
        const auto count = postgres::addCount(*profile.shared, app, key, delta, error);
        if (!count) profile.fail(error);
        return count;
    }
    if (!profile.ensureTable()) return std::nullopt;
    // One upsert: the read of the old number and the write of the new one are one step for
    // every other writer. A number that went below 0 (a file counted nowhere, removed) is 0.
    Statement add(profile.db,
                  "INSERT INTO profile (app, key, value) VALUES (?1, ?2, CAST(max(?3, 0) AS TEXT)) "
                  "ON CONFLICT (app, key) DO UPDATE SET value = CAST(max(CAST(profile.value AS INTEGER) + ?3, 0) "
                  "AS TEXT) RETURNING value");
    if (!add) {
        profile.failFile();
        return std::nullopt;
    }
    add.bind(1, app);
    add.bind(2, key);
    sqlite3_bind_int64(add.handle, 3, delta);
    if (add.step() != SQLITE_ROW) {
        profile.failFile();
        return std::nullopt;
    }
    const std::string value = add.column(0);
    if (!profile.finished(add.step())) return std::nullopt;
    return std::strtoll(value.c_str(), nullptr, 10);
}

}  // namespace platform
