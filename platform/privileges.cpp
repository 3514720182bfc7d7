// The switch from root to the serving account.
#include "platform/privileges.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// getpwnam_r keeps the entry's strings in a buffer of this size; an entry that needs more fails
// the lookup, which findAccount reports as no account.
constexpr std::size_t kAccountBuffer = 16 * 1024;

// Reads errno, so call it before anything else can change it.
std::string failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Every capability the running kernel knows, dropped from the bounding set (which needs
// CAP_SETPCAP, so while still root); the loop ends at the first number the kernel refuses.
std::string emptyBoundingSet() {
    for (int cap = 0; cap < 64; ++cap) {
        if (::prctl(PR_CAPBSET_READ, cap, 0, 0, 0) < 0) break;
        if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return failed("cannot empty the capability bounding set");
    }
    return {};
}

std::string emptyCapabilitySets() {
    // Process ID 0 means the calling thread. Version 3 passes each set as two 32-bit words, and
    // the zeroed data clears effective, permitted and inheritable alike.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capset, &header, data) != 0) return failed("cannot drop the capabilities");
    return {};
}

}  // namespace

std::optional<Account> findAccount(const std::string& name) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(kAccountBuffer);
    // An unknown name returns 0 with `found` left null, so both are tested.
    if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    return Account{name, found->pw_uid, found->pw_gid};
}

bool runningAsRoot() { return ::geteuid() == 0; }

uid_t currentUser() { return ::geteuid(); }

// access() judges by the real user and group IDs, not the effective ones. Adding or removing an
// entry takes both write and search permission.
bool directoryWritable(const std::string& path) { return ::access(path.c_str(), W_OK | X_OK) == 0; }

std::string becomeAccount(const Account& account) {
    if (::prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0) != 0) return failed("cannot clear keep-capabilities");
    if (::geteuid() == 0) {
        if (std::string problem = emptyBoundingSet(); !problem.empty()) return problem;
        if (::initgroups(account.name.c_str(), account.gid) != 0) return failed("cannot set the account's groups");
    }
    // EINVAL comes from a kernel without ambient capabilities, where there is nothing to clear.
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
        return failed("cannot clear the ambient capabilities");
    // The group goes first: once the user ID is no longer root's, the right to change groups is
    // gone.
    if (::setresgid(account.gid, account.gid, account.gid) != 0) return failed("cannot change the group");
    if (::setresuid(account.uid, account.uid, account.uid) != 0) return failed("cannot change the user");
    // Comes after the ID changes, which need capabilities themselves.
    if (std::string problem = emptyCapabilitySets(); !problem.empty()) return problem;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return failed("cannot forbid new privileges");
    // A way back to root would undo all of it: the switch is checked, not trusted.
    uid_t real, effective, saved;
    // The setuid(0) probe must fail; it is skipped for user 0, where it would rightly succeed.
    if (::getresuid(&real, &effective, &saved) != 0 || real != account.uid || effective != account.uid ||
        saved != account.uid || (account.uid != 0 && ::setuid(0) == 0))
        return "the user did not change for good";
    return {};
}

unsigned long long effectiveCapabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    // A failed read gives all bits set, so it can't pass for having no capabilities.
    if (::syscall(SYS_capget, &header, data) != 0) return ~0ULL;
    // Capability 33 is bit 1 of data[1] and lands on bit 33.
    return (static_cast<unsigned long long>(data[1].effective) << 32) | data[0].effective;
}

unsigned setFileModeMask(unsigned mask) { return ::umask(static_cast<mode_t>(mask)); }

}  // namespace platform
