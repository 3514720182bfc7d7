// The serving process's system-call filter. The list is grouped as docs/hardening.md
// explains it; a group's comment says who needs it. A call outside the list is the sign of a
// hijacked process (or of a library upgrade that needs the list widened, which a test of the
// release build shows before a production server does).
#include "platform/sandbox.h"

#include <seccomp.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include <fcntl.h>
#include <linux/netlink.h>
#include <netdb.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#ifndef PR_SET_VMA
#define PR_SET_VMA 0x53564d41
#endif

namespace platform {

namespace {

std::atomic<bool> filterInstalled{false};

// Memory: the allocator, thread stacks, libraries that load later (NSS modules, libpq's
// Kerberos); mmap and mprotect are held below, never writable and executable at once.
constexpr std::string_view kMemory[] = {"brk", "munmap", "mremap", "madvise"};

// Threads and their synchronisation, signals (the termination signal thread's sigwait, the
// blocked masks of new threads), sleeping; clone itself is held below to threads.
constexpr std::string_view kThreads[] = {
    "futex",       "set_robust_list", "rseq",         "set_tid_address", "gettid",       "getpid",
    "exit",        "exit_group",      "sched_yield",  "sched_getaffinity", "rt_sigprocmask", "rt_sigaction",
    "rt_sigreturn", "rt_sigtimedwait", "sigaltstack", "restart_syscall", "nanosleep",    "clock_nanosleep"};

// Time, randomness (OpenSSL, the upload names), who the process is and what it may use.
constexpr std::string_view kProcessInfo[] = {
    "clock_gettime", "clock_getres", "gettimeofday", "time",    "getrandom", "getuid",   "geteuid",
    "getgid",        "getegid",      "getresuid",    "getresgid", "getgroups", "getrusage", "sysinfo",
    "uname",         "getcwd",       "getrlimit"};

// Files: the confined layer (openat2 beneath a user's root, O_TMPFILE uploads given a name
// by linkat, renameat2, copy_file_range for a resumed upload's kept tail), the logs and the
// run directory's files, the profile in SQLite (its locks, journal and fsync; fchown when root
// makes a journal), sendfile for downloads, fadvise for a download read ahead.
constexpr std::string_view kFiles[] = {
    "read",      "write",      "readv",     "writev",    "pread64",   "pwrite64",   "preadv",   "pwritev",
    "lseek",     "close",      "open",      "openat",    "openat2",   "fstat",      "stat",     "lstat",
    "newfstatat", "statx",     "statfs",    "fstatfs",   "fcntl",     "flock",      "fsync",    "fdatasync",
    "ftruncate", "fallocate",  "getdents64", "mkdir",    "mkdirat",   "rmdir",      "unlink",   "unlinkat",
    "rename",    "renameat",   "renameat2", "linkat",    "readlink",  "readlinkat", "access",   "faccessat",
    "faccessat2", "fchmod",    "fchown",    "utimensat", "dup",       "dup2",       "dup3",     "pipe2",
    "sendfile",  "copy_file_range", "fadvise64"};

// Sockets that exist (control and data connections, the request socket, libpq's connection,
// the resolver's queries); new sockets are held below to the families in use.
constexpr std::string_view kNetwork[] = {
    "bind",     "listen",   "accept",  "accept4", "connect",  "getsockname", "getpeername", "getsockopt",
    "sendto",   "recvfrom", "sendmsg", "recvmsg", "sendmmsg", "recvmmsg",    "shutdown",    "poll",
    "ppoll",    "select",   "pselect6"};

// The ioctl requests in use: bytes waiting on a socket (the resolver), non-blocking and
// close-on-exec flags, and whether a descriptor is a terminal (standard output's title).
// Above all not TIOCSTI, which types into the terminal the daemon was started from.
constexpr unsigned long kIoctls[] = {FIONREAD, FIONBIO, FIOCLEX, FIONCLEX, TCGETS, TIOCGWINSZ};

// prctl only names threads and memory areas (glibc's and libraries' own bookkeeping).
constexpr int kPrctls[] = {PR_SET_NAME, PR_GET_NAME, PR_SET_VMA};

constexpr std::uint64_t kNamespaceFlags =
    CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET;

// The first option of SOL_SOCKET that attaches a program to a socket; none below it does.
constexpr std::uint64_t kFirstFilterOption = SO_ATTACH_FILTER;

uint32_t defaultAction(SandboxMode mode) {
    switch (mode) {
        case SandboxMode::log: return SCMP_ACT_LOG;
        case SandboxMode::trap: return SCMP_ACT_TRAP;
        default: return SCMP_ACT_KILL_PROCESS;
    }
}

// A name the running architecture lacks is left out (the list is written for all of them).
bool allowNamed(scmp_filter_ctx filter, std::string_view name) {
    const int number = seccomp_syscall_resolve_name(std::string(name).c_str());
    if (number == __NR_SCMP_ERROR) return true;
    return seccomp_rule_add(filter, SCMP_ACT_ALLOW, number, 0) == 0;
}

template <std::size_t N>
bool allowGroup(scmp_filter_ctx filter, const std::string_view (&names)[N]) {
    for (const std::string_view name : names)
        if (!allowNamed(filter, name)) return false;
    return true;
}

bool allowIf(scmp_filter_ctx filter, int number, std::initializer_list<scmp_arg_cmp> conditions) {
    return seccomp_rule_add_array(filter, SCMP_ACT_ALLOW, number, static_cast<unsigned>(conditions.size()),
                                  conditions.begin()) == 0;
}

bool addHeldCalls(scmp_filter_ctx filter) {
    bool ok = true;
    // Never writable and executable at once (what MemoryDenyWriteExecute asks of the unit).
    constexpr std::uint64_t kWriteExec = PROT_WRITE | PROT_EXEC;
    for (const std::uint64_t prot : {std::uint64_t{0}, std::uint64_t{PROT_WRITE}, std::uint64_t{PROT_EXEC}})
        ok = ok && allowIf(filter, SCMP_SYS(mmap), {SCMP_A2_64(SCMP_CMP_MASKED_EQ, kWriteExec, prot)});
    ok = ok && allowIf(filter, SCMP_SYS(mprotect), {SCMP_A2_64(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)});
    // Threads, never processes and never new namespaces. glibc tries clone3 first and takes
    // clone when it is missing; clone3 passes its flags in memory no filter can read.
    ok = ok && allowIf(filter, SCMP_SYS(clone),
                       {SCMP_A0_64(SCMP_CMP_MASKED_EQ, CLONE_THREAD | CLONE_VM | kNamespaceFlags,
                                   CLONE_THREAD | CLONE_VM)});
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
    // Signals only to the process itself (abort, raise).
    ok = ok && allowIf(filter, SCMP_SYS(tgkill), {SCMP_A0_64(SCMP_CMP_EQ, static_cast<std::uint64_t>(::getpid()))});
    // Limits may be read, never changed.
    ok = ok && allowIf(filter, SCMP_SYS(prlimit64), {SCMP_A2_64(SCMP_CMP_EQ, 0)});
    for (const unsigned long request : kIoctls)
        ok = ok && allowIf(filter, SCMP_SYS(ioctl), {SCMP_A1_64(SCMP_CMP_EQ, request)});
    for (const int option : kPrctls)
        ok = ok && allowIf(filter, SCMP_SYS(prctl), {SCMP_A0_64(SCMP_CMP_EQ, static_cast<std::uint64_t>(option))});
    // New sockets of the families served and used; AF_NETLINK only for the routing table,
    // which glibc's getaddrinfo reads to order the addresses of a name (libpq's host).
    for (const int family : {AF_UNIX, AF_INET, AF_INET6})
        ok = ok && allowIf(filter, SCMP_SYS(socket), {SCMP_A0_64(SCMP_CMP_EQ, static_cast<std::uint64_t>(family))});
    ok = ok && allowIf(filter, SCMP_SYS(socket),
                       {SCMP_A0_64(SCMP_CMP_EQ, AF_NETLINK), SCMP_A2_64(SCMP_CMP_EQ, NETLINK_ROUTE)});
    // Socket options, but no program attached to a socket (classic or extended BPF).
    ok = ok && allowIf(filter, SCMP_SYS(setsockopt), {SCMP_A1_64(SCMP_CMP_NE, SOL_SOCKET)});
    ok = ok && allowIf(filter, SCMP_SYS(setsockopt),
                       {SCMP_A1_64(SCMP_CMP_EQ, SOL_SOCKET), SCMP_A2_64(SCMP_CMP_LT, kFirstFilterOption)});
    return ok;
}

// --- the trap mode's line -----------------------------------------------------------------

constexpr int kNamedCalls = 512;
std::array<const char*, kNamedCalls> callNames{};
int trapFd = -1;

void writeAll(int fd, const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, text, length);
        if (n <= 0) return;
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}

// Async-signal-safe: fixed buffers, write, and the default action raised again.
void onForbiddenCall(int, siginfo_t* info, void*) {
    char line[160] = "velmorad: forbidden system call ";
    std::size_t length = std::strlen(line);
    const int number = info->si_syscall;
    const char* name = number >= 0 && number < kNamedCalls && callNames[static_cast<std::size_t>(number)]
                           ? callNames[static_cast<std::size_t>(number)]
                           : "?";
    for (const char* c = name; *c && length < 100; ++c) line[length++] = *c;
    line[length++] = ' ';
    line[length++] = '(';
    char digits[12];
    int count = 0;
    unsigned value = static_cast<unsigned>(number);
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && count < 11);
    while (count > 0) line[length++] = digits[--count];
    constexpr std::string_view kEnd = "); the process ends\r\n";
    std::memcpy(line + length, kEnd.data(), kEnd.size());
    length += kEnd.size();
    if (trapFd >= 0) writeAll(trapFd, line, length);
    line[length - 2] = '\n';  // LF alone on a terminal or in the journal
    writeAll(STDERR_FILENO, line, length - 1);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(SIGSYS, &fallback, nullptr);
    ::raise(SIGSYS);  // delivered when the handler returns: the process ends as in mode on
}

