// What is wrong with the profile, told to the administrator once per change.
#include "daemon/session/profile_report.h"

#include <mutex>

#include "daemon/session/command_log.h"
#include "daemon/session/log_record.h"
#include "daemon/settings/settings.h"
#include "platform/profile_store.h"

namespace velmora {

namespace {

// Connection threads report as they read the profile; one of them says it.
std::mutex reportMutex;
std::string lastProblem;

}  // namespace

void reportProfileState(const std::string& problem) {
    const std::lock_guard lock(reportMutex);
    if (problem == lastProblem) return;
    const std::string shown = platform::profileDisplayName(serverSettings().iniPath);
    if (problem.empty())
        reportProblem("Profile " + oneLine(shown) + " is readable again\r\n");
    else
        reportProblem("Profile " + oneLine(shown) + " cannot be read: " + oneLine(problem) + "\r\n");
    lastProblem = problem;
}

}  // namespace velmora
