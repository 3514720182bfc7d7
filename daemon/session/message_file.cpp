// Message files: text files sent as continuation lines, with their "%" macros expanded.
#include "daemon/session/message_file.h"

#include "platform/confined.h"

#include <cstdio>

#include "daemon/session/connection.h"
#include "daemon/session/user_count.h"
#include "daemon/session/control_channel.h"
#include "daemon/session/replies.h"
#include "daemon/settings/settings.h"
#include "daemon/users/user_table.h"
#include "platform/small_files.h"
#include "platform/socket.h"
#include "daemon/session/date_names.h"

namespace velmora {

namespace {

std::string limitText(std::uint32_t limit) { return limit == 0 ? "unlimited" : std::to_string(limit); }

std::string dateText(const platform::DateTime& time) {
    char text[64];
    std::snprintf(text, sizeof text, "%s %s %d %d:%02d:%02d %d", weekdayName(time.weekday),
                  monthName(time.month), time.day, time.hours, time.minutes, time.seconds, time.year);
    return text;
}

MacroValues macroValues(const Connection& connection) {
    const ServerSettings& settings = serverSettings();
    MacroValues values;
    values.cwd = connection.cwd;
    values.hostName = settings.hostName;
    values.userName = userName(connection.userIndex);
    values.maxUsers = settings.maxUsers;
    values.userMaxLogins = userMaxLogins(connection.userIndex);
    values.userCount = currentUserCount();
    values.userLoginCount = userLoginCount(connection.userIndex);
    values.guestId = connection.guestId.value_or("");
    values.now = platform::now();
    values.windowTitle = settings.windowTitle;
    return values;
}

// SECURITY: a macro's value may come from the client (the guest's e-mail address behind %p,
// the directory behind %d); a CR or LF in it would end the reply line early and forge the
// next one, so each becomes "?" as in every reply. Guarded by
// test_hardening.py::test_logs_show_control_bytes_escaped.
void appendValue(std::string& out, std::string_view value) {
    for (const char c : value) out += c == '\r' || c == '\n' ? '?' : c;
}

}  // namespace

std::string expandMessageLine(std::string_view text, const MacroValues& values) {
    text = text.substr(0, text.find('\0'));  // a zero byte ends the text
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) break;  // "%" at the end of a line is dropped
        const char macro = text[i];
        // %m and %n consume the selector behind them; a missing selector means the user's own.
        const bool global = (macro == 'm' || macro == 'n') && i + 1 < text.size() && text[i + 1] == 'g';
        if ((macro == 'm' || macro == 'n') && i + 1 < text.size()) ++i;
        switch (macro) {
            case 'd': appendValue(out, values.cwd); break;
            case 'h': appendValue(out, values.hostName); break;
            case 'i': appendValue(out, values.userName); break;
            case 'm': out += limitText(global ? values.maxUsers : values.userMaxLogins); break;
            case 'n': out += std::to_string(global ? values.userCount : values.userLoginCount); break;
            case 'p': appendValue(out, values.guestId); break;
            case 't': out += dateText(values.now); break;
            case 'v': appendValue(out, values.windowTitle); break;
            default: out += macro; break;
        }
    }
    return out;
}

std::vector<std::string_view> messageFileLines(std::string_view content) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t end = content.find('\n'); end != std::string_view::npos; end = content.find('\n', start)) {
        std::size_t textEnd = end;
        if (textEnd > start && content[textEnd - 1] == '\r') --textEnd;
        lines.push_back(content.substr(start, textEnd - start));
        start = end + 1;
    }
    return lines;
}

namespace {

int sendMessageContent(Connection& connection, int code, const std::string& content) {
    const std::vector<std::string_view> lines = messageFileLines(content);
    if (lines.empty()) return 0;
    const MacroValues values = macroValues(connection);
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%03d-", code);
    int total = 0;
    for (const std::string_view text : lines) {
        std::string line = prefix + expandMessageLine(text, values);
        if (line.size() > kMessageLineBuffer - 3) line.resize(kMessageLineBuffer - 3);  // room for CR LF and terminator
        line += "\r\n";
        const long sent = sendControlBytes(connection, line.data(), line.size());
        if (sent > 0) total += static_cast<int>(sent);
    }
    return total;
}

}  // namespace

int sendMessageFile(Connection& connection, int code, const std::string& path) {
    std::string content;
    if (!connection.verbose || path.empty() || !platform::readFileHead(path, kMessageFileRead, content)) return 0;
    return sendMessageContent(connection, code, content);
}

int sendOpenedMessageFile(Connection& connection, int code, int fd) {
    std::string content;
    if (!connection.verbose || !platform::readOpenedHead(fd, kMessageFileRead, content)) return 0;
    return sendMessageContent(connection, code, content);
}

}  // namespace velmora
