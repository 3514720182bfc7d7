// The command words the daemon recognises: the 48 of the classic dialect, in the order HELP
// lists them, and the modern dialect's own.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "daemon/session/command_argument.h"
#include "daemon/session/connection.h"

namespace velmora {

// Handlers get the command line without its CR LF and may change it in place.
using CommandHandler = void (*)(Connection& connection, std::string& line);
// USER, PASS and QUIT decide whether the connection stays: 1 keep, 0 close.
using SessionHandler = int (*)(Connection& connection, std::string& line);

inline constexpr std::uint32_t kPassLogLevel = 999;        // never reaches the command log
inline constexpr std::uint32_t kUnknownCommandLevel = 1;   // words that are no command

// Whether a word may run before the client has logged in. `neededForArgument`: alone it
// may (STAT, the server's status), with an argument it may not (STAT of a path).
enum class Login { notNeeded, needed, neededForArgument };

// The login column of a row. It has no default, so a row that leaves it out does not compile.
struct LoginColumn {
    constexpr LoginColumn(Login value) : login(value) {}  // implicit: rows write Login::needed
    Login login;
};

struct CommandEntry {
    std::string_view word;     // four bytes; a three-letter word ends in a blank
    LoginColumn login;         // checked once by the dispatcher, before the handler runs
    bool implemented;          // false: marked "*" in HELP
    std::uint32_t level;       // command-log level of its lines
    CommandHandler handler;    // exactly one of handler and sessionHandler is set
    SessionHandler sessionHandler;
};

inline constexpr std::size_t kCommandCount = 48;
extern const std::array<CommandEntry, kCommandCount> commandTable;

// True when the line names something behind its word: a blank and at least one character.
inline bool namesSomething(const CommandArgument& argument) { return argument.hasBlank() && !argument.text().empty(); }

// Whether the line needs a login before its handler may run.
bool needsLogin(const CommandEntry& entry, const std::string& line);

// The entry of a four-byte command word, or nullptr.
const CommandEntry* findCommand(std::string_view word);

// The modern dialect (off with --classic): the words it adds and the classic words it
// answers otherwise, in alphabetical order.
inline constexpr std::size_t kModernCount = 23;
extern const std::array<CommandEntry, kModernCount> modernCommands;

// The entry of a word in the dialect in force: the modern table first, then the classic one.
const CommandEntry* findDialectCommand(std::string_view word, bool classic);

}  // namespace velmora
