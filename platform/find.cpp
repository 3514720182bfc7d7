// Directory search by wildcard pattern, in batches of records.
#include "platform/find.h"

#include "platform/confined.h"
#include "platform/unique_fd.h"

#include <array>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/threads.h"

namespace platform {

namespace {

// Directory entries are read in batches of this many bytes with one getdents64 call each
// (about 1,600 entries of a 20-character name).
constexpr std::size_t kDirectoryReadBytes = 64 * 1024;
// From the second day of 1980 on, every local time zone's offset is a whole number of minutes
// and changes only at whole minutes, so one conversion serves a whole minute.
constexpr std::int64_t kMinuteCacheFrom = 315'619'200;

// The local minutes last converted, one slot per minute number modulo the slot count: entries
// written close together (most of a big directory) share a few minutes, which the directory
// hands out interleaved in its own order, and each conversion saved is a time-zone lookup
// under the C library's lock.
constexpr std::size_t kMinuteSlots = 16;
struct MinuteCache {
    std::array<std::int64_t, kMinuteSlots> minute = filledMinutes();
    std::array<FileTime, kMinuteSlots> start{};

    static std::array<std::int64_t, kMinuteSlots> filledMinutes() {
        std::array<std::int64_t, kMinuteSlots> none;
        none.fill(INT64_MIN);
        return none;
    }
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
    const auto slot = static_cast<std::size_t>(minute) % kMinuteSlots;
    if (minute != cache.minute[slot]) {
        const FileTime start = toFileTime(minute * 60);
        // A zone counted in leap seconds has no whole-minute offsets: no shortcut there.
        if (start.second != 0) return toFileTime(seconds);
        cache.minute[slot] = minute;
        cache.start[slot] = start;
    }
    FileTime time = cache.start[slot];
    time.second = static_cast<std::uint8_t>(seconds - minute * 60);
    return time;
}

}  // namespace

struct FindSearch;

// A helper thread of a big search. A batch needs the status of each entry, one system call
// each, which is most of what listing a big directory costs: the helper takes the second half
// of each batch while the search's own thread does the first. And while the search's thread
// works through one read of the directory, the helper reads the next. On a machine with more
// than one core a big listing finishes in about half the time.
struct SearchHelper {
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable finished;
    // A status job: the half of a batch to fill; the names and kinds are in place.
    const FindSearch* search = nullptr;
    FindRecord* records = nullptr;
    const unsigned char* types = nullptr;
    bool* found = nullptr;
    std::size_t count = 0;
    bool working = false;
    // A read job: the directory's next entries into `readBuffer`.
    int dirFd = -1;
    char* readBuffer = nullptr;
    ssize_t readResult = 0;
    bool reading = false;
    bool stop = false;
    MinuteCache minuteCache;            // its own: the two halves convert times at once
    ThreadHandle thread;
};

struct FindSearch {
    int dirFd = -1;
    // A confined search: where links among the entries may lead (beneath this root, from the
    // searched directory's place below it). Without a root they are followed anywhere.
    int rootFd = -1;
    std::string relativeDir;
    std::string pattern;
    FindDetail detail = FindDetail::full;
    std::optional<FindRecord> pending;  // matched, but did not fit into the last batch
    unsigned char pendingType = DT_UNKNOWN;
    std::unique_ptr<char[]> entries = std::make_unique_for_overwrite<char[]>(kDirectoryReadBytes);
    std::size_t entryPos = 0;           // next unread entry in `entries`
    std::size_t entryEnd = 0;           // bytes the last read put there
    bool atEnd = false;
    MinuteCache minuteCache;
    // Per slot of the batch being filled: the kind the directory reported, and whether the
    // entry was still there when its status was read.
    std::vector<unsigned char> types;
    std::unique_ptr<bool[]> found;
    std::size_t foundCapacity = 0;
    std::unique_ptr<SearchHelper> helper;  // started by the first full read or big batch
    bool helperFailed = false;             // could not be started: the search does without
    std::unique_ptr<char[]> ahead;         // where the helper reads the next entries
    bool readingAhead = false;             // a read of the helper's waits to be collected
};

namespace {
void stopHelper(SearchHelper& helper);
}

void FindSearchCloser::operator()(FindSearch* search) const {
    if (search->helper) stopHelper(*search->helper);
    if (search->dirFd >= 0) ::close(search->dirFd);
    if (search->rootFd >= 0) ::close(search->rootFd);
    delete search;
}

namespace {

// Fills in a record's status fields from `info`; the record's name (`name`, already in
// place) is left as it is, so a search that reuses its records allocates nothing per entry.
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
    record.symbolicLink = false;
}

FindRecord toRecord(std::string_view name, const struct stat& info) {
    FindRecord record;
    record.name.assign(name);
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

// A link of a confined search: what it leads to while that stays beneath the root, and where
// that is; else the link itself, with `target` left empty for the caller to judge.
bool linkStatus(const FindSearch& search, const char* name, struct stat& info, std::string& target) {
    const std::string relative = search.relativeDir.empty() ? std::string(name) : search.relativeDir + "/" + name;
    const UniqueFd fd(openStatusBeneath(search.rootFd, relative, target));
    if (fd.valid() && ::fstat(fd.get(), &info) == 0) return true;
    target.clear();
    return ::fstatat(search.dirFd, name, &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// With names and kinds only, no status call unless the directory does not say what the entry
// is (or it is a link, which may lead to a directory).
bool needsStatus(const FindSearch& search, unsigned char type) {
    return search.detail == FindDetail::full || (type != DT_DIR && type != DT_REG);
}

// Completes the record of a directory entry whose name is already in it, with a status call
// relative to the directory's descriptor where one is needed. False when the entry is gone.
bool entryRecord(const FindSearch& search, unsigned char type, FindRecord& record, MinuteCache& cache) {
    const char* name = record.name.c_str();
    if (!needsStatus(search, type)) {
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
    if (!record.linkTarget.empty()) record.linkTarget.clear();
    if (link && search.rootFd >= 0) {
        if (!linkStatus(search, name, info, record.linkTarget)) return false;
    } else if ((type != DT_UNKNOWN || link) && !statEntry(search.dirFd, name, info)) {
        return false;
    }
    fillRecord(record, record.name, info, &cache);
    record.symbolicLink = link;
    return true;
}

bool fits(std::size_t count, std::size_t used, const FindRecord& record, std::size_t bufferSize,
          std::size_t maxCount) {
    if (count == 0) return maxCount > 0;
    return count < maxCount && used + findRecordBytes(record.name.size()) <= bufferSize;
}

// Entries of a batch from this many on are shared with the helper.
constexpr std::size_t kSharedStatusFrom = 128;

void statusOfRange(const FindSearch& search, FindRecord* records, const unsigned char* types, bool* found,
                   std::size_t count, MinuteCache& cache) {
    for (std::size_t i = 0; i < count; ++i) found[i] = entryRecord(search, types[i], records[i], cache);
}

ssize_t readDirectory(int dirFd, char* buffer) {
    ssize_t n;
    do {
        n = ::getdents64(dirFd, buffer, kDirectoryReadBytes);
    } while (n < 0 && errno == EINTR);
    return n;
}

void helperLoop(SearchHelper& helper) {
    std::unique_lock<std::mutex> hold(helper.lock);
    for (;;) {
        helper.wake.wait(hold, [&] { return helper.working || helper.reading || helper.stop; });
        if (helper.stop) return;
        if (helper.reading) {
            hold.unlock();
            const ssize_t n = readDirectory(helper.dirFd, helper.readBuffer);
            hold.lock();
            helper.readResult = n;
            helper.reading = false;
            helper.finished.notify_one();
        }
        if (helper.working) {
            hold.unlock();
            statusOfRange(*helper.search, helper.records, helper.types, helper.found, helper.count,
                          helper.minuteCache);
            hold.lock();
            helper.working = false;
            helper.finished.notify_one();
        }
    }
}

void stopHelper(SearchHelper& helper) {
    {
        const std::lock_guard<std::mutex> hold(helper.lock);
        helper.stop = true;
    }
    helper.wake.notify_one();
    joinThread(helper.thread);
}

bool startHelper(FindSearch& search) {
    if (search.helper) return true;
    if (search.helperFailed) return false;
    auto helper = std::make_unique<SearchHelper>();
    SearchHelper* started = helper.get();
    if (!startJoinableThread([started] { helperLoop(*started); }, kHelperThreadStack, helper->thread)) {
        search.helperFailed = true;
        return false;
    }
    search.helper = std::move(helper);
    return true;
}

// A read that filled the buffer to within the largest entry says more entries may follow.
constexpr std::size_t kFullRead = kDirectoryReadBytes - sizeof(dirent64);

// Has the helper read the directory's next entries while this thread works on the last ones.
// From then on only the helper reads the directory, one read ahead, until a read comes back
// short of full.
void startReadAhead(FindSearch& search) {
    if (!startHelper(search)) return;
    if (!search.ahead) search.ahead = std::make_unique_for_overwrite<char[]>(kDirectoryReadBytes);
    SearchHelper& helper = *search.helper;
    {
        const std::lock_guard<std::mutex> hold(helper.lock);
        helper.dirFd = search.dirFd;
        helper.readBuffer = search.ahead.get();
        helper.reading = true;
    }
    search.readingAhead = true;
    helper.wake.notify_one();
}

ssize_t collectReadAhead(FindSearch& search) {
    SearchHelper& helper = *search.helper;
    std::unique_lock<std::mutex> hold(helper.lock);
    helper.finished.wait(hold, [&] { return !helper.reading; });
    search.readingAhead = false;
    std::swap(search.entries, search.ahead);
    return helper.readResult;
}

// The next raw directory entry, reading another batch when the last one is used up.
const dirent64* nextEntry(FindSearch& search) {
    if (search.entryPos >= search.entryEnd) {
        if (search.atEnd) return nullptr;
        const ssize_t n = search.readingAhead ? collectReadAhead(search) : readDirectory(search.dirFd, search.entries.get());
        if (n <= 0) {
            search.atEnd = true;  // the end, or a directory that cannot be read further
            return nullptr;
        }
        search.entryPos = 0;
        search.entryEnd = static_cast<std::size_t>(n);
        if (search.entryEnd >= kFullRead) startReadAhead(search);
    }
    const auto* entry = reinterpret_cast<const dirent64*>(search.entries.get() + search.entryPos);
    search.entryPos += entry->d_reclen;
    return entry;
}

// Reads the status of records [0, count), in two halves at once when the batch is big enough
// and a helper runs, and notes in `search.found` which entries were still there.
void readStatus(FindSearch& search, std::vector<FindRecord>& records, std::size_t count) {
    if (search.foundCapacity < count) {
        search.found = std::make_unique<bool[]>(count);
        search.foundCapacity = count;
    }
    bool* found = search.found.get();
    const unsigned char* types = search.types.data();
    std::size_t needing = 0;
    for (std::size_t i = 0; i < count; ++i) needing += needsStatus(search, types[i]) ? 1 : 0;
    if (needing < kSharedStatusFrom || !startHelper(search)) {
        statusOfRange(search, records.data(), types, found, count, search.minuteCache);
        return;
    }
    SearchHelper& helper = *search.helper;
    const std::size_t half = count / 2;
    {
        const std::lock_guard<std::mutex> hold(helper.lock);
        helper.search = &search;
        helper.records = records.data() + half;
        helper.types = types + half;
        helper.found = found + half;
        helper.count = count - half;
        helper.working = true;
    }
    helper.wake.notify_one();
    statusOfRange(search, records.data(), types, found, half, search.minuteCache);
    std::unique_lock<std::mutex> hold(helper.lock);
    helper.finished.wait(hold, [&] { return !helper.working; });
}

// Takes the names of the matching entries into `records` from the front, as many as fit,
// reusing the records (and their names' storage) already there; returns how many. The name
// that does not fit waits for the next batch.
std::size_t gatherNames(FindSearch& search, std::vector<FindRecord>& records, std::size_t bufferSize,
                        std::size_t maxCount) {
    std::size_t used = 0;
    std::size_t count = 0;
    auto slot = [&]() -> FindRecord& {
        if (count == records.size()) records.emplace_back();
        if (count == search.types.size()) search.types.push_back(DT_UNKNOWN);
        return records[count];
    };
    auto take = [&](unsigned char type) {
        FindRecord& record = records[count];
        if (!fits(count, used, record, bufferSize, maxCount)) {
            search.pending.emplace(std::move(record));
            search.pendingType = type;
            return false;
        }
        search.types[count] = type;
        used += findRecordBytes(record.name.size());
        ++count;
        return true;
    };
    bool more = true;
    if (search.pending) {
        std::swap(slot(), *search.pending);
        search.pending.reset();
        more = take(search.pendingType);
    }
    while (more) {
        const dirent64* entry = nextEntry(search);
        if (!entry) break;
        if (!matchWildcard(search.pattern, entry->d_name)) continue;
        // An upload not yet committed is nobody's file to see.
        if (search.rootFd >= 0 && isUploadTemporary(entry->d_name)) continue;
        slot().name.assign(entry->d_name);
        more = take(entry->d_type);
    }
    return count;
}

// Fills `records` with the next batch and cuts it to the number filled. An entry that is gone
// by the time its status is read is left out; a batch that loses all its entries that way is
// followed by the next, so only the end of the directory gives an empty one.
void fillBatch(FindSearch& search, std::vector<FindRecord>& records, std::size_t bufferSize, std::size_t maxCount) {
    for (;;) {
        const std::size_t count = gatherNames(search, records, bufferSize, maxCount);
        readStatus(search, records, count);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (!search.found[i]) continue;
            if (kept != i) std::swap(records[kept], records[i]);
            ++kept;
        }
        records.resize(kept);
        if (kept > 0 || count == 0) return;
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

int findBeneath(const BeneathPath& dir, const std::string& pattern, std::string& dirHost, FindHandle& handle,
                std::vector<FindRecord>& records, std::size_t bufferSize, std::size_t maxCount, FindDetail detail) {
    handle.reset();
    records.clear();
    UniqueFd root(::open(dir.rootHost.empty() ? "/" : dir.rootHost.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    UniqueFd dirFd(root.valid() ? openBeneath(dir, OpenKind::directory, dirHost) : -1);
    if (!dirFd.valid()) return openDirError(errno);
    FindHandle search(new FindSearch);
    search->dirFd = dirFd.release();
    search->rootFd = root.release();
    search->relativeDir = dir.relative;
    while (!search->relativeDir.empty() && search->relativeDir.back() == '/') search->relativeDir.pop_back();
    search->pattern = pattern;
    search->detail = detail;
    fillBatch(*search, records, bufferSize, maxCount);
    if (records.empty()) return kErrorNoMoreFiles;
    handle = std::move(search);
    return 0;
}

int describeOpened(int fd, std::string_view name, FindRecord& record) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return kErrorFileNotFound;
    record = toRecord(name, info);
    return 0;
}

int describeHeld(const HeldEntry& entry, FindRecord& record) {
    struct stat info {};
    if (::fstatat(entry.dir.get(), entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return kErrorFileNotFound;
    record = toRecord(entry.name, info);
    record.symbolicLink = S_ISLNK(info.st_mode);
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

std::optional<DirectoryIdentity> openedDirectoryIdentity(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    return DirectoryIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace platform
