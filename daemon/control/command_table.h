// The 48 command words the daemon recognises, in the order HELP lists them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "daemon/session/connection.h"

namespace velmora {

// Handlers get the command line without its CR LF and may change it in place.
using CommandHandler = void (*)(Connection& connection, std::string& line);
// USER, PASS and QUIT decide whether the connection stays: 1 keep, 0 close.
using SessionHandler = int (*)(Connection& connection, std::string& line);

inline constexpr std::uint32_t kPassLogLevel = 999;        // never reaches the command log
inline constexpr std::uint32_t kUnknownCommandLevel = 1;   // words that are no command

// Whether a word may run before the client has logged in.
enum class Login { notNeeded, needed };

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

// The entry of a four-byte command word, or nullptr.
const CommandEntry* findCommand(std::string_view word);

}  // namespace velmora