bool prepareTrap(int logFd) {
    for (int number = 0; number < kNamedCalls; ++number)
        callNames[static_cast<std::size_t>(number)] = seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, number);
    trapFd = logFd;
    struct sigaction action {};
    action.sa_sigaction = onForbiddenCall;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGSYS, &action, nullptr) == 0;
}

struct FilterOwner {
    scmp_filter_ctx filter;
    ~FilterOwner() { seccomp_release(filter); }
};

}  // namespace

SandboxMode defaultSandboxMode() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return SandboxMode::off;
#else
    return SandboxMode::on;
#endif
}

std::string enterSandbox(SandboxMode mode, int trapLogFd) {
    if (mode == SandboxMode::off) return {};
    if (mode == SandboxMode::trap && !prepareTrap(trapLogFd)) return "the SIGSYS handler could not be set";
    const FilterOwner owner{seccomp_init(defaultAction(mode))};
    if (!owner.filter) return "libseccomp could not make a filter";
    // Every thread at once: the listener, signal and report threads run already.
    if (seccomp_attr_set(owner.filter, SCMP_FLTATR_CTL_TSYNC, 1) != 0 ||
        seccomp_attr_set(owner.filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS) != 0)
        return "libseccomp refused the filter's attributes";
    // A binary search over the calls instead of a row of comparisons (libseccomp 2.5 on).
    [[maybe_unused]] const int sorted = seccomp_attr_set(owner.filter, SCMP_FLTATR_CTL_OPTIMIZE, 2);
    if (!allowGroup(owner.filter, kMemory) || !allowGroup(owner.filter, kThreads) ||
        !allowGroup(owner.filter, kProcessInfo) || !allowGroup(owner.filter, kFiles) ||
        !allowGroup(owner.filter, kNetwork) || !addHeldCalls(owner.filter))
        return "libseccomp refused a rule";
    if (const int loaded = seccomp_load(owner.filter); loaded != 0)
        return std::string("the kernel refused the filter: ") + std::strerror(-loaded);
    filterInstalled = true;
    return {};
}

