// The command words the daemon recognises: the 48 of the classic dialect, in the order HELP
// lists them, and the modern dialect's own.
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

struct CommandEntry {
    std::string_view word;     // four bytes; a three-letter word ends in a blank
    bool implemented;          // false: marked "*" in HELP
    std::uint32_t level;       // command-log level of its lines
    CommandHandler handler;    // exactly one of handler and sessionHandler is set
    SessionHandler sessionHandler;
};

inline constexpr std::size_t kCommandCount = 48;
extern const std::array<CommandEntry, kCommandCount> commandTable;

// The entry of a four-byte command word, or nullptr.
const CommandEntry* findCommand(std::string_view word);

// The modern dialect (off with --classic): the words it adds and the classic words it
// answers otherwise, in alphabetical order.
inline constexpr std::size_t kModernCount = 18;
extern const std::array<CommandEntry, kModernCount> modernCommands;

// The entry of a word in the dialect in force: the modern table first, then the classic one.
const CommandEntry* findDialectCommand(std::string_view word, bool classic);

}  // namespace velmora
