// The confined door to a user's files: openat2 with RESOLVE_BENEATH (or a component walk
// without links), *at operations on the held directory, and uploads kept nameless until
// they are committed.
#include "platform/confined.h"

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/file_io.h"

namespace platform {

namespace {

constexpr std::string_view kUploadPrefix = ".velmorad-upload-";

int resultOf(int rc) {
    if (rc == 0) return 0;
    switch (errno) {
        case ENOENT: return kErrorFileNotFound;
        case ENOTDIR: return kErrorPathNotFound;
        case EISDIR: return kErrorNotPlainFile;
        default: return kErrorAccessDenied;
    }
}

// Tries of a resolution a rename raced before the path counts as not opened.
constexpr int kRacedResolutions = 64;

// SECURITY: the kernel refuses every ".." above the directory, every absolute link, every
// link that leads out of it and /proc's magic links
// (test_confined_race.py::test_a_swapped_link_never_leads_out_of_the_root).
int openat2Beneath(int dirFd, const char* relative, int flags) {
    open_how how {};
    how.flags = static_cast<__u64>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // A ".." is refused with EAGAIN when a rename or mount anywhere on the system raced its
    // resolution; the kernel leaves the retry to the caller, and a busy server (whose own
    // uploads rename) would otherwise fail a user's good path now and then
    // (confined_test.cpp, Confined.AWayUpAndDownAgainOpensWhileOthersRename).
    long fd;
    int raced = 0;
    do fd = ::syscall(SYS_openat2, dirFd, relative, &how, sizeof how);
    while (fd < 0 && (errno == EINTR || (errno == EAGAIN && ++raced < kRacedResolutions)));
    return static_cast<int>(fd);
}

// SECURITY: one component at a time, none of them a link and none "..", so the walk cannot
// leave the directory on a kernel without openat2 (confined_test.cpp, Confined.BothWaysStayBeneathTheRoot).
int walkBeneath(int dirFd, const std::string& relative, int flags) {
    UniqueFd current(::dup(dirFd));
    std::size_t start = 0;
    while (current.valid()) {
        std::size_t slash = relative.find('/', start);
        const bool last = slash == std::string::npos;
        if (last) slash = relative.size();
        const std::string part = relative.substr(start, slash - start);
        start = slash + 1;
        if ((part.empty() || part == ".") && !last) continue;
        if (part == "..") {
            errno = EACCES;
            return -1;
        }
        const std::string name = part.empty() ? std::string(".") : part;
        const int next = ::openat(current.get(), name.c_str(),
                                  last ? flags | O_NOFOLLOW : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (last) {
            // O_PATH with O_NOFOLLOW opens a final link as itself: refused like the others.
            struct stat info {};
            if (next >= 0 && (flags & O_PATH) && ::fstat(next, &info) == 0 && S_ISLNK(info.st_mode)) {
                ::close(next);
                errno = ELOOP;
                return -1;
            }
            return next;
        }
        current.reset(next);
    }
    return -1;
}

std::atomic<bool> useWalk = false;  // set once the kernel has answered that it has no openat2

int openRelative(int rootFd, const std::string& relative, int flags) {
    const std::string path = relative.empty() ? std::string(".") : relative;
    if (!useWalk) {
        const int fd = openat2Beneath(rootFd, path.c_str(), flags);
        if (fd >= 0 || errno != ENOSYS) return fd;
        useWalk = true;
    }
    return walkBeneath(rootFd, path, flags);
}

UniqueFd openRoot(const std::string& rootHost) {
    return UniqueFd(::open(rootHost.empty() ? "/" : rootHost.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

std::optional<std::string> descriptorHost(int fd) {
    char buffer[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer || buffer[0] != '/') return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(length));
}

// Copies `length` bytes inside the kernel where it can (a reflink on file systems that share
// extents), else through a buffer.
bool copyRange(int from, std::int64_t fromOffset, int to, std::int64_t toOffset, std::int64_t length) {
    loff_t in = fromOffset, out = toOffset;
    while (length > 0) {
        const ssize_t n = ::copy_file_range(from, &in, to, &out, static_cast<std::size_t>(length), 0);
        if (n > 0) {
            length -= n;
            continue;
        }
        if (n == 0) return false;  // the source ended early
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
        char buffer[65536];
        while (length > 0) {
            const ssize_t r = ::pread(from, buffer, std::min<std::int64_t>(length, sizeof buffer), in);
            if (r <= 0) return false;
            if (::pwrite(to, buffer, static_cast<std::size_t>(r), out) != r) return false;
            in += r;
            out += r;
            length -= r;
        }
    }
    return true;
}

// ---- The journal of named temporaries -------------------------------------------------------

std::mutex journalLock;
std::string journalDir;  // empty: nothing is noted

std::string randomSuffix() {
    thread_local std::mt19937_64 generator {std::random_device {}()};
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
    return text;
}

std::string journalNote(const std::string& tempName) {
    std::lock_guard guard(journalLock);
    return journalDir.empty() ? std::string() : journalDir + "/" + tempName.substr(kUploadPrefix.size());
}

// Notes where a named temporary lies before it is made; the note goes when the name does.
void noteTemporary(const HeldEntry& entry, const std::string& tempName) {
    const std::string note = journalNote(tempName);
    if (note.empty()) return;
    UniqueFd fd(::open(note.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    const std::string text = (entry.dirHost == "/" ? std::string() : entry.dirHost) + "/" + tempName;
    if (!fd.valid()) return;
    // A note that cannot be written only means a crash now would leave the name for a person.
    [[maybe_unused]] const ssize_t ignored = ::write(fd.get(), text.data(), text.size());
}

void forgetNote(const std::string& tempName) {
    const std::string note = journalNote(tempName);
    if (!note.empty()) ::unlink(note.c_str());
}

// Makes a named temporary in the held directory with a fresh name.
int createNamedTemporary(const HeldEntry& entry, unsigned mode, std::string& tempName) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        tempName = std::string(kUploadPrefix) + randomSuffix();
        noteTemporary(entry, tempName);
        const int fd = ::openat(entry.dir.get(), tempName.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
        if (fd >= 0) return fd;
        forgetNote(tempName);
        if (errno != EEXIST) break;
    }
    tempName.clear();
    return -1;
}

std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Gives an unnamed file a name in the held directory; fails when the name exists.
bool linkUnnamed(int fd, const HeldEntry& entry, const std::string& name) {
    if (::linkat(AT_FDCWD, procPath(fd).c_str(), entry.dir.get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    // Without /proc, only a process allowed to open any file by its descriptor can link it.
    return errno == ENOENT && ::linkat(fd, "", entry.dir.get(), name.c_str(), AT_EMPTY_PATH) == 0;
}

}  // namespace

void useComponentWalk(bool walk) { useWalk = walk; }

int holdEntry(const BeneathPath& path, HeldEntry& entry) {
    const UniqueFd root = openRoot(path.rootHost);
    if (!root.valid()) return kErrorPathNotFound;
    std::string relative = path.relative;
    while (!relative.empty() && relative.back() == '/') relative.pop_back();
    const std::size_t slash = relative.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : relative.substr(0, slash);
    entry.name = relative.empty() ? std::string(".") : relative.substr(slash == std::string::npos ? 0 : slash + 1);
    entry.dir.reset(openRelative(root.get(), parent, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!entry.dir.valid()) return errno == EACCES ? kErrorAccessDenied : kErrorPathNotFound;
    const auto host = descriptorHost(entry.dir.get());
    if (!host) {
        entry.dir.reset();
        return kErrorAccessDenied;
    }
    entry.dirHost = *host;
    return 0;
}

int openBeneath(const BeneathPath& path, OpenKind kind, std::string& host, bool* missing) {
    if (missing) *missing = false;
    const UniqueFd root = openRoot(path.rootHost);
    if (!root.valid()) return -1;
    int flags = O_CLOEXEC;
    switch (kind) {
        case OpenKind::status: flags |= O_PATH; break;
        case OpenKind::directory: flags |= O_RDONLY | O_DIRECTORY; break;
        // A FIFO never blocks the open (O_NONBLOCK) and is refused with everything that is
        // not a regular file.
        case OpenKind::readFile: flags |= O_RDONLY | O_NONBLOCK | O_NOCTTY; break;
    }
    UniqueFd fd(openRelative(root.get(), path.relative, flags));
    // A link that leads out of the root (EXDEV) names nothing there either.
    if (!fd.valid() && missing) *missing = errno == ENOENT || errno == ENOTDIR || errno == EXDEV;
    if (fd.valid() && kind == OpenKind::readFile) fd.reset(readyForReading(fd.release(), flags));
    if (!fd.valid()) return -1;
    const auto where = descriptorHost(fd.get());
    if (!where) return -1;
    host = *where;
    return fd.release();
}

int openStatusBeneath(int rootFd, const std::string& relative, std::string& host) {
    UniqueFd fd(openRelative(rootFd, relative, O_PATH | O_CLOEXEC));
    const auto where = fd.valid() ? descriptorHost(fd.get()) : std::nullopt;
    if (!where) return -1;
    host = *where;
    return fd.release();
}

int makeDirectory(const HeldEntry& entry) { return resultOf(::mkdirat(entry.dir.get(), entry.name.c_str(), 0777)); }

int removeDirectory(const HeldEntry& entry) {
    return resultOf(::unlinkat(entry.dir.get(), entry.name.c_str(), AT_REMOVEDIR));
}

int removeFile(const HeldEntry& entry) {
    // unlinkat without AT_REMOVEDIR refuses a directory itself (EISDIR).
    return resultOf(::unlinkat(entry.dir.get(), entry.name.c_str(), 0));
}

int moveEntry(const HeldEntry& from, const HeldEntry& to) {
    if (::renameat2(from.dir.get(), from.name.c_str(), to.dir.get(), to.name.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return resultOf(-1);
    // A file system without the no-replace flag: test first, accepting the small race.
    struct stat info {};
    if (::fstatat(to.dir.get(), to.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return resultOf(-1);
    }
    return resultOf(::renameat(from.dir.get(), from.name.c_str(), to.dir.get(), to.name.c_str()));
}

bool readOpenedHead(int fd, std::size_t limit, std::string& content) {
    content.resize(limit);
    std::size_t have = 0;
    while (have < limit) {
        const ssize_t n = ::pread(fd, content.data() + have, limit - have, static_cast<off_t>(have));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    content.resize(have);
    return true;
}

int setModifiedTime(int fd, std::int64_t seconds) {
    // The access time stays as it is; only the last-write time changes.
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
    return resultOf(::futimens(fd, times));
}

EntryKind entryKind(const HeldEntry& entry, unsigned& mode) {
    struct stat info {};
    if (::fstatat(entry.dir.get(), entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? EntryKind::missing : EntryKind::other;
    mode = info.st_mode & 07777;
    return S_ISREG(info.st_mode) ? EntryKind::regular : EntryKind::other;
}

bool createUploadFile(const HeldEntry& entry, unsigned mode, UploadTarget& target) {
    target.tempName.clear();
    target.fd.reset(::openat(entry.dir.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (!target.fd.valid()) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
        target.fd.reset(createNamedTemporary(entry, mode, target.tempName));
        if (!target.fd.valid()) return false;
    }
    // The permission bits of a replaced file carry over whatever the umask says.
    if (mode != 0666) ::fchmod(target.fd.get(), static_cast<mode_t>(mode));
    return true;
}

bool linkUpload(UploadTarget& target, const HeldEntry& entry) {
    if (target.tempName.empty()) return linkUnnamed(target.fd.get(), entry, entry.name);
    const bool moved = ::renameat2(entry.dir.get(), target.tempName.c_str(), entry.dir.get(), entry.name.c_str(),
                                   RENAME_NOREPLACE) == 0;
    if (moved) {
        forgetNote(target.tempName);
        target.tempName.clear();
    }
    return moved;
}

bool replaceWithUpload(UploadTarget& target, const HeldEntry& entry) {
    if (target.tempName.empty()) {
        // A name is needed for the one-step replacement; it lives for two system calls.
        std::string tempName;
        for (int attempt = 0; attempt < 8 && tempName.empty(); ++attempt) {
            tempName = std::string(kUploadPrefix) + randomSuffix();
            noteTemporary(entry, tempName);
            if (linkUnnamed(target.fd.get(), entry, tempName)) break;
            forgetNote(tempName);
            if (errno != EEXIST) return false;
            tempName.clear();
        }
        if (tempName.empty()) return false;
        target.tempName = tempName;
    }
    if (::renameat(entry.dir.get(), target.tempName.c_str(), entry.dir.get(), entry.name.c_str()) != 0) return false;
    forgetNote(target.tempName);
    target.tempName.clear();
    return true;
}

void dropUpload(UploadTarget& target, const HeldEntry& entry) {
    target.fd.reset();
    if (target.tempName.empty()) return;
    ::unlinkat(entry.dir.get(), target.tempName.c_str(), 0);
    forgetNote(target.tempName);
    target.tempName.clear();
}

int openForChange(const HeldEntry& entry, std::int64_t& length) {
    constexpr int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    UniqueFd fd(readyForReading(::openat(entry.dir.get(), entry.name.c_str(), flags), flags));
    if (!fd.valid()) return -1;
    const off_t end = ::lseek(fd.get(), 0, SEEK_END);
    if (end < 0) return -1;
    length = end;
    return fd.release();
}

bool keepTail(int fd, const HeldEntry& entry, std::int64_t offset, KeptTail& tail) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size < offset) return false;
    tail.offset = offset;
    tail.length = info.st_size - offset;
    tail.modifiedSeconds = info.st_mtim.tv_sec;
    tail.modifiedNanoseconds = info.st_mtim.tv_nsec;
    if (tail.length > 0) {
        UploadTarget copy;
        if (!createUploadFile(entry, 0600, copy)) return false;
        // A named stand-in is unlinked at once: the descriptor keeps the copy.
        if (!copy.tempName.empty()) {
            ::unlinkat(entry.dir.get(), copy.tempName.c_str(), 0);
            forgetNote(copy.tempName);
        }
        tail.copy = std::move(copy.fd);
        if (!copyRange(fd, offset, tail.copy.get(), 0, tail.length)) return false;
    }
    return ::ftruncate(fd, offset) == 0 && ::lseek(fd, 0, SEEK_END) >= 0;
}

bool restoreTail(int fd, const KeptTail& tail) {
    if (::ftruncate(fd, tail.offset) != 0) return false;
    if (tail.length > 0 && !copyRange(tail.copy.get(), 0, fd, tail.offset, tail.length)) return false;
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(tail.modifiedSeconds), tail.modifiedNanoseconds}};
    return ::futimens(fd, times) == 0;
}

bool isUploadTemporary(std::string_view name) { return name.substr(0, kUploadPrefix.size()) == kUploadPrefix; }

void setUploadJournal(const std::string& dirHostPath) {
    std::lock_guard guard(journalLock);
    journalDir = dirHostPath;
    if (!journalDir.empty()) ::mkdir(journalDir.c_str(), 0700);
}

int removeStaleUploads() {
    std::string dir;
    {
        std::lock_guard guard(journalLock);
        dir = journalDir;
    }
    if (dir.empty()) return 0;
    UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    DIR* listing = dirFd.valid() ? ::fdopendir(dirFd.release()) : nullptr;
    if (!listing) return 0;
    int removed = 0;
    while (const dirent* note = ::readdir(listing)) {
        if (note->d_name[0] == '.') continue;
        UniqueFd fd(::openat(::dirfd(listing), note->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        char text[PATH_MAX];
        const ssize_t n = fd.valid() ? ::read(fd.get(), text, sizeof text - 1) : -1;
        if (n > 0) {
            const std::string path(text, static_cast<std::size_t>(n));
            const std::size_t slash = path.rfind('/');
            const std::string name = slash == std::string::npos ? std::string() : path.substr(slash + 1);
            // Only a name this process family makes is ever removed, in the directory noted.
            UniqueFd parent(::open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (isUploadTemporary(name) && parent.valid() && ::unlinkat(parent.get(), name.c_str(), 0) == 0) ++removed;
        }
        ::unlinkat(::dirfd(listing), note->d_name, 0);
    }
    ::closedir(listing);
    return removed;
}

}  // namespace platform
