// Directory search by wildcard pattern, in batches of records.
#include "platform/find.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/clock.h"

namespace platform {

namespace {

// Directory entries are read in batches of this many bytes with one getdents64 call each
// (about 1,600 entries of a 20-character name).
constexpr std::size_t kDirectoryReadBytes = 64 * 1024;
// From the second day of 1980 on, every local time zone's offset is a whole number of minutes
// and changes only at whole minutes, so one conversion serves a whole minute.
constexpr std::int64_t kMinuteCacheFrom = 315'619'200;

// The local minute last converted: entries written close together (most of a big directory)
// share it, and each conversion saved is a time-zone lookup under the C library's lock.
struct MinuteCache {
    std::int64_t minute = INT64_MIN;
    FileTime start;
};

FileTime toFileTime(std::int64_t seconds) {
    const DateTime local = fromUnixTime(seconds);
    if (local.year < 1980) return {};
    return {static_cast<std::uint16_t>(local.year), static_cast<std::uint8_t>(local.month),
            static_cast<std::uint8_t>(local.day), static_cast<std::uint8_t>(local.hours),
            static_cast<std::uint8_t>(local.minutes), static_cast<std::uint8_t>(local.seconds)};
}

FileTime toFileTime(std::int64_t seconds, MinuteCache& cache) {
    if (seconds < kMinuteCacheFrom) return toFileTime(seconds);
    const std::int64_t minute = seconds / 60;
    if (minute != cache.minute) {
        const FileTime start = toFileTime(minute * 60);
        // A zone counted in leap seconds has no whole-minute offsets: no shortcut there.
        if (start.second != 0) return toFileTime(seconds);
        cache.minute = minute;
        cache.start = start;
    }
    FileTime time = cache.start;
    time.second = static_cast<std::uint8_t>(seconds - minute * 60);
    return time;
}

}  // namespace

struct FindSearch {
    int dirFd = -1;
    std::string pattern;
    FindDetail detail = FindDetail::full;
    std::optional<FindRecord> pending;  // matched, but did not fit into the last batch
    std::unique_ptr<char[]> entries = std::make_unique_for_overwrite<char[]>(kDirectoryReadBytes);
    std::size_t entryPos = 0;           // next unread entry in `entries`
    std::size_t entryEnd = 0;           // bytes the last read put there
    bool atEnd = false;
    MinuteCache minuteCache;
};

void FindSearchCloser::operator()(FindSearch* search) const {
    if (search->dirFd >= 0) ::close(search->dirFd);
    delete search;
}

namespace {

// Fills a record in place: its name keeps the storage it already has, so a search that
// reuses its records allocates nothing per entry.
void fillRecord(FindRecord& record, std::string_view name, const struct stat& info, MinuteCache* cache) {
    record.attributes = 0;
    record.size = 0;
    if (S_ISDIR(info.st_mode)) record.attributes |= kAttrDirectory;
    if (S_ISREG(info.st_mode)) {
        record.attributes |= kAttrArchive;
        record.size = static_cast<std::uint64_t>(info.st_size);
    }
    if (!name.empty() && name.front() == '.') record.attributes |= kAttrHidden;
    record.lastWrite = cache ? toFileTime(info.st_mtim.tv_sec, *cache) : toFileTime(info.st_mtim.tv_sec);
    record.modifiedSeconds = info.st_mtim.tv_sec;
    record.device = static_cast<std::uint64_t>(info.st_dev);
    record.inode = static_cast<std::uint64_t>(info.st_ino);
    record.name.assign(name);
    record.symbolicLink = false;
}

FindRecord toRecord(std::string_view name, const struct stat& info) {
    FindRecord record;
    fillRecord(record, name, info, nullptr);
    return record;
}

// Status of a directory entry: what a link points to, or the link itself when it dangles.
bool statEntry(int dirFd, const char* name, struct stat& info) {
    if (::fstatat(dirFd, name, &info, 0) == 0) return true;
    return ::fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool statPath(const std::string& hostPath, struct stat& info) {
    if (::stat(hostPath.c_str(), &info) == 0) return true;
    return ::lstat(hostPath.c_str(), &info) == 0;
}

int missingResult(const std::string& hostDir) {
    struct stat info {};
    if (::stat(hostDir.empty() ? "/" : hostDir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return kErrorPathNotFound;
    return kErrorNoMoreFiles;
}

int openDirError(int error) {
    return error == EACCES ? kErrorAccessDenied : kErrorPathNotFound;
}

// The record of a directory entry, relative to the directory's descriptor; with names and
// kinds only, no status call unless the directory does not say what the entry is (or it is a
// link, which may lead to a directory).
bool entryRecord(FindSearch& search, const char* name, unsigned char type, FindRecord& record) {
    if (search.detail == FindDetail::namesAndKinds && (type == DT_DIR || type == DT_REG)) {
        record.name.assign(name);
        record.size = 0;
        record.lastWrite = FileTime{};
        record.modifiedSeconds = 0;
        record.device = 0;
        record.inode = 0;
        record.symbolicLink = false;
        record.attributes = type == DT_DIR ? kAttrDirectory : kAttrArchive;
        if (name[0] == '.') record.attributes |= kAttrHidden;
        return true;
    }
    struct stat info {};
    bool link = type == DT_LNK;
    if (type == DT_UNKNOWN) {
        if (::fstatat(search.dirFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;  // vanished
        link = S_ISLNK(info.st_mode);
    }
    if ((type != DT_UNKNOWN || link) && !statEntry(search.dirFd, name, info)) return false;
    fillRecord(record, name, info, &search.minuteCache);
    record.symbolicLink = link;
    return true;
}

bool fits(std::size_t count, std::size_t used, const FindRecord& record, std::size_t bufferSize,
          std::size_t maxCount) {
    if (count == 0) return maxCount > 0;
    return count < maxCount && used + findRecordBytes(record.name.size()) <= bufferSize;
}

// The next raw directory entry, reading another batch when the last one is used up.
const dirent64* nextEntry(FindSearch& search) {
    if (search.entryPos >= search.entryEnd) {
        if (search.atEnd) return nullptr;
        ssize_t n;
        do {
            n = ::getdents64(search.dirFd, search.entries.get(), kDirectoryReadBytes);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            search.atEnd = true;  // the end, or a directory that cannot be read further
            return nullptr;
        }
        search.entryPos = 0;
        search.entryEnd = static_cast<std::size_t>(n);
    }
    const auto* entry = reinterpret_cast<const dirent64*>(search.entries.get() + search.entryPos);
    search.entryPos += entry->d_reclen;
    return entry;
}

// Fills `records` from the front, reusing the records (and their names' storage) already
// there, and cuts it to the number filled.
void fillBatch(FindSearch& search, std::vector<FindRecord>& records, std::size_t bufferSize, std::size_t maxCount) {
    std::size_t used = 0;
    std::size_t count = 0;
    auto slot = [&]() -> FindRecord& {
        if (count == records.size()) records.emplace_back();
        return records[count];
    };
    // The record in the next slot is taken into the batch, or kept for the next one.
    auto take = [&]() {
        FindRecord& record = records[count];
        if (!fits(count, used, record, bufferSize, maxCount)) {
            search.pending.emplace(std::move(record));
            return false;
        }
        used += findRecordBytes(record.name.size());
        ++count;
        return true;
    };
    bool more = true;
    if (search.pending) {
        std::swap(slot(), *search.pending);
        search.pending.reset();
        more = take();
    }
    while (more) {
        const dirent64* entry = nextEntry(search);
        if (!entry) break;
        if (!matchWildcard(search.pattern, entry->d_name)) continue;
        if (!entryRecord(search, entry->d_name, entry->d_type, slot())) continue;
        more = take();
    }
    records.resize(count);
}

}  // namespace

bool hasWildcard(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

// The greedy algorithm with one back-tracking point: a "*" first matches nothing, and on a
// mismatch the last "*" takes one more character. Earlier stars never need to be revisited, so
// the work is bounded by pattern length times name length.
bool matchWildcard(std::string_view pattern, std::string_view name) {
    std::size_t p = 0, n = 0;
    std::size_t starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

int findFirst(const std::string& hostPath, FindHandle& handle, std::vector<FindRecord>& records,
              std::size_t bufferSize, std::size_t maxCount, FindDetail detail) {
    handle.reset();
    const std::size_t slash = hostPath.rfind('/');
    if (slash == std::string::npos) return kErrorPathNotFound;
    const std::string hostDir = hostPath.substr(0, slash);
    std::string name = hostPath.substr(slash + 1);
    if (name.empty()) return kErrorFileNotFound;

    if (!hasWildcard(name)) {
        records.clear();
        struct stat info {};
        if (!statPath(hostPath, info)) return missingResult(hostDir);
        if (maxCount == 0) return 0;
        records.push_back(toRecord(name, info));
        return 0;
    }

    const int dirFd = ::open(hostDir.empty() ? "/" : hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        records.clear();
        return openDirError(errno);
    }
    FindHandle search(new FindSearch);
    search->dirFd = dirFd;
    search->pattern = std::move(name);
    search->detail = detail;
    fillBatch(*search, records, bufferSize, maxCount);
    if (records.empty()) return kErrorNoMoreFiles;
    handle = std::move(search);
    return 0;
}

int findNext(FindHandle& handle, std::vector<FindRecord>& records, std::size_t bufferSize, std::size_t maxCount) {
    if (!handle) {
        records.clear();
        return kErrorNoMoreFiles;
    }
    fillBatch(*handle, records, bufferSize, maxCount);
    return records.empty() ? kErrorNoMoreFiles : 0;
}

void findClose(FindHandle& handle) { handle.reset(); }

int queryPathInfo(const std::string& hostPath, FindRecord& info) {
    struct stat status {};
    if (!statPath(hostPath.empty() ? "/" : hostPath, status))
        return errno == ENOTDIR ? kErrorPathNotFound : kErrorFileNotFound;
    const std::size_t slash = hostPath.rfind('/');
    info = toRecord(slash == std::string::npos ? hostPath : hostPath.substr(slash + 1), status);
    return 0;
}

std::optional<DirectoryIdentity> directoryIdentity(const std::string& hostPath) {
    struct stat info {};
    if (::stat(hostPath.empty() ? "/" : hostPath.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    return DirectoryIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace platform
