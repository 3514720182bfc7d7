// Replies on a control connection and the lines of the command log.
#include "daemon/session/replies.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "daemon/session/log_record.h"
#include "daemon/session/control_channel.h"
#include "daemon/settings/settings.h"
#include "platform/socket.h"

namespace velmora {

namespace {

using LineBuffer = std::array<char, kLineBuffer>;

// Appends "%03d" and the separator (when code is not negative), the text and CR LF behind
// `length` bytes of the buffer; returns the new length. A line too long for the buffer loses
// the end of its text, never its line end.
std::size_t formatLine(LineBuffer& line, std::size_t length, int code, char separator, std::string_view text) {
    if (code >= 0) {
        const int written = std::snprintf(line.data() + length, line.size() - length, "%03d%c", code, separator);
        length += written > 0 ? static_cast<std::size_t>(written) : 0;
    }
    const std::size_t room = line.size() - 1 - 2 - length;  // a terminator's place stays free, as in C
    const std::size_t take = text.size() < room ? text.size() : room;
    // SECURITY: the text may hold a client's argument or a file name; a CR or LF in it would
    // end this reply early and forge another one. Guarded by
    // test_hardening.py::test_names_on_disk_with_control_bytes_are_shown_with_question_marks.
    for (std::size_t i = 0; i < take; ++i) line[length++] = text[i] == '\r' || text[i] == '\n' ? '?' : text[i];
    line[length++] = '\r';
    line[length++] = '\n';
    return length;
}

int sendText(Connection& connection, const char* data, std::size_t length) {
    return static_cast<int>(sendControlBytes(connection, data, length));
}

}  // namespace

int sendReply(Connection& connection, int code, std::string_view text) {
    const ServerSettings& settings = serverSettings();
    LineBuffer line;
    const int written = std::snprintf(line.data(), line.size(), "%lu:", static_cast<unsigned long>(connection.serial));
    const std::size_t prefix = written > 0 ? static_cast<std::size_t>(written) : 0;
    const std::size_t length = formatLine(line, prefix, code, ' ', text);
    // The reply as sent, its text shown escaped like every other piece of a log record.
    if (settings.logReplies && settings.commandLogLevel >= connection.logLevel)
        writeCommandLog(std::string(line.data(), prefix) +
                        oneLine(std::string_view(line.data() + prefix, length - prefix - 2)) + "\r\n");
    return sendText(connection, line.data() + prefix, length - prefix);
}

int sendReplyLines(Connection& connection, int code, std::string_view text) {
    if (!connection.verbose) return 0;
    return sendContentLine(connection, code, text);
}

int sendContentLine(Connection& connection, int code, std::string_view text) {
    LineBuffer line;
    const std::size_t length = formatLine(line, 0, code != 0 ? code : -1, '-', text);
    return sendText(connection, line.data(), length);
}

void replyInvalidSyntax(Connection& connection, std::string_view word) {
    sendReply(connection, 501, "Invalid syntax for " + std::string(word) + " command.");
}

namespace {

std::string_view rightWords(Right right) {
    switch (right) {
        case Right::read: return "read";
        case Right::write: return "write";
        case Right::upload: return "upload";
        case Right::writeOrUpload: return "write or upload";
        case Right::enter: return "read";
        case Right::none: break;
    }
    return "such";
}

}  // namespace

void replyFileRefused(Connection& connection, std::string_view name, int reason, Right right,
                      std::string_view classicText) {
    if (serverSettings().classicDialect) {
        sendReply(connection, 550, classicText);
        return;
    }
    std::string text(name);
    switch (reason) {
        case platform::kErrorFileNotFound:
        case platform::kErrorPathNotFound:
        case platform::kErrorNoMoreFiles: text += ": No such file or directory."; break;
        case platform::kErrorFileExists:
            // Only an upload right stops a replacement; a name STOU finds taken simply is.
            text += right == Right::upload ? ": File exists; this account may not replace files." : ": File exists.";
            break;
        case platform::kErrorAccessDenied:
            text += ": Permission denied: this account has no " + std::string(rightWords(right)) + " right here.";
            break;
        case platform::kErrorNotPlainFile: text += ": Not a plain file."; break;
        default: text += ": " + std::string(classicText); break;
    }
    sendReply(connection, 550, text);
}

void replyNameNotAllowed(Connection& connection) {
    sendReply(connection, 553, "Requested action not taken. File name not allowed.");
}

// Put together on the stack: the commonest replies (NOOP, TYPE, PORT...) take no lock of the
// memory allocator, which a thousand connection threads share.
void replyCommandOk(Connection& connection, int code, std::string_view word) {
    constexpr std::string_view kSuccessful = " command successful.";
    std::array<char, kLineBuffer> text;
    const std::size_t take = std::min(word.size(), text.size() - kSuccessful.size());
    std::memcpy(text.data(), word.data(), take);
    std::memcpy(text.data() + take, kSuccessful.data(), kSuccessful.size());
    sendReply(connection, code, std::string_view(text.data(), take + kSuccessful.size()));
}

void replyUnknownCommand(Connection& connection, std::string_view line) {
    writeCommandLog(std::to_string(connection.serial) + ":Unknown Cmd:" + oneLine(line) + "\r\n");
    sendReply(connection, 502, "Unknown command");
}

}  // namespace velmora
