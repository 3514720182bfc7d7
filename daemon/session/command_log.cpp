// The command log and the opening of the three log files.
#include "daemon/session/command_log.h"

#include "daemon/session/replies.h"
#include "daemon/settings/settings.h"
#include "platform/console.h"

namespace velmora {

void openLogFiles(ServerSettings& settings, const std::string& commandLogPath, const std::string& transferLogPath,
                  const std::string& userLogPath) {
    settings.commandLogFile.open(commandLogPath.c_str());
    if (settings.transferLogEnabled) settings.transferLogFile.open(transferLogPath.c_str());
    if (settings.userLogEnabled) settings.userLogFile.open(userLogPath.c_str());
}

void writeCommandLog(std::string_view text) { serverSettings().commandLogFile.write(text); }

void logCommand(Connection& connection, std::string_view line) {
    if (serverSettings().commandLogLevel < connection.logLevel) return;
    std::string record = std::to_string(connection.serial);
    record += ':';
    record += line;
    record += "\r\n";
    writeCommandLog(record);
}

void reportFatal(const std::string& line) {
    writeCommandLog(line);
    // The same line on standard error, ending in LF alone as terminal and journal expect.
    std::string text = line;
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
    platform::consoleWriteError(text + "\n");
}

}  // namespace velmora
