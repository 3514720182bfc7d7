// The profile file: applications holding keys with text values, kept in SQLite.
//
// Every program opens the file, touches a few keys and closes it again, so the daemon,
// the editor and the password tool can meet in the same file at once. Each write is its
// own transaction; a busy timeout makes concurrent writers wait for each other instead
// of failing.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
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

// A path that does not exist yields a new, empty profile file; one in a directory that does
// not exist yields an empty handle. A file that is not a profile database, or one that cannot be opened, yields an
// empty handle, and the file is left exactly as it was.
Profile openProfile(const std::string& path);

// True while the application holds at least one key.
bool profileHasApplication(ProfileFile& profile, const std::string& app);

// Every application name in the profile's own order: the order of each one's first row.
std::vector<std::string> profileApplications(ProfileFile& profile);

// The value cut to kProfileValueMax bytes, or nothing when the key is absent.
std::optional<std::string> profileQueryString(ProfileFile& profile, const std::string& app,
                                              const std::string& key);

// The decimal number at the start of the value; `fallback` when the key is absent.
long profileQueryInt(ProfileFile& profile, const std::string& app, const std::string& key,
                     long fallback);

// Writes one value, creating the application when needed. Nothing (std::nullopt) deletes
// the key; an application whose last key goes no longer exists.
bool profileWriteString(ProfileFile& profile, const std::string& app, const std::string& key,
                        const std::optional<std::string>& value);

// Removes the application with all its keys.
bool profileDeleteApplication(ProfileFile& profile, const std::string& app);

}  // namespace platform
