// Directory search by wildcard pattern, in batches of records.
#include "platform/find.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/clock.h"

namespace platform {

struct FindSearch {
    DIR* dir = nullptr;
    std::string pattern;
    FindDetail detail = FindDetail::full;
    std::optional<FindRecord> pending;  // matched, but did not fit into the last batch
};

void FindSearchCloser::operator()(FindSearch* search) const {
    if (search->dir) ::closedir(search->dir);
    delete search;
}

namespace {

FileTime toFileTime(std::int64_t seconds) {
    const DateTime local = fromUnixTime(seconds);
    if (local.year < 1980) return {};
    return {static_cast<std::uint16_t>(local.year), static_cast<std::uint8_t>(local.month),
            static_cast<std::uint8_t>(local.day), static_cast<std::uint8_t>(local.hours),
            static_cast<std::uint8_t>(local.minutes), static_cast<std::uint8_t>(local.seconds)};
}

FindRecord toRecord(std::string name, const struct stat& info) {
    FindRecord record;
    record.attributes = 0;
    if (S_ISDIR(info.st_mode)) record.attributes |= kAttrDirectory;
    if (S_ISREG(info.st_mode)) {
        record.attributes |= kAttrArchive;
        record.size = static_cast<std::uint64_t>(info.st_size);
    }
    if (!name.empty() && name.front() == '.') record.attributes |= kAttrHidden;
    record.lastWrite = toFileTime(info.st_mtim.tv_sec);
    record.modifiedSeconds = info.st_mtim.tv_sec;
    record.device = static_cast<std::uint64_t>(info.st_dev);
    record.inode = static_cast<std::uint64_t>(info.st_ino);
    record.name = std::move(name);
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

// The record of a directory entry; with names and kinds only, no status call unless the
// directory does not say what the entry is (or it is a link, which may lead to a directory).
bool entryRecord(int dirFd, const dirent& entry, FindDetail detail, FindRecord& record) {
    if (detail == FindDetail::namesAndKinds && (entry.d_type == DT_DIR || entry.d_type == DT_REG)) {
        record = FindRecord{};
        record.name = entry.d_name;
        record.attributes = entry.d_type == DT_DIR ? kAttrDirectory : kAttrArchive;
        if (entry.d_name[0] == '.') record.attributes |= kAttrHidden;
        return true;
    }
    struct stat info {};
    bool link = entry.d_type == DT_LNK;
    if (entry.d_type == DT_UNKNOWN) {
        if (::fstatat(dirFd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;  // vanished
        link = S_ISLNK(info.st_mode);
    }
    if ((entry.d_type != DT_UNKNOWN || link) && !statEntry(dirFd, entry.d_name, info)) return false;
    record = toRecord(entry.d_name, info);
    record.symbolicLink = link;
    return true;
}

bool fits(const std::vector<FindRecord>& records, std::size_t used, const FindRecord& record,
          std::size_t bufferSize, std::size_t maxCount) {
    if (records.empty()) return maxCount > 0;
    return records.size() < maxCount && used + findRecordBytes(record.name.size()) <= bufferSize;
}

void fillBatch(FindSearch& search, std::vector<FindRecord>& records, std::size_t bufferSize, std::size_t maxCount) {
    std::size_t used = 0;
    auto take = [&](FindRecord&& record) {
        if (!fits(records, used, record, bufferSize, maxCount)) {
            search.pending = std::move(record);
            return false;
        }
        used += findRecordBytes(record.name.size());
        records.push_back(std::move(record));
        return true;
    };
    if (search.pending) {
        FindRecord record = std::move(*search.pending);
        search.pending.reset();
        if (!take(std::move(record))) return;
    }
    const int dirFd = ::dirfd(search.dir);
    while (const dirent* entry = ::readdir(search.dir)) {
        if (!matchWildcard(search.pattern, entry->d_name)) continue;
        FindRecord record;
        if (!entryRecord(dirFd, *entry, search.detail, record)) continue;
        if (!take(std::move(record))) return;
    }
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
    records.clear();
    handle.reset();
    const std::size_t slash = hostPath.rfind('/');
    if (slash == std::string::npos) return kErrorPathNotFound;
    const std::string hostDir = hostPath.substr(0, slash);
    std::string name = hostPath.substr(slash + 1);
    if (name.empty()) return kErrorFileNotFound;

    if (!hasWildcard(name)) {
        struct stat info {};
        if (!statPath(hostPath, info)) return missingResult(hostDir);
        if (maxCount == 0) return 0;
        records.push_back(toRecord(std::move(name), info));
        return 0;
    }

    DIR* dir = ::opendir(hostDir.empty() ? "/" : hostDir.c_str());
    if (!dir) return openDirError(errno);
    FindHandle search(new FindSearch{dir, std::move(name), detail, std::nullopt});
    fillBatch(*search, records, bufferSize, maxCount);
    if (records.empty()) return kErrorNoMoreFiles;
    handle = std::move(search);
    return 0;
}

int findNext(FindHandle& handle, std::vector<FindRecord>& records, std::size_t bufferSize, std::size_t maxCount) {
    records.clear();
    if (!handle) return kErrorNoMoreFiles;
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
