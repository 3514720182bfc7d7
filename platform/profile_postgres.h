// The PostgreSQL back end of the profile store, used by profile_store.cpp only: a pool of
// libpq connections per connection URI, lent to one open profile at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::postgres {

// One pooled connection lent to an open profile; it goes back to its pool when the profile
// closes, or is dropped when it broke.
struct Lease;
struct LeaseReturn {
    void operator()(Lease* lease) const;
};
using LeaseHandle = std::unique_ptr<Lease, LeaseReturn>;

// True for a "postgresql://" or "postgres://" connection URI.
bool isUri(const std::string& path);

// A connection of the URI's pool, checked for a usable profile table; empty with `error`
// set when the server cannot be reached in time or the table is not a profile.
LeaseHandle open(const std::string& uri, std::string& error);

// Each of these reports failure (nothing, false) with the reason in `error`.
std::optional<bool> hasApplication(Lease& lease, const std::string& app, std::string& error);
std::optional<std::vector<std::string>> applications(Lease& lease, std::string& error);
// The value as stored, or an empty optional inside when the key is absent.
std::optional<std::optional<std::string>> queryString(Lease& lease, const std::string& app,
                                                      const std::string& key, std::string& error);
std::optional<std::vector<std::pair<std::string, std::string>>> applicationValues(Lease& lease, const std::string& app,
                                                                                  std::string& error);
std::optional<std::vector<std::array<std::string, 3>>> rows(Lease& lease, std::string& error);
bool writeString(Lease& lease, const std::string& app, const std::string& key,
                 const std::optional<std::string>& value, std::string& error);
// True when the key held `expected` and now holds `replacement`; false when it held another value.
std::optional<bool> replaceString(Lease& lease, const std::string& app, const std::string& key,
                                  const std::string& expected, const std::string& replacement, std::string& error);
bool deleteApplication(Lease& lease, const std::string& app, std::string& error);
// A transaction that holds the table's write lock from its start (creating the table first),
// so no other writer on any node comes between its reads and its writes; and its end, a
// commit or a rollback. A connection that could not end it is dropped, never pooled.
bool beginLocked(Lease& lease, std::string& error);
bool endTransaction(Lease& lease, bool commit, std::string& error);
std::optional<std::uint32_t> nextCount(Lease& lease, const std::string& app, const std::string& key,
                                       std::uint32_t step, std::string& error);

std::optional<std::int64_t> addCount(Lease& lease, const std::string& app, const std::string& key,
                                     std::int64_t delta, std::string& error);

// For the daemon's own tables beside the profile (farm_store.cpp): one parameterised
// statement and its rows as text (a NULL as empty text); nothing when it failed.
using TextRows = std::vector<std::vector<std::string>>;
std::optional<TextRows> execute(Lease& lease, const char* sql, const std::vector<std::string>& params,
                                std::string& error);
// A plain transaction (no table lock); ended with endTransaction.
bool begin(Lease& lease, std::string& error);

}  // namespace platform::postgres
