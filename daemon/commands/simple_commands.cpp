// Transfer parameters (TYPE, STRU, MODE, ALLO) and the commands answered with one reply.
#include "daemon/commands/simple_commands.h"

#include "daemon/session/command_argument.h"
#include "daemon/session/number_text.h"
#include "daemon/session/replies.h"
#include "daemon/users/letter_case.h"

namespace velmora {

namespace {

// In "A N" the letter is at index 0, the blank at 1 and the form at 2.
constexpr std::size_t kTypeForm = 2;     // in the argument: TYPE A <form>, TYPE L <byte size>

// The code letter that begins the argument, upper-cased; '\0' when there is none.
char codeLetter(const std::string& argument) {
    // front() on an empty string is undefined, so this check must come first. The '\0' matches
    // none of the callers' letters and leads to their syntax reply.
    if (argument.empty()) return '\0';
    char letter = argument.front();
    upcaseWord(&letter, 1);
    return letter;
}

// The first piece must become a std::string: adding a char to a plain `const char*` would move the
// pointer instead of joining text.
std::string withLetter(const char* before, char letter, const char* after) {
    return std::string(before) + letter + after;
}

void typeAscii(Connection& connection, const std::string& argument) {
    // An argument that ends at the letter or its blank names no form: ASCII non-print.
    const char form = argument.size() > kTypeForm ? argument[kTypeForm] : '\0';
    // N and T are both accepted and stored alike as 'A', so the form is not remembered. An
    // unsupported form gets 504 and leaves the current type as it was.
    if (form == '\0' || form == 'N' || form == 'T') {
        connection.transferType = 'A';
        sendReply(connection, 200, "Type A set.");
    } else {
        sendReply(connection, 504, withLetter("Form ", form, " not implemented."));
    }
}

// Takes the argument of TYPE, not the whole line: for "L 8" the word is one letter long, hence the
// 1 passed to commandArgument.
void typeLocal(Connection& connection, const std::string& argument) {
    // The byte size follows the one-letter type and its blank.
    if (parseUnsigned32(commandArgument(argument, 1).text(), 0) != 8) {
        sendReply(connection, 504, "Byte size must be 8.");
        return;
    }
    // Stored as 'I' because 8-bit local bytes are the same as binary. Code that tests
    // `transferType` therefore needs no case for L.
    connection.transferType = 'I';
    sendReply(connection, 200, "Type set to L (byte size 8).");
}

}  // namespace

// Chooses by the first letter of the argument. The refused cases do not touch `transferType`, so a
// failed TYPE keeps the earlier setting.
void typeCommand(Connection& connection, std::string& line) {
    const std::string argument = commandArgument(line).text();
    switch (codeLetter(argument)) {
        case 'A': typeAscii(connection, argument); break;
        case 'E': sendReply(connection, 504, "Type E not implemented."); break;
        case 'I':
            connection.transferType = 'I';
            sendReply(connection, 200, "Type I set.");
            break;
        case 'L': typeLocal(connection, argument); break;
        default: replyInvalidSyntax(connection, "TYPE"); break;
    }
}

// Nothing is stored, since F is the one structure accepted. R and P are known but unsupported
// (504); another letter or an empty argument is a syntax error.
void struCommand(Connection& connection, std::string& line) {
    const char letter = codeLetter(commandArgument(line).text());
    if (letter == 'F')
        sendReply(connection, 200, "Structure F set.");
    else if (letter == 'R' || letter == 'P')
        sendReply(connection, 504, withLetter("Structure ", letter, " not implemented."));
    else
        replyInvalidSyntax(connection, "STRU");
}

// Works like struCommand: S is the one accepted mode, so there is no state to set.
void modeCommand(Connection& connection, std::string& line) {
    const char letter = codeLetter(commandArgument(line).text());
    if (letter == 'S')
        sendReply(connection, 200, "Mode S set.");
    else if (letter == 'B' || letter == 'C')
        sendReply(connection, 504, withLetter("Mode ", letter, " not implemented."));
    else
        replyInvalidSyntax(connection, "MODE");
}

void alloCommand(Connection& connection, std::string& line) {
    std::size_t end = 0;
    // `end`, where parsing stopped, is required by the call but not examined, so ALLO gets its
    // positive reply whatever the text was. The number replaces the one from an earlier ALLO.
    connection.transferSize = parseUnsigned(commandArgument(line).text(), 10, UINT64_MAX, end);
    replyCommandOk(connection, 200, "ALLO");
}

void noopCommand(Connection& connection, std::string&) { replyCommandOk(connection, 200, "NOOP"); }

void systCommand(Connection& connection, std::string&) { sendReply(connection, 215, "UNIX type:OS/2"); }

void pwdCommand(Connection& connection, std::string&) {
    sendReply(connection, 257, "\"" + connection.cwd + "\" is the current directory.");
}

void acctCommand(Connection& connection, std::string&) {
    sendReply(connection, 202, "ACCT command not needed at this site.");
}

// Has the int return of the session handlers because it ends the session: the reply goes out
// first, then 0 asks the caller to close.
int quitCommand(Connection& connection, std::string&) {
    sendReply(connection, 221, "Goodbye.");
    return 0;
}

void notImplementedCommand(Connection& connection, std::string&) {
    sendReply(connection, 502, "Command not implemented.");
}

}  // namespace velmora
