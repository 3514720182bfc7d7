// The status display: status file, terminal title and service manager.
#include "daemon/startup/status.h"

#include "platform/console.h"
#include "platform/instance_socket.h"
#include "platform/service_notify.h"
#include "platform/small_files.h"

namespace velmora {

std::string statusTitle(const std::string& windowTitle, unsigned long userCount) {
    return windowTitle + " Users:" + std::to_string(userCount);
}

void publishStatus(const StatusDisplay& display, const std::string& title) {
    if (!display.statusFilePath.empty()) platform::replaceFileContent(display.statusFilePath, title);
    // OSC 0 sets the terminal window's title.
    if (display.terminalTitle) platform::consoleWrite("\033]0;" + title + "\007");
    platform::notifyServiceManager("STATUS=" + title);
}

void withdrawStatus(const StatusDisplay& display) {
    if (!display.statusFilePath.empty()) platform::removeFile(display.statusFilePath);
}

}  // namespace velmora
