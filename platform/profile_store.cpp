// The profile file: applications holding keys with text values, kept in SQLite.
#include "platform/profile_store.h"

#include "platform/files.h"

#include <sqlite3.h>

#include <cstdlib>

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
        sqlite3_bind_text(handle, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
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

    ~ProfileFile() { sqlite3_close_v2(db); }

    bool ensureTable() {
        if (hasTable) return true;
        hasTable = sqlite3_exec(db, kCreateSchema, nullptr, nullptr, nullptr) == SQLITE_OK;
        return hasTable;
    }
};

void ProfileCloser::operator()(ProfileFile* profile) const { delete profile; }

Profile openProfile(const std::string& path) {
    if (path.empty()) return {};
    const bool existed = fileExists(path);
    auto file = std::make_unique<ProfileFile>();
    // SQLITE_OPEN_CREATE only takes effect at the first write, so a missing profile that
    // is only read leaves nothing behind.
    if (sqlite3_open_v2(path.c_str(), &file->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        return {};
    }
    sqlite3_busy_timeout(file->db, kBusyTimeoutMs);
    if (existed) {
        // Reading the schema is what tells a database from any other file; it writes nothing.
        Statement probe(file->db,
                        "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='profile'");
        if (!probe || probe.step() != SQLITE_ROW) return {};
        file->hasTable = sqlite3_column_int(probe.handle, 0) == 1;
        if (!file->hasTable) {
            Statement others(file->db, "SELECT count(*) FROM sqlite_master");
            if (!others || others.step() != SQLITE_ROW) return {};
            // Another program's database is not ours to add tables to.
            if (sqlite3_column_int(others.handle, 0) != 0) return {};
        }
    } else {
        // Opening in a directory that does not exist must fail now, not at the first write.
        if (!file->ensureTable()) return {};
    }
    return Profile(file.release());
}

bool profileHasApplication(ProfileFile& profile, const std::string& app) {
    if (!profile.hasTable) return false;
    Statement query(profile.db, "SELECT 1 FROM profile WHERE app = ?1 LIMIT 1");
    if (!query) return false;
    query.bind(1, app);
    return query.step() == SQLITE_ROW;
}

std::vector<std::string> profileApplications(ProfileFile& profile) {
    std::vector<std::string> names;
    if (!profile.hasTable) return names;
    Statement query(profile.db, "SELECT app FROM profile GROUP BY app ORDER BY min(rowid)");
    if (!query) return names;
    while (query.step() == SQLITE_ROW) names.push_back(query.column(0));
    return names;
}

std::optional<std::string> profileQueryString(ProfileFile& profile, const std::string& app,
                                              const std::string& key) {
    if (!profile.hasTable) return std::nullopt;
    Statement query(profile.db, "SELECT value FROM profile WHERE app = ?1 AND key = ?2");
    if (!query) return std::nullopt;
    query.bind(1, app);
    query.bind(2, key);
    if (query.step() != SQLITE_ROW) return std::nullopt;
    std::string value = query.column(0);
    if (value.size() > kProfileValueMax) value.resize(kProfileValueMax);
    return value;
}

long profileQueryInt(ProfileFile& profile, const std::string& app, const std::string& key,
                     long fallback) {
    const auto value = profileQueryString(profile, app, key);
    if (!value) return fallback;
    return std::strtol(value->c_str(), nullptr, 10);
}

bool profileWriteString(ProfileFile& profile, const std::string& app, const std::string& key,
                        const std::optional<std::string>& value) {
    if (!value) {
        if (!profile.hasTable) return true;
        Statement remove(profile.db, "DELETE FROM profile WHERE app = ?1 AND key = ?2");
        if (!remove) return false;
        remove.bind(1, app);
        remove.bind(2, key);
        return remove.step() == SQLITE_DONE;
    }
    if (!profile.ensureTable()) return false;
    // An upsert keeps the row, and so the application's place in the listing order.
    Statement write(profile.db,
                    "INSERT INTO profile (app, key, value) VALUES (?1, ?2, ?3) "
                    "ON CONFLICT (app, key) DO UPDATE SET value = excluded.value");
    if (!write) return false;
    write.bind(1, app);
    write.bind(2, key);
    write.bind(3, *value);
    return write.step() == SQLITE_DONE;
}

bool profileDeleteApplication(ProfileFile& profile, const std::string& app) {
    if (!profile.hasTable) return true;
    Statement remove(profile.db, "DELETE FROM profile WHERE app = ?1");
    if (!remove) return false;
    remove.bind(1, app);
    return remove.step() == SQLITE_DONE;
}

}  // namespace platform
