// The modern dialect's input parsers: EPRT arguments, Telnet commands in control lines, the
// MLST fact names, and the address record's text forms.
#include <gtest/gtest.h>

#include "daemon/session/control_input.h"
#include "daemon/session/machine_facts.h"
#include "daemon/transfer/extended_port_argument.h"
#include "platform/socket.h"

namespace velmora {
namespace {

TEST(ExtendedPortArgument, AddressesAndPortsOfBothProtocols) {
    struct Case {
        const char* argument;
        const char* address;
        unsigned port;
    } cases[] = {
        {"|1|127.0.0.1|2000|", "127.0.0.1", 2000},
        {"|2|::1|65535|", "::1", 65535},
        {"|2|2001:db8:0:0:0:0:0:1|1|", "2001:db8::1", 1},
        {"!1!10.1.2.3!21!", "10.1.2.3", 21},          // any delimiter of 33..126
        {"|2|::ffff:127.0.0.1|80|", "::ffff:127.0.0.1", 80},  // mapped: kept as IPv6 text
    };
    for (const Case& c : cases) {
        // The address is compared in printed form, so the third row passes only if its run of zero
        // groups is shortened to "::". The port is kept in network byte order and has to be turned
        // to host order before it can be compared.
        const ExtendedPortTarget target = parseExtendedPortArgument(c.argument);
        ASSERT_EQ(target.error, ExtendedPortError::none) << c.argument;
        EXPECT_EQ(platform::addressText(target.address), c.address) << c.argument;
        EXPECT_EQ(platform::toHostOrder(target.port), c.port) << c.argument;
    }
}

TEST(ExtendedPortArgument, Refusals) {
    // Nearly every row spoils one part of a good argument: a closing delimiter missing or doubled,
    // text behind it, an empty protocol, an address of the other family, a host name, a sign or
    // blank. Ports 0 and 65536 lie just outside 1..65535, and the 0x7F delimiter is 127, one above
    // the allowed range.
    const char* syntax[] = {"", "|", "|1|127.0.0.1|2000", "1|127.0.0.1|2000|", "|1|127.0.0.1|2000|x",
                            "|1|127.0.0.1|2000||", "||127.0.0.1|2000|", "|x|127.0.0.1|2000|",
                            "|1|::1|2000|", "|2|127.0.0.1|2000|", "|1|127.0.0.256|2000|", "|1|localhost|21|",
                            "|1| 127.0.0.1|21|", "|1|127.0.0.1|0|", "|1|127.0.0.1|65536|", "|1|127.0.0.1|-1|",
                            "|1|127.0.0.1|+21|", "|1|127.0.0.1|123456|", " |1|127.0.0.1|21| ",
                            "\x7f" "1\x7f" "127.0.0.1\x7f" "21\x7f", "|1|127.0.0.1|99999999999999999999|"};
    for (const char* argument : syntax)
        EXPECT_EQ(parseExtendedPortArgument(argument).error, ExtendedPortError::syntax) << argument;
    // A number that is neither 1 nor 2 has its own error, and it comes before the address check:
    // "|0|x|21|" reports the protocol although x is no address. The number is read whole, so 12 is
    // not taken for 1.
    for (const char* argument : {"|3|127.0.0.1|21|", "|0|x|21|", "|12|::1|21|"})
        EXPECT_EQ(parseExtendedPortArgument(argument).error, ExtendedPortError::protocol) << argument;
}

TEST(TelnetCommands, AreDroppedAcrossSegments) {
    // The literals are split where A or B follows a hex escape, because C++ would otherwise read
    // that letter as another hex digit.
    struct Case {
        std::vector<std::string> segments;
        std::string text;
    } cases[] = {
        {{"\xff\xf4\xff\xf2" "ABOR\r\n"}, "ABOR\r\n"},                 // IP, synch (DM)
        {{"NO\xff\xff" "OP"}, "NO\xff" "OP"},                          // IAC IAC is one 0xFF
        {{"\xff\xfb\x01" "A", "B"}, "AB"},                              // WILL ECHO: three bytes
        {{"A\xff", "\xf4" "B"}, "AB"},                                  // cut after IAC
        {{"A\xff\xfd", "\x03" "B"}, "AB"},                              // cut inside DO SGA
        {{"A\xff", "\xff" "B"}, "A\xff" "B"},
    };
    for (const Case& c : cases) {
        // One carry and one output serve all segments of a case, since a command may be cut
        // anywhere. For "A\xff" then "\xf4" "B", the first call yields A and keeps the 0xFF, the
        // second completes the command and adds only B. An empty carry at the end shows that
        // nothing is left waiting.
        std::string carry, out;
        for (const std::string& segment : c.segments) dropTelnetCommands(carry, segment.data(), segment.size(), out);
        EXPECT_EQ(out, c.text);
        EXPECT_TRUE(carry.empty());
    }
}

TEST(TelnetCommands, LinesEndAtLineFeedWithOrWithoutCarriageReturn) {
    constexpr char kInput[] = "NOOP\r\nSYST\nMLST a\0b\r\nSTAT";
    // The explicit length keeps the bytes behind the embedded NUL and leaves out the literal's
    // terminator. The third line is cut at that NUL, so its b is dropped.
    std::string pending(kInput, sizeof kInput - 1), line;
    const char* expected[] = {"NOOP", "SYST", "MLST a"};
    for (const char* text : expected) {
        ASSERT_TRUE(takeLine(pending, line));
        EXPECT_EQ(line, text);
    }
    // Without a line feed there is no line yet, and the rest must stay in place for the next
    // segment to complete.
    EXPECT_FALSE(takeLine(pending, line));
    EXPECT_EQ(pending, "STAT");
}

TEST(MachineFacts, NamesAreCaseBlindAndUnknownOnesPassedOver) {
    // The names become a set of bits, so the output follows the fixed fact order and not the order
    // of the request.
    EXPECT_EQ(factsSelected(factsNamed("Size;TYPE;bogus;;modify")), "type;size;modify;");
    EXPECT_EQ(factsSelected(factsNamed("")), "");
    EXPECT_EQ(factsOffered(factsNamed("perm;")), "type;size;modify;perm*;unique;");
    // Bits that belong to no fact are ignored: all of them set still gives just the five names.
    EXPECT_EQ(factsOffered(~0u), "type*;size*;modify*;perm*;unique*;");
}

TEST(NetAddress, TextFormsOfBothFamilies) {
    EXPECT_EQ(platform::addressText(*platform::parseAddress("127.0.0.1")), "127.0.0.1");
    // Printing lowers the hex letters and shortens the zeros. Brackets are accepted only as a pair
    // around an IPv6 address.
    EXPECT_EQ(platform::addressText(*platform::parseAddress("[2001:DB8::0:1]")), "2001:db8::1");
    EXPECT_EQ(platform::addressText(*platform::parseAddress("::")), "::");
    EXPECT_TRUE(platform::isAnyAddress(*platform::parseAddress("0.0.0.0")));
    for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "[127.0.0.1]", "::1]", "host.example", "1.2.3.4 "})
        EXPECT_FALSE(platform::parseAddress(bad)) << bad;
}

}  // namespace
}  // namespace velmora
