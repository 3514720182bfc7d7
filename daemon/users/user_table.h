// The daemon's table of loaded users.
//
// A user's profile entry is read when a USER command first names the user and stays in the
// table while any connection holds a login count on it. A slot is a signed index into the
// table: -1 means no user, -2 (only from findUser) that the user's login limit is reached.
//
// findUser (except its profile read), releaseUser and freeUser run under the table's mutex. The
// accessors, checkPassword and the access checks read the caller's own slot without the
// lock: the caller holds a login count on it, so the entry is neither freed nor moved. The
// one text that changes in a loaded entry, the password hash, has a lock of its own.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

inline constexpr std::int32_t kNoUser = -1;
inline constexpr std::int32_t kLoginLimitReached = -2;

// The profile application name ("U" + name) fits a 20-byte buffer: longer names are taken
// as names without a profile entry.
inline constexpr std::size_t kMaxUserNameLength = 18;

// Slots are kept in blocks of this many.
inline constexpr std::size_t kSlotBlock = 8;

enum class PasswordKind : int {
    required = 0,  // a stored hash (or no user at all)
    none = 1,      // no "pass" key: USER alone logs in
    guest = 2,     // "pass" is the guest marker: any non-empty e-mail address
};

using DirList = std::vector<std::string>;

// The quota and rate limits of a user; 0 = none.
struct UserLimits {
    std::uint64_t quotaBytes = 0;     // qb
    std::uint64_t quotaFiles = 0;     // qf
    std::uint64_t uploadRate = 0;     // ulr, KiB/s
    std::uint64_t downloadRate = 0;   // dlr, KiB/s
    bool hasQuota() const { return quotaBytes != 0 || quotaFiles != 0; }
};

struct UserEntry {
    std::string name;                              // "anonymous" when the client said "ftp"
    // Absent: no password; else the hash text. Whether it is there never changes; the text
    // does when a classic hash is upgraded, so it is read and replaced under hashMutex.
    std::optional<std::string> password;
    mutable std::mutex hashMutex;
    bool guest = false;                            // "pass" was the guest marker (no text kept)
    std::optional<std::string> loginMessageFile;
    // Changed only under the table's mutex; atomic because the message macros read it without.
    std::atomic<std::uint32_t> loginCount {0};
    std::int32_t maxLogins = 0;                    // 0 = no limit; compared as unsigned
    DirList readDirs, noReadDirs, writeDirs, noWriteDirs, uploadDirs, noUploadDirs;
    std::string rootDir;                           // "/x/path" or empty (the whole machine)
    UserLimits limits;
};

// Eight slots with their in-use flags. Blocks are chained and never reallocated, so the
// entry of a slot that is in use stays where it is while the table grows and shrinks.
struct SlotBlock {
    std::array<std::unique_ptr<UserEntry>, kSlotBlock> entries;
    std::array<std::uint32_t, kSlotBlock> inUse {};
    std::unique_ptr<SlotBlock> next;
};

struct UserTable {
    std::mutex mutex;                   // guards everything below
    std::unique_ptr<SlotBlock> blocks;  // ceil(count / 8) blocks; none when count is 0
    std::uint32_t blockCount = 0;
    std::uint32_t count = 0;            // highest slot in use + 1; 0 when none
};

UserTable& userTable();

// The slot of the named user with one more login counted, or -1 (no such user) or -2
// (login limit reached, nothing changed). "ftp" stands for "anonymous". The profile is read
// outside the table's mutex. When it was read, `profileRead` (when given) receives "" or,
// when it could not be read (and -1 comes back), the reason; it stays empty (no value) when
// the user was in the table already.
std::int32_t findUser(const std::string& name, std::optional<std::string>* profileRead = nullptr);
// Reads the user's profile entry into the lowest free slot; -1 when there is none.
// Called with the table's mutex held (findUser itself reads without it).
std::int32_t loadUser(const std::string& name);
// One login of the user ends; the last one frees the entry. -1 is ignored.
void releaseUser(std::int32_t userIndex);
// Frees the entry and the slot. Called with the table's mutex held.
void freeUser(std::int32_t userIndex);

// A ":"-separated directory list of the profile as written (letter case is decided when a
// path is compared, by its drive), empty texts kept.
DirList splitDirList(const std::string& value);

// The loaded entry of a slot, or nullptr for -1 and for a slot not in use.
const UserEntry* userEntry(std::int32_t userIndex);

// A copy of the slot's stored hash text; nothing for -1, a guest and a user without one.
std::optional<std::string> userStoredHash(std::int32_t userIndex);
// Replaces the loaded hash text with `replacement` while it still is `expected`.
void replaceLoadedHash(std::int32_t userIndex, const std::string& expected, const std::string& replacement);

PasswordKind passwordKind(std::int32_t userIndex);                 // required for -1
std::string userName(std::int32_t userIndex);                      // "USER_UNKNOWN" for -1
std::string userRootDir(std::int32_t userIndex);                   // empty for -1
std::optional<std::string> userLoginMessage(std::int32_t userIndex);  // nothing for -1
std::uint32_t userMaxLogins(std::int32_t userIndex);               // 0 for -1
std::uint32_t userLoginCount(std::int32_t userIndex);              // 0 for -1
UserLimits userLimits(std::int32_t userIndex);                     // none for -1

// The slots the table's storage holds now: a multiple of 8 covering count.
std::uint32_t userTableCapacity();

}  // namespace velmora
