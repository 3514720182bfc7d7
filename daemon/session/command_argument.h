// commandArgument: the one reading of what follows the command word on a control line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The command words of the table are four bytes; a three-letter word ends in a blank there.
inline constexpr std::size_t kWordLength = 4;

// What follows the command word on a line. The character behind the word should be the
// blank that separates the argument; a line without it is answered by each command in its
// own way, so the forms are all kept here.
struct CommandArgument {
    std::string afterWord;  // everything behind the word, from that separating character on

    // The line ends at the word.
    bool endsAtWord() const { return afterWord.empty(); }
    // A blank follows the word.
    bool hasBlank() const { return !afterWord.empty() && afterWord.front() == ' '; }
    // Behind the word and its separating character; empty when the line is shorter.
    std::string text() const { return afterWord.size() > 1 ? afterWord.substr(1) : std::string(); }
    // The text when a blank separates it from the word; nothing otherwise.
    std::optional<std::string> separated() const {
        return hasBlank() ? std::optional<std::string>(text()) : std::nullopt;
    }
};

// Splits `line` behind a word of `wordLength` characters (3 for a three-letter word, whose
// blank the dispatcher has made sure of).
CommandArgument commandArgument(std::string_view line, std::size_t wordLength = kWordLength);

}  // namespace velmora
