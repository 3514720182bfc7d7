// The command log and the opening of the three log files.
#include "daemon/session/command_log.h"

#include <array>
#include <charconv>
#include <cstring>

#include "daemon/session/log_record.h"
#include "daemon/session/replies.h"
#include "daemon/settings/settings.h"
#include "platform/console.h"

namespace velmora {

namespace {

// A log line on standard error, ending in LF alone as terminal and journal expect.
void writeToStandardError(const std::string& line) {
    std::string text = line;
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
    platform::consoleWriteError(text + "\n");
}

}  // namespace

void openLogFiles(ServerSettings& settings, const std::string& commandLogPath, const std::string& transferLogPath,
                  const std::string& userLogPath) {
    settings.commandLogFile.open(commandLogPath.c_str());
    if (settings.transferLogEnabled) settings.transferLogFile.open(transferLogPath.c_str());
    if (settings.userLogEnabled) settings.userLogFile.open(userLogPath.c_str());
}

void reopenLogFiles() {
    const ServerSettings& settings = serverSettings();
    for (const platform::LogFile* log : {&settings.commandLogFile, &settings.transferLogFile, &settings.userLogFile})
        if (log->isOpen()) log->reopen();
}

void writeCommandLog(std::string_view text) { serverSettings().commandLogFile.write(text); }

// The record is put together on the stack (a command line fits its buffer) and goes out with
// one write: no allocation, so no lock shared with the other connection threads.
void logCommand(Connection& connection, std::string_view line) {
    if (serverSettings().commandLogLevel < connection.logLevel) return;
    if (line.size() > kLineBuffer) {  // not from the line buffer: no stack copy
        writeCommandLog(std::to_string(connection.serial) + ":" + oneLine(line) + "\r\n");
        return;
    }
    std::array<char, 24 + kLineBuffer * kLogEscapeGrowth + 2> record;
    const auto serialEnd = std::to_chars(record.data(), record.data() + 24, connection.serial).ptr;
    std::size_t length = static_cast<std::size_t>(serialEnd - record.data());
    record[length++] = ':';
    // SECURITY: a CR or LF of the client's line would split the record and forge the next,
    // and an escape sequence would take over the terminal of whoever follows the log.
    // Guarded by test_hardening.py::test_logs_show_control_bytes_escaped.
    length += escapeForLog(line, record.data() + length);
    record[length++] = '\r';
    record[length++] = '\n';
    writeCommandLog(std::string_view(record.data(), length));
}

void reportFatal(const std::string& line) { reportProblem(line); }

void reportProblem(const std::string& line) {
    writeCommandLog(line);
    writeToStandardError(line);
}

void announce(const std::string& line) {
    if (!serverSettings().classicDialect) writeCommandLog(line);
    writeToStandardError(line);
}

}  // namespace velmora
