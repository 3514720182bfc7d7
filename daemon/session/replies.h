// Every byte sent on a control connection and every line of the command log goes through
// these operations. All but writeCommandLog run on the connection's own thread.
#pragma once

#include <string>
#include <string_view>

#include "daemon/session/connection.h"
#include "daemon/users/user_files.h"

namespace velmora {

// One final reply line "%03d %s\r\n"; logged when replies are logged at this line's level.
// Returns what the send returned (bytes sent, or -1).
int sendReply(Connection& connection, int code, std::string_view text);

// One continuation line, "%03d-%s\r\n", or "%s\r\n" when code is 0. Nothing (0) when the
// connection is not verbose.
int sendReplyLines(Connection& connection, int code, std::string_view text);

// The same line whether or not the connection is verbose: for lines that are the reply's
// content (FEAT's features, STAT's status and listing), not decoration.
int sendContentLine(Connection& connection, int code, std::string_view text);

// The expanded lines of a message file as "%03d-" lines; an empty path is no file.
// Returns the bytes sent.
int sendMessageFile(Connection& connection, int code, const std::string& path);
// The same for a message file the caller opened (beneath a user's root).
int sendOpenedMessageFile(Connection& connection, int code, int fd);

// The 550 of a refused file command. The classic dialect sends `classicText` as it always
// did; the modern one names the argument as sent and why, from the file layer's result code:
// "<name>: No such file or directory.", "<name>: File exists; this account may not replace
// files." (with `right` upload; else "<name>: File exists."), "<name>: Permission denied: this account has no read right here.", "<name>: Not a
// plain file.", else "<name>: <classicText>".
void replyFileRefused(Connection& connection, std::string_view name, int reason, Right right,
                      std::string_view classicText);

// 501 "Invalid syntax for <word> command."
void replyInvalidSyntax(Connection& connection, std::string_view word);

// 553 "Requested action not taken. File name not allowed."
void replyNameNotAllowed(Connection& connection);

// <code> "<word> command successful."
void replyCommandOk(Connection& connection, int code, std::string_view word);

// The "Unknown Cmd" line in the command log at every level, then 502 "Unknown command".
void replyUnknownCommand(Connection& connection, std::string_view line);

// Appends the text to the command log with one write; any thread may call it.
void writeCommandLog(std::string_view text);

// "<serial>:<line>\r\n" to the command log when the configured level reaches the line's.
void logCommand(Connection& connection, std::string_view line);

}  // namespace velmora
