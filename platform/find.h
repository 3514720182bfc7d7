// Directory search in the manner of the daemon's home platform: the entries of a directory
// whose names match the last component of a host path ("/srv/ftp/pub/*.txt"). Callers map
// platform paths onto host paths first (the daemon confines them to the user's root there).
//
// The last component may hold the wildcards "*" (any run of characters) and "?" (exactly one
// character); names compare case-sensitively and dot-files match like any other name. A last
// component without wildcards is an exact lookup of that one name. Symbolic links are reported
// as what they point to; a dangling link as what it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Result codes of the searches and the file operations.
inline constexpr int kErrorFileNotFound = 2;
inline constexpr int kErrorPathNotFound = 3;
inline constexpr int kErrorAccessDenied = 5;
inline constexpr int kErrorNoMoreFiles = 18;
inline constexpr int kErrorFileExists = 80;
// Something of that name is there but cannot be used as asked (a directory where a file was
// meant, a device, a file the host does not let the daemon read).
inline constexpr int kErrorNotPlainFile = 1000;

// Attribute bits of a record.
inline constexpr std::uint32_t kAttrHidden = 0x02;     // the name begins with "."
inline constexpr std::uint32_t kAttrSystem = 0x04;     // never set here
inline constexpr std::uint32_t kAttrDirectory = 0x10;
inline constexpr std::uint32_t kAttrArchive = 0x20;    // a regular file

// Bytes a record takes in the search buffer: the fixed part of the home platform's standard
// find record, then the name and its terminator.
inline constexpr std::size_t kFindRecordHead = 29;
inline std::size_t findRecordBytes(std::size_t nameLength) { return kFindRecordHead + nameLength + 1; }

// A last-write time in local time. Times before 1980 read as 1 January 1980 00:00:00.
struct FileTime {
    std::uint16_t year = 1980;
    std::uint8_t month = 1;
    std::uint8_t day = 1;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
};

struct FindRecord {
    std::string name;              // last path component only
    std::uint64_t size = 0;        // bytes; 0 for directories
    std::uint32_t attributes = 0;
    FileTime lastWrite;
    bool symbolicLink = false;     // the entry is a link; the rest describes what it points to
    // Of a link in a confined search: the host path it leads to; empty when it leads nowhere
    // beneath the root, and the rest then describes the link itself.
    std::string linkTarget;
    std::int64_t modifiedSeconds = 0;  // the last write in seconds since 1970 (UTC), unclamped
    std::uint64_t device = 0;      // with the inode: the identity of the file (not of a link)
    std::uint64_t inode = 0;
};

// How much a search reports. `namesAndKinds` leaves size and time at their defaults and takes
// the kind of an entry from the directory itself where the file system records it, so a
// listing of names only costs no status call per entry.
enum class FindDetail { full, namesAndKinds };

struct FindSearch;
struct FindSearchCloser {
    void operator()(FindSearch* search) const;
};
// An open search; empty means none (the next search reports no more files, closing does nothing).
using FindHandle = std::unique_ptr<FindSearch, FindSearchCloser>;

// Starts a search of `hostPath` and fills `records` (cleared first) with as many matches
// as fit into `bufferSize` bytes, at most `maxCount`. Returns 0 with at least one record, or
// an error: kErrorNoMoreFiles when nothing matches, kErrorPathNotFound when the directory
// part does not exist, kErrorFileNotFound for a path without a name. On success the handle
// holds the search when more matches may follow.
int findFirst(const std::string& hostPath, FindHandle& handle, std::vector<FindRecord>& records,
              std::size_t bufferSize, std::size_t maxCount, FindDetail detail = FindDetail::full);
struct BeneathPath;
// A search of the directory `dir`, opened beneath its root (links on the way followed while
// they stay beneath it), for the names that match `pattern`; `dirHost` receives where the
// directory lies. A link among the matches is reported as what it leads to only while that
// stays beneath the root (see FindRecord::linkTarget), and uploads not yet committed are left
// out. Results as findFirst.
int findBeneath(const BeneathPath& dir, const std::string& pattern, std::string& dirHost, FindHandle& handle,
                std::vector<FindRecord>& records, std::size_t bufferSize, std::size_t maxCount,
                FindDetail detail = FindDetail::full);
// The next batch of the same search; kErrorNoMoreFiles at its end or for an empty handle.
int findNext(FindHandle& handle, std::vector<FindRecord>& records, std::size_t bufferSize, std::size_t maxCount);
void findClose(FindHandle& handle);

// Status of one path (what a link points to) as a search would report it; the record's name is
// the last component of the path. 0, kErrorFileNotFound or kErrorPathNotFound.
int queryPathInfo(const std::string& hostPath, FindRecord& info);

// True when `name` matches `pattern` ("*" and "?"). Takes time proportional to the product of
// the lengths at worst, never more.
bool matchWildcard(std::string_view pattern, std::string_view name);
bool hasWildcard(std::string_view text);

// The identity (device and inode) of the directory a host path names, so that a walk can
// tell a directory it is already inside of; nothing when the path is no directory.
struct DirectoryIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const DirectoryIdentity&) const = default;
};
std::optional<DirectoryIdentity> directoryIdentity(const std::string& hostPath);
// The same for an opened directory.
std::optional<DirectoryIdentity> openedDirectoryIdentity(int fd);

}  // namespace platform
