// The daemon's three log files.
#pragma once

#include <string>

#include "daemon/settings/settings.h"

namespace velmora {

// Opens the command log, and the transfer and user logs when they are enabled, for
// appending. A log that cannot be opened is simply not written. They stay open until the
// process ends.
void openLogFiles(ServerSettings& settings, const std::string& commandLogPath, const std::string& transferLogPath,
                  const std::string& userLogPath);

// Opens each open log file's path anew, after logrotate has moved the files away.
void reopenLogFiles();

// The failure lines that end the daemon go to the command log and to standard error, so
// that an administrator at a terminal or a service manager sees why it stopped.
void reportFatal(const std::string& line);

// A problem the daemon goes on with (a profile it cannot read): the same two places.
void reportProblem(const std::string& line);

// What the daemon tells its operator about itself (where it listens, that it stopped):
// standard error, and in the modern dialect the command log too (the classic command log
// keeps its own lines only). `line` ends in CR LF.
void announce(const std::string& line);

}  // namespace velmora
