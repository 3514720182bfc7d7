#include <gtest/gtest.h>

#include <set>

#include "daemon/control/command_table.h"
#include "daemon/control/dispatcher.h"
#include "daemon/session/command_argument.h"
#include "daemon/users/letter_case.h"
#include "daemon/session/number_text.h"

namespace velmora {
namespace {

TEST(CommandTable, FortyEightUniqueFourByteWordsInHelpOrder) {
    std::set<std::string_view> words;
    std::string_view previous;
    for (const CommandEntry& entry : commandTable) {
        EXPECT_EQ(entry.word.size(), 4u);
        EXPECT_LT(previous, entry.word);
        EXPECT_NE(entry.handler == nullptr, entry.sessionHandler == nullptr) << entry.word;
        previous = entry.word;
        words.insert(entry.word);
    }
    EXPECT_EQ(words.size(), kCommandCount);
    EXPECT_EQ(findCommand("PASS")->level, kPassLogLevel);
    EXPECT_EQ(findCommand("CWD ")->level, 1u);
    EXPECT_EQ(findCommand("CWD"), nullptr);
}

// Every form a line can take behind its word, and what each reading of it gives.
TEST(CommandArgument, LineForms) {
    const struct {
        const char* line;
        std::size_t wordLength;
        const char* afterWord;
        bool endsAtWord;
        bool hasBlank;
        const char* text;
    } cases[] = {
        {"RETR a b", 4, " a b", false, true, "a b"},    // the text keeps its inner blanks
        {"RETR  a", 4, "  a", false, true, " a"},       // only one blank separates
        {"RETR ", 4, " ", false, true, ""},             // a blank and nothing behind it
        {"RETR", 4, "", true, false, ""},
        {"RETRa", 4, "a", false, false, ""},            // no blank: the character is skipped
        {"RETRab", 4, "ab", false, false, "b"},
        {"MKD x", 3, " x", false, true, "x"},           // a three-letter word
        {"MKD ", 3, " ", false, true, ""},              // as the dispatcher pads "MKD"
        {"CWDab", 3, "ab", false, false, "b"},          // XCWDab forwarded to CWD
        {"IDLE 300", 4, " 300", false, true, "300"},    // a SITE sub-command
        {"A 8", 1, " 8", false, true, "8"},             // TYPE's letter and its byte size
        {"", 4, "", true, false, ""},
    };
    for (const auto& c : cases) {
        const CommandArgument argument = commandArgument(c.line, c.wordLength);
        EXPECT_EQ(argument.afterWord, c.afterWord) << c.line;
        EXPECT_EQ(argument.endsAtWord(), c.endsAtWord) << c.line;
        EXPECT_EQ(argument.hasBlank(), c.hasBlank) << c.line;
        EXPECT_EQ(argument.text(), c.text) << c.line;
        EXPECT_EQ(argument.separated(), c.hasBlank ? std::optional<std::string>(c.text) : std::nullopt) << c.line;
    }
}

TEST(UpcaseWord, StopsAtTheFirstBlank) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"retr File.txt", "RETR File.txt"}, {" noop", " noop"}, {"", ""}, {"a1b-c", "A1B-C"},
                 {"\xe4x y", "\xe4X y"}};
    for (const auto& c : cases) {
        std::string text = c.in;
        upcaseWord(text);
        EXPECT_EQ(text, c.out);
    }
}

TEST(ParseUnsigned, FixedWidthLikeStrtoul) {
    std::size_t end = 0;
    EXPECT_EQ(parseUnsigned("  12x", 10, UINT32_MAX, end), 12u);
    EXPECT_EQ(end, 4u);
    EXPECT_EQ(parseUnsigned("x", 10, UINT32_MAX, end), 0u);
    EXPECT_EQ(end, 0u);
    EXPECT_EQ(parseUnsigned("0x1f", 10, UINT32_MAX, end), 0u);  // base 10 reads the 0 only
    EXPECT_EQ(end, 1u);
    EXPECT_EQ(parseUnsigned("0x1f", 0, UINT32_MAX, end), 31u);
    EXPECT_EQ(parseUnsigned("5000000000", 10, UINT64_MAX, end), 5000000000u);
    EXPECT_EQ(parseUnsigned("5000000000", 10, UINT32_MAX, end), UINT32_MAX);
}

}  // namespace
}  // namespace velmora
