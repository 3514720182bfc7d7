#include <gtest/gtest.h>

#include <set>

#include "daemon/control/command_table.h"
#include "daemon/control/dispatcher.h"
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