bool sandboxed() { return filterInstalled; }

#if defined(VELMORA_TEST_HOOKS)
namespace {

// Each call in a form that is harmless when it goes through: a program that is not there,
// a child that ends at once, a request the kernel refuses or that changes nothing.
void makeOne(std::string_view name) {
    if (name == "execve") {
        char* const argv[] = {const_cast<char*>("/nonexistent/velmora-planted"), nullptr};
        ::execve(argv[0], argv, argv + 1);
    } else if (name == "fork") {
        if (const pid_t child = ::fork(); child == 0) ::_exit(0);
        else if (child > 0) ::waitid(P_PID, static_cast<id_t>(child), nullptr, WEXITED);
    } else if (name == "ptrace") {
        ::syscall(SYS_ptrace, 0x4000 /* PTRACE_SEIZE of nobody */, -1, 0, 0);
    } else if (name == "mount") {
        ::syscall(SYS_mount, "none", "/nonexistent/velmora-planted", "tmpfs", 0, nullptr);
    } else if (name == "unshare") {
        ::syscall(SYS_unshare, 0);
    } else if (name == "socket-packet") {
        const int fd = ::socket(AF_PACKET, SOCK_DGRAM, 0);
        if (fd >= 0) ::close(fd);
    } else if (name == "bpf") {
        ::syscall(SYS_bpf, -1, nullptr, 0);
    } else if (name == "personality") {
        ::syscall(SYS_personality, 0xffffffffUL);
    } else if (name == "setuid") {
        ::syscall(SYS_setresuid, -1, -1, -1);
    } else if (name == "resolve") {
        // Allowed, not forbidden: glibc asks the routing table over netlink for AI_ADDRCONFIG
        // (as when it orders a name's addresses for libpq).
        addrinfo hints{};
        hints.ai_flags = AI_ADDRCONFIG;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo("localhost", "21", &hints, &found) == 0) ::freeaddrinfo(found);
    }
}

}  // namespace

void makePlantedCalls() {
    const char* list = std::getenv("VELMORAD_TEST_FORBIDDEN_CALL");
    if (!list) return;
    std::string_view rest = list;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        makeOne(rest.substr(0, comma));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
}
#else
void makePlantedCalls() {}
#endif

}  // namespace platform
