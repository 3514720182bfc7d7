// One running instance per run directory. The first start holds the lock file for its
// life and takes requests on an AF_UNIX socket; a second start hands its request over
// (quit, come to the front, or a connected socket) and ends.
#pragma once

#include <string>

#include "daemon/startup/command_line.h"

namespace velmora {

struct InstancePaths {
    std::string lockPath;
    std::string socketPath;
    std::string statusPath;
    std::string runDirectory;
    std::string problem;  // why the run directory cannot be used; empty when it can
};

InstancePaths instancePaths();

// Whether an instance runs in the run directory, found without making anything: no run
// directory, no lock file. Empty when one runs, else the run directory's path.
std::string runDirectoryWithoutInstance();

enum class InstanceRole { first, second, noRunDirectory };

// Takes the instance lock when no other instance holds it.
InstanceRole claimInstance(const InstancePaths& paths);

// First instance: from now on second starts can reach it; their requests arrive in the
// message queue. False when the control socket cannot be made.
bool acceptInstanceRequests(const InstancePaths& paths);
void stopInstanceRequests(const InstancePaths& paths);

// Gives up the lock at the end of the shut-down, so a start right after a quit request
// becomes the first instance.
void releaseInstance();

// Tells the second start that waits on `requester` that its request was handled.
void answerRequest(int requester);

// Second start: hands the request to the running instance. Returns the exit code.
int sendToRunningInstance(const InstancePaths& paths, const StartOptions& options);

}  // namespace velmora
