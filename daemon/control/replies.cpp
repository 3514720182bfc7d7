/*
 * Builds FTP reply lines and sends them on the control socket. Single replies go through
 * sendReply, which may also log them; the helpers after it supply fixed wordings, while
 * sendReplyLines sends continuation text without logging it.
 */
#include "daemon/control/replies.h"

#include <cstdio>

#include "daemon/settings.h"
#include "platform/socket.h"

namespace velmora {

namespace {

// "%03d" for any int, as the reply formats print it.
std::string threeDigits(int code) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%03d", code);
    return digits;
}

// A line too long for the 280-byte buffer loses the end of its text, never its line end.
void appendCapped(std::string& line, std::string_view text, std::size_t limit) {
    // The 2 keeps space for CR LF; a line already at the limit gets room 0, where the unsigned
    // subtraction would otherwise wrap round.
    const std::size_t room = limit > line.size() + 2 ? limit - line.size() - 2 : 0;
    line.append(text.substr(0, room));
    line += "\r\n";
}

int sendText(const Connection& connection, std::string_view text) {
    return static_cast<int>(platform::sendAll(connection.ctrlSocket, text.data(), text.size()));
}

}  // namespace

int sendReply(Connection& connection, int code, std::string_view text) {
    const ServerSettings& settings = serverSettings();
    std::string line = std::to_string(connection.serial) + ":";
    const std::size_t prefix = line.size();
    line += threeDigits(code);
    line += ' ';
    // The log's serial counts towards the limit: with serial 42, "42:530 " takes 7 of 279 bytes,
    // leaving 270 for text.
    appendCapped(line, text, kLineBuffer - 1);
    if (settings.logReplies && settings.commandLogLevel >= connection.logLevel) writeCommandLog(line);
    // Drops the serial and colon, so the client's line starts at the code.
    return sendText(connection, std::string_view(line).substr(prefix));
}

int sendReplyLines(Connection& connection, int code, std::string_view text) {
    if (!connection.verbose) return 0;
    std::string line;
    // Code 0 sends the text with no code in front.
    if (code != 0) line = threeDigits(code) + "-";
    appendCapped(line, text, kLineBuffer - 1);
    return sendText(connection, line);
}

void replyInvalidSyntax(Connection& connection, std::string_view word) {
    sendReply(connection, 501, "Invalid syntax for " + std::string(word) + " command.");
}

void replyCommandOk(Connection& connection, int code, std::string_view word) {
    sendReply(connection, code, std::string(word) + " command successful.");
}

// On false the 530 has already been sent, so the caller should stop without another reply.
bool requireLogin(Connection& connection) {
    if (connection.loggedIn) return true;
    sendReply(connection, 530, "Login with USER first.");
    return false;
}

void replyUnknownCommand(Connection& connection, std::string_view line) {
    writeCommandLog(std::to_string(connection.serial) + ":Unknown Cmd:" + std::string(line) + "\r\n");
    sendReply(connection, 502, "Unknown command");
}

}  // namespace velmora
