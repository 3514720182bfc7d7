/*
 * Checks the text formats in which events, batches of events and check results travel, then the
 * JSON line and the digests. The packet tests are round trips: a value is encoded, decoded and
 * compared, and then damaged inputs must be refused. Values may hold separators, line ends and
 * NULs, so the tests concentrate on contents that could be mistaken for framing. The digest test
 * runs the same known values over a text and over a file with that content.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/session/event_packets.h"
#include "platform/digest.h"
#include "platform/file_io.h"
#include "platform/json_line.h"
#include "platform/unique_fd.h"
#include "temp_dir.h"

namespace velmora {
namespace {

using platform::JsonKind;

TEST(EventPackets, AnEventCrossesTheSocketWhole) {
    EventPacket sent;
    sent.type = kPacketCheck;
    // The largest 64-bit value, which would be lost if the id passed through a signed or narrower
    // type.
    sent.id = 18446744073709551615ULL;
    sent.name = "upload-check";
    // A client's text may hold "=", line ends and (once escaped nowhere else) a NUL.
    sent.fields = {{"user", "a=b\r\nc", JsonKind::text}, {"bytes", "42", JsonKind::number},
                   {"tls", "true", JsonKind::boolean}, {"path", std::string("x\0y", 3), JsonKind::text},
                   {"empty", "", JsonKind::text}};
    EventPacket got;
    ASSERT_TRUE(decodeEventPacket(encodeEventPacket(sent), got));
    EXPECT_EQ(got.type, kPacketCheck);
    EXPECT_EQ(got.id, sent.id);
    EXPECT_EQ(got.name, "upload-check");
    ASSERT_EQ(got.fields.size(), 5u);
    // Only the first "=" parts name from value, and a line end inside a value does not end the
    // field.
    EXPECT_EQ(got.fields[0].value, "a=b\r\nc");
    EXPECT_EQ(got.fields[1].kind, JsonKind::number);
    EXPECT_EQ(got.fields[2].kind, JsonKind::boolean);
    // A NUL closes a field in the packet, so one inside a value cannot be sent as it is and
    // arrives as "?".
    EXPECT_EQ(got.fields[3].value, "x?y");
    EXPECT_EQ(got.fields[4].value, "");
    // The damage in turn: nothing at all, no id, an id that is no number, no line end after the
    // name, a field without its closing NUL, and an unknown kind letter. The lengths 12 and 13 are
    // given because the last one must include its NUL.
    for (const std::string& bad : {std::string(), std::string("E"), std::string("Ex upload\n"), std::string("E1 upload"), std::string("E1 u\nsuser=x", 12),
                                  std::string("E1 u\nquser=x\0", 13)}) {
        EXPECT_FALSE(decodeEventPacket(bad, got)) << bad;
    }
}

TEST(EventPackets, ABatchSplitsIntoItsPacketsWhateverTheyHold) {
    // Texts that look like the batch's own framing, an empty one, a NUL.
    const std::vector<std::string> sent = {"E0 upload\n12:x", "", std::string("3:a\0b", 5), "E1 login\n"};
    std::string batch;
    for (const std::string& packet : sent) appendToBatch(batch, packet);
    std::vector<std::string_view> got;
    ASSERT_TRUE(splitBatch(batch, got));
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), sent);
    // These lack the leading M, announce 4 bytes where 3 follow, have no colon, have no number, or
    // end in "2:b", which is no whole packet.
    for (const std::string& bad : {std::string(), std::string("E3:abc"), std::string("M4:abc"), std::string("M3abc"),
                                   std::string("Mx:a"), std::string("M1:a2:b")}) {
        got.clear();
        EXPECT_FALSE(splitBatch(bad, got)) << bad;
    }
}

TEST(EventPackets, CheckResults) {
    std::uint64_t id = 0;
    CheckEnd end = CheckEnd::passed;
    ASSERT_TRUE(decodeResult(encodeResult(7, CheckEnd::timedOut), id, end));
    EXPECT_EQ(id, 7u);
    EXPECT_EQ(end, CheckEnd::timedOut);
    // The outcome must be exactly one known digit: 9 names none, and "00" is refused although its
    // value would be valid.
    for (const char* bad : {"R7 9", "R7 ", "R 0", "L7 0", "R7 00"}) EXPECT_FALSE(decodeResult(bad, id, end)) << bad;
}

TEST(EventJson, OneLineWhateverTheText) {
    const std::string line = platform::jsonLine({{"user", "a\"b\\\n\x01\xff", JsonKind::text},
                                                  {"bytes", "12", JsonKind::number},
                                                  {"tls", "false", JsonKind::boolean}});
    // The line feed and the control byte are escaped, so the record stays on one line. The lone
    // 0xFF is not valid UTF-8 and becomes U+FFFD, while numbers and booleans go without quotes.
    EXPECT_EQ(line, "{\"user\":\"a\\\"b\\\\\\n\\u0001\xef\xbf\xbd\",\"bytes\":12,\"tls\":false}");
}

TEST(Digests, KnownValues) {
    const struct {
        platform::DigestKind kind;
        const char* text;
        const char* hex;
    } cases[] = {
        {platform::DigestKind::crc32, "123456789", "CBF43926"},
        {platform::DigestKind::crc32, "", "00000000"},
        {platform::DigestKind::md5, "123456789", "25f9e794323b453885f5181f1b624d0b"},
        {platform::DigestKind::sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {platform::DigestKind::sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        EXPECT_EQ(platform::digestOfText(c.text, c.kind), c.hex) << c.text;
        test::writeBytes(dir.file("f"), c.text);
        const platform::UniqueFd file(platform::openFileForReading(dir.file("f")));
        const std::uint64_t size = std::string(c.text).size();
        const platform::FileDigest whole = platform::digestOfFile(file.get(), c.kind, size);
        EXPECT_EQ(whole.end, platform::DigestEnd::done);
        EXPECT_EQ(whole.hex, c.hex);
        EXPECT_EQ(whole.bytes, size);
        // The last argument is the largest size accepted: a file of exactly that size passes, one
        // byte less refuses it. An empty text is left out because 0 - 1 would wrap to the largest
        // unsigned value.
        if (size > 0) {
            EXPECT_EQ(platform::digestOfFile(file.get(), c.kind, size - 1).end, platform::DigestEnd::tooLarge);
        }
    }
    // RFC 4231, test case 2.
    EXPECT_EQ(platform::hmacSha256Hex("Jefe", "what do ya want for nothing?"),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

}  // namespace
}  // namespace velmora
