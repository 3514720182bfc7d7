// The status display: the title "%s Users:%lu" published to the status file in the run
// directory, the terminal's title and the service manager.
#pragma once

#include <string>

namespace velmora {

struct StatusDisplay {
    std::string statusFilePath;  // empty: no status file
    bool terminalTitle = false;  // standard output is a terminal and -o was not given
};

// The title for a user count: "<windowTitle> Users:<count>".
std::string statusTitle(const std::string& windowTitle, unsigned long userCount);

void publishStatus(const StatusDisplay& display, const std::string& title);

// Removes the status file at an orderly end, so a stale count is never read.
void withdrawStatus(const StatusDisplay& display);

}  // namespace velmora
