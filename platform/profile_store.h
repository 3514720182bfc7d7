// The profile file: applications holding keys with text values, kept in SQLite, or, for a
// "postgresql://" or "postgres://" connection URI, in a PostgreSQL database that several
// servers share.
//
// Every program opens the profile, touches a few keys and closes it again, so the daemon,
// the editor and the password tool can meet in the same file at once. Each write is its
// own transaction; a busy timeout makes concurrent writers wait for each other instead
// of failing. A PostgreSQL profile borrows a connection of a small per-process pool for
// the time it is open.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// A value is read into a 4096-byte buffer by every program: at most 4095 bytes take effect.
inline constexpr std::size_t kProfileValueBuffer = 4096;
inline constexpr std::size_t kProfileValueMax = kProfileValueBuffer - 1;

struct ProfileFile;  // opaque: one open database connection

struct ProfileCloser {
    void operator()(ProfileFile* profile) const;
};
using Profile = std::unique_ptr<ProfileFile, ProfileCloser>;

// A path that does not exist yields an empty profile whose file is made by the first write
// (never in a directory of programs, see placeRefusal); one in a directory that does not
// exist yields an empty handle. A file that is not a profile database, or one that cannot be opened, yields an
// empty handle, and the file is left exactly as it was.
// A PostgreSQL URI opens as nothing when the server cannot be reached in time, or when its
// table "profile" lacks the profile's columns. Either way `failure` (when given) says why
// nothing opened ("file is not a database", "connection refused"...).
Profile openProfile(const std::string& path, std::string* failure = nullptr);

// Makes the (empty) profile file at `path` now, as the first write would; true when it is
// there afterwards. For a database URI: true when the database opens.
bool createProfileFile(const std::string& path, std::string* failure = nullptr);

// True for a profile path that names a PostgreSQL database rather than a file.
bool isSharedProfile(const std::string& path);

// The path as it may be shown: a password in a database URI is replaced by "***".
std::string profileDisplayName(const std::string& path);

// Whether a call on this open profile failed (the database went away, a statement was
// refused, a damaged page of the file was met), and the reason of the first failure. Calls report a failure as "absent" or
// false, like the file's own errors; this tells the two apart.
bool profileFailed(const ProfileFile& profile);
std::string profileFailure(const ProfileFile& profile);

// True while the application holds at least one key.
bool profileHasApplication(ProfileFile& profile, const std::string& app);

// Every application name in the profile's own order: the order of each one's first row.
std::vector<std::string> profileApplications(ProfileFile& profile);

// The value cut to kProfileValueMax bytes, or nothing when the key is absent.
std::optional<std::string> profileQueryString(ProfileFile& profile, const std::string& app,
                                              const std::string& key);

// Every key of the application with its value (cut like profileQueryString), in the order
// the keys were first written; nothing when the profile could not be read.
std::optional<std::vector<std::pair<std::string, std::string>>> profileApplicationValues(ProfileFile& profile,
                                                                                         const std::string& app);

// The same with every value whole, as stored: what a program compares before it writes.
std::optional<std::vector<std::pair<std::string, std::string>>> profileStoredValues(ProfileFile& profile,
                                                                                    const std::string& app);

// Runs `work` in one transaction that holds the profile's write lock from its start, so
// what `work` reads no other program (on this machine or, for a database, on any node)
// changes before its writes land, and those land together or not at all. `work` returns
// true to commit, false to roll back. False when the transaction could not be taken or
// committed, or `work` failed; profileFailure then says why.
bool profileTransaction(ProfileFile& profile, const std::function<bool()>& work);

// Every row (application, key, value) in the order rows were first written, values whole
// and uncut: for copying a profile byte for byte. Nothing when it could not be read.
using ProfileRow = std::array<std::string, 3>;
std::optional<std::vector<ProfileRow>> profileRows(ProfileFile& profile);

// The decimal number at the start of the value; `fallback` when the key is absent.
long profileQueryInt(ProfileFile& profile, const std::string& app, const std::string& key,
                     long fallback);

// Writes one value, creating the application when needed. Nothing (std::nullopt) deletes
// the key; an application whose last key goes no longer exists.
bool profileWriteString(ProfileFile& profile, const std::string& app, const std::string& key,
                        const std::optional<std::string>& value);

// Sets the key to `replacement` only while it holds `expected`, in one statement, so of two
// programs replacing the same value only one succeeds: true when it was set, false when the
// key held another value or none; nothing when the store failed.
std::optional<bool> profileReplaceString(ProfileFile& profile, const std::string& app, const std::string& key,
                                         const std::string& expected, const std::string& replacement);

// Removes the application with all its keys.
bool profileDeleteApplication(ProfileFile& profile, const std::string& app);

// Counts the key's number up by `step` in a single statement and returns the new number:
// read like profileQueryInt (absent = 0), taken as 32 bits without sign, wrapping, stored as
// signed decimal text. Concurrent callers, in one process or many, never get overlapping
// steps: each one owns the numbers from the old number + 1 to the one returned.
std::optional<std::uint32_t> profileNextCount(ProfileFile& profile, const std::string& app, const std::string& key,
                                              std::uint32_t step = 1);

// Adds `delta` (which may be negative) to the key's decimal number in a single statement and
// returns the new number: read like profileQueryInt (absent = 0), never below 0, stored as
// decimal text. For counters that several programs change at once: no change is lost.
std::optional<std::int64_t> profileAddCount(ProfileFile& profile, const std::string& app, const std::string& key,
                                            std::int64_t delta);

}  // namespace platform
