/*
 * Checks the conversion of line ends to CR LF in text that arrives block by block. convertStream
 * passes the blocks through a single converter, which has to remember a CR at the end of one block
 * to judge an LF at the start of the next. The results are compared with a table of fixed cases,
 * with the same text cut at other places, and with a plain reference version on random input.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "daemon/transfer/ascii_convert.h"

namespace velmora {
namespace {

// Converts `blocks` as one stream, the way a download feeds its file blocks.
std::string convertStream(const std::vector<std::string>& blocks) {
    // One converter serves the whole stream; a new one for each block would turn "\r" followed by
    // "\n" into "\r\r\n".
    AsciiConverter converter;
    std::string result;
    for (const std::string& block : blocks) {
        // The buffer must hold the longest possible result before the call; the returned length
        // then trims it.
        std::string out(asciiBound(block.size()), '\0');
        out.resize(convertToAscii(converter, block.data(), block.size(), out.data()));
        result += out;
    }
    return result;
}

struct Case {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(AsciiConvert, LineEndsOfOneBlock) {
    const Case cases[] = {
        {"lone LF gets its CR", "a\nb\n", "a\r\nb\r\n"},
        {"CR LF stays", "a\r\nb", "a\r\nb"},
        {"lone CR stays", "a\rb", "a\rb"},
        {"CR CR LF", "\r\r\n", "\r\r\r\n"},
        {"CR at the very end goes alone", "ab\r", "ab\r"},
        {"LF first", "\nx", "\r\nx"},
        {"LF LF", "\n\n", "\r\n\r\n"},
        {"no line ends", "plain text", "plain text"},
        {"empty", "", ""},
        {"bytes above 127 unchanged", "\xff\xfe\n", "\xff\xfe\r\n"},
        {"NUL bytes unchanged", std::string("a\0b\n", 4), std::string("a\0b\r\n", 5)},
    };
    for (const Case& c : cases) EXPECT_EQ(convertStream({c.input}), c.expected) << c.name;
}

TEST(AsciiConvert, CrLfAcrossBlocksStaysOnePair) {
    EXPECT_EQ(convertStream({"abc\r", "\ndef"}), "abc\r\ndef");
    EXPECT_EQ(convertStream({"abc\r", "\r\n"}), "abc\r\r\r\n");
    // An empty block in between must not make the converter forget the CR.
    EXPECT_EQ(convertStream({"\r", "", "\n"}), "\r\n");
    EXPECT_EQ(convertStream({"x\r", "y\n"}), "x\ry\r\n");
}

TEST(AsciiConvert, SameResultHoweverTheStreamIsCut) {
    std::string text;
    for (int i = 0; i < 500; ++i) text += (i % 7 == 0) ? "\r\n" : (i % 5 == 0) ? "\r" : "line\n";
    const std::string whole = convertStream({text});
    // With a cut of 1 each CR LF pair is split between two blocks; the larger cuts split some of
    // them.
    for (std::size_t cut = 1; cut < 40; ++cut) {
        std::vector<std::string> blocks;
        for (std::size_t at = 0; at < text.size(); at += cut) blocks.push_back(text.substr(at, cut));
        ASSERT_EQ(convertStream(blocks), whole) << "blocks of " << cut;
    }
}

// The rule written the plainest way, one byte at a time.
std::string referenceConversion(const std::string& input) {
    std::string out;
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '\r') {
            // A CR takes the next byte along, whatever it is. In "\r\r\n" the two CRs are copied
            // together, so the LF counts as lone and gets its own CR: "\r\r\r\n". At the end of
            // the input substr returns the CR alone.
            out += input.substr(i, 2);
            ++i;
            continue;
        }
        if (input[i] == '\n') out += '\r';
        out += input[i];
    }
    return out;
}

TEST(AsciiConvert, MatchesTheByteByByteRuleOnRandomStreams) {
    // The fixed seed gives the same streams on each run, so a failing round can be repeated.
    std::mt19937 random(42);
    // Mostly CR and LF, so every combination of them occurs, in random cuts.
    const char alphabet[] = {'\r', '\n', '\r', '\n', 'a', '\0'};
    for (int round = 0; round < 300; ++round) {
        std::string text(random() % 400, ' ');
        for (char& c : text) c = alphabet[random() % sizeof alphabet];
        std::vector<std::string> blocks;
        for (std::size_t at = 0; at < text.size();) {
            // At least 1, or the loop would not advance; substr shortens the last block to what is
            // left.
            const std::size_t cut = 1 + random() % 50;
            blocks.push_back(text.substr(at, cut));
            at += cut;
        }
        ASSERT_EQ(convertStream(blocks), referenceConversion(text)) << "round " << round;
    }
}

}  // namespace
}  // namespace velmora
