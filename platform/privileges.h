// Root only as long as start-up needs it: the account the daemon serves as (--user), the
// switch to it, and the capabilities given up on the way.
#pragma once

#include <optional>
#include <string>

#include <sys/types.h>

namespace platform {

struct Account {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The account of a user name (the password database, NSS included); nothing when there is
// no such user.
std::optional<Account> findAccount(const std::string& name);

bool runningAsRoot();
uid_t currentUser();

// Whether this process may make and remove files in the directory.
bool directoryWritable(const std::string& path);

// Makes the process the account's for good: its groups (those the group database gives it),
// its group and user ID (real, effective and saved), no capability in any set (the bounding
// and ambient sets emptied while root still may), and no new privileges through exec.
// Call while the process has one thread: capabilities belong to each thread. Empty when done,
// else what failed (the process must then end: it may be half switched).
std::string becomeAccount(const Account& account);

// What /proc/self/status would show as the effective capabilities, as a number.
unsigned long long effectiveCapabilities();

// The file-mode mask of the whole process; returns the one before.
unsigned setFileModeMask(unsigned mask);

}  // namespace platform
