// initSockets: the host name and the start banner, the last start-up step before serving.
#include "daemon/startup/init_sockets.h"

#include <cstdio>

#include "daemon/session/command_log.h"
#include "daemon/session/replies.h"
#include "daemon/session/date_names.h"
#include "daemon/settings/settings.h"
#include "daemon/startup/tls_setup.h"
#include "platform/clock.h"
#include "platform/socket.h"

namespace velmora {

namespace {
// Stores the host name in the settings, then logs the start banner, the host name and, when a TLS
// server is set, a line on its send path.
constexpr std::size_t kHostNameMax = 49;
}  // namespace

bool initSockets(ServerSettings& settings) {
    platform::ignoreBrokenPipes();
    // The name is written straight into the settings; on failure the step ends before any banner
    // is logged.
    if (!platform::localHostName(settings.hostName, kHostNameMax)) {
        reportFatal("Failed to initialise socket libraries...Daemon is not running\r\n");
        return false;
    }
    const platform::DateTime t = platform::now();
    char banner[200];
    // snprintf bounds the text to 199 characters and the terminator, however long the window title
    // is.
    std::snprintf(banner, sizeof banner, "%s started %d:%02d %s %d %s %d\r\n", settings.windowTitle.c_str(), t.hours,
                  t.minutes, weekdayName(t.weekday), t.day, monthName(t.month), t.year);
    writeCommandLog(banner);
    writeCommandLog("Hostname: " + settings.hostName + "\r\n");
    if (settings.tls.server) writeCommandLog(tlsSendPathLine(settings.tls));
    return true;
}

}  // namespace velmora
