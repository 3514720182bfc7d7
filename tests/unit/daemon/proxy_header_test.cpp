// The PROXY header parser against headers as balancers send them, and against broken ones.
#include <gtest/gtest.h>

#include <string>

#include "daemon/control/proxy_header.h"
#include "daemon/startup/long_options.h"
#include "platform/address_range.h"

namespace velmora {
namespace {

// Builds the text byte by byte, so zero bytes stay in it; a string made from a plain literal would
// end at the first one.
std::string bytes(std::initializer_list<int> values) {
    std::string text;
    for (const int value : values) text += static_cast<char>(value);
    return text;
}

// Must be defined before the v2 constants below: they call v2() while the program's globals are
// being initialised, and v2() reads this string. Within one source file that happens in order of
// definition.
const std::string kSignature = bytes({0x0d, 0x0a, 0x0d, 0x0a, 0x00, 0x0d, 0x0a, 0x51, 0x55, 0x49, 0x54, 0x0a});

// A version 2 header: command byte, family byte and the block behind the length.
std::string v2(int command, int family, const std::string& block) {
    // The length goes out high byte first and counts just the block, not the 16 bytes before it.
    // The 12-byte TCP4 block is announced as 0x00 0x0c, the 216-byte one further down as 0x00
    // 0xd8.
    return kSignature + bytes({command, family, static_cast<int>(block.size() >> 8), static_cast<int>(block.size() & 0xff)}) +
           block;
}

// HAProxy's send-proxy-v2 for 192.0.2.9:51000 -> 198.51.100.1:21.
const std::string kV2Tcp4 = v2(0x21, 0x11, bytes({192, 0, 2, 9, 198, 51, 100, 1, 0xc7, 0x38, 0x00, 0x15}));
// 2001:db8::9 port 40000 -> 2001:db8::1 port 21, followed by a TLV (type 0x04 NOOP, 3 bytes).
const std::string kV2Tcp6 =
    v2(0x21, 0x21,
       bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x09,
              0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01,
              0x9c, 0x40, 0x00, 0x15, 0x04, 0x00, 0x03, 0, 0, 0}));
// A health check: LOCAL with no address block.
const std::string kV2Local = v2(0x20, 0x00, "");

TEST(ProxyHeader, RealHeadersGiveTheClient) {
    const struct {
        const char* what;
        std::string header;
        ProxyProtocol mode;
        // False for a header that is complete and valid but names no client: UNKNOWN in version 1,
        // LOCAL or an unspecified family in version 2. The address and port columns are then
        // placeholders.
        bool hasClient;
        const char* client;
        std::uint16_t clientPort;
        const char* server;
        std::uint16_t serverPort;
    } cases[] = {
        {"v1 TCP4", "PROXY TCP4 192.0.2.9 198.51.100.1 51000 21\r\n", ProxyProtocol::v1, true, "192.0.2.9", 51000,
         "198.51.100.1", 21},
        {"v1 TCP6", "PROXY TCP6 2001:db8::9 2001:db8::1 40000 21\r\n", ProxyProtocol::any, true, "2001:db8::9", 40000,
         "2001:db8::1", 21},
        {"v1 ports at the ends of the range", "PROXY TCP4 10.0.0.1 10.0.0.2 0 65535\r\n", ProxyProtocol::v1, true,
         "10.0.0.1", 0, "10.0.0.2", 65535},
        {"v1 TCP6 of an IPv4 client", "PROXY TCP6 ::ffff:192.0.2.9 ::ffff:198.51.100.1 51000 21\r\n",
         ProxyProtocol::v1, true, "192.0.2.9", 51000, "198.51.100.1", 21},
        {"v1 UNKNOWN", "PROXY UNKNOWN\r\n", ProxyProtocol::v1, false, nullptr, 0, nullptr, 0},
        {"v1 UNKNOWN with addresses to ignore", "PROXY UNKNOWN ffff:f...f:ffff ffff:f...f:ffff 65535 65535\r\n",
         ProxyProtocol::any, false, nullptr, 0, nullptr, 0},
        {"v2 PROXY TCP4", kV2Tcp4, ProxyProtocol::v2, true, "192.0.2.9", 51000, "198.51.100.1", 21},
        {"v2 PROXY TCP6 with a TLV", kV2Tcp6, ProxyProtocol::any, true, "2001:db8::9", 40000, "2001:db8::1", 21},
        {"v2 LOCAL", kV2Local, ProxyProtocol::v2, false, nullptr, 0, nullptr, 0},
        {"v2 LOCAL with an address block", v2(0x20, 0x11, std::string(12, '\x01')), ProxyProtocol::v2, false, nullptr,
         0, nullptr, 0},
        {"v2 PROXY UNSPEC", v2(0x21, 0x00, ""), ProxyProtocol::v2, false, nullptr, 0, nullptr, 0},
    };
    for (const auto& c : cases) {
        // The command the client sent behind the header is not part of it.
        const ProxyParse parse = parseProxyHeader(c.header + "USER bob\r\n", c.mode);
        // Stops the test here on failure, since the length and addresses checked below have a
        // meaning just for a complete header.
        ASSERT_EQ(parse.scan, ProxyScan::complete) << c.what;
        // The length tells the caller where the client's own bytes start. For kV2Tcp6 it is 16 +
        // 42 = 58: two addresses and two ports take 36 bytes and the TLV 6, so the TLV is skipped
        // along with the header.
        EXPECT_EQ(parse.length, c.header.size()) << c.what;
        EXPECT_EQ(parse.header.hasClient, c.hasClient) << c.what;
        // The expected texts are null in these cases and must not get into the comparisons below.
        if (!c.hasClient) continue;
        EXPECT_EQ(platform::addressText(parse.header.client), c.client) << c.what;
        EXPECT_EQ(parse.header.clientPort, c.clientPort) << c.what;
        EXPECT_EQ(platform::addressText(parse.header.server), c.server) << c.what;
        EXPECT_EQ(parse.header.serverPort, c.serverPort) << c.what;
    }
}

// TCP may deliver a header in pieces of any size, so a cut at any byte has to read as "wait", not
// as an error.
TEST(ProxyHeader, EveryBeginningOfAHeaderWaitsForMore) {
    for (const std::string& header : {std::string("PROXY TCP4 192.0.2.9 198.51.100.1 51000 21\r\n"), kV2Tcp4, kV2Tcp6}) {
        // Starts with the empty buffer and stops one byte short of the full header. For the
        // 44-byte version 1 line, the last step ends in the CR without its line feed, which is
        // still incomplete.
        for (std::size_t n = 0; n < header.size(); ++n)
            EXPECT_EQ(parseProxyHeader(header.substr(0, n), ProxyProtocol::any).scan, ProxyScan::incomplete)
                << n << " bytes of " << header.size();
    }
}

// Each entry must come back as invalid and not as incomplete, or the reader would go on waiting
// for bytes that cannot mend the header.
TEST(ProxyHeader, BrokenHeadersAreRefused) {
    // Holds the 16 fixed bytes and no block at all, so the refusal has to come from the announced
    // length 0x0401 alone, before any of the block has arrived.
    std::string oversizedV2 = kSignature + bytes({0x21, 0x11, 0x04, 0x01});  // 1025 bytes announced
    // Has no line end and is 11 bytes longer than kProxyV1MaxLength, the length of "PROXY TCP4 ".
    // Past the limit, a missing line end is an error and no longer a reason to wait.
    std::string v1WithoutEnd = "PROXY TCP4 " + std::string(kProxyV1MaxLength, '1');
    // In the version 2 entries the first byte behind the signature holds the version in its high
    // half and the command in its low half: 0x11 fails on the version, 0x22 on the command. The
    // short blocks announce their true size, 11 where TCP4 needs 12 and 35 where TCP6 needs 36, so
    // they are wrong and not just unfinished. The entries with a NUL give their full length, 46
    // and 17, to keep the bytes behind it.
    const struct {
        const char* what;
        std::string header;
        ProxyProtocol mode;
    } cases[] = {
        {"no header: the client's first command", "USER bob\r\n", ProxyProtocol::any},
        {"wrong v2 signature (last byte)", kSignature.substr(0, 11) + "\r" + kV2Tcp4.substr(12), ProxyProtocol::v2},
        {"lower-case v1", "proxy TCP4 192.0.2.9 198.51.100.1 51000 21\r\n", ProxyProtocol::v1},
        {"v1 where only v2 is taken", "PROXY TCP4 192.0.2.9 198.51.100.1 51000 21\r\n", ProxyProtocol::v2},
        {"v2 where only v1 is taken", kV2Tcp4, ProxyProtocol::v1},
        {"anything when off", kV2Tcp4, ProxyProtocol::off},
        {"v1 line feed without CR", "PROXY TCP4 192.0.2.9 198.51.100.1 51000 21\n", ProxyProtocol::v1},
        {"v1 longer than 107 bytes", v1WithoutEnd, ProxyProtocol::v1},
        {"v1 unknown protocol", "PROXY UDP4 192.0.2.9 198.51.100.1 51000 21\r\n", ProxyProtocol::v1},
        {"v1 IPv6 text as TCP4", "PROXY TCP4 2001:db8::9 2001:db8::1 40000 21\r\n", ProxyProtocol::v1},
        {"v1 leading zero in an address", "PROXY TCP4 192.0.2.09 198.51.100.1 51000 21\r\n", ProxyProtocol::v1},
        {"v1 port out of range", "PROXY TCP4 192.0.2.9 198.51.100.1 65536 21\r\n", ProxyProtocol::v1},
        {"v1 port with leading zero", "PROXY TCP4 192.0.2.9 198.51.100.1 051000 21\r\n", ProxyProtocol::v1},
        {"v1 missing field", "PROXY TCP4 192.0.2.9 198.51.100.1 51000\r\n", ProxyProtocol::v1},
        {"v1 double blank", "PROXY TCP4  192.0.2.9 198.51.100.1 51000 21\r\n", ProxyProtocol::v1},
        // The system's address parser would stop at the NUL and take "192.0.2.9".
        {"v1 NUL behind an address", std::string("PROXY TCP4 192.0.2.9\0x 198.51.100.1 51000 21\r\n", 46),
         ProxyProtocol::v1},
        {"v1 UNKNOWN with a NUL", std::string("PROXY UNKNOWN \0\r\n", 17), ProxyProtocol::v1},
        {"v1 control byte", "PROXY TCP4 192.0.2.9\x1b 198.51.100.1 51000 21\r\n", ProxyProtocol::v1},
        {"v2 version 1 in the version nibble", kSignature + bytes({0x11, 0x11, 0, 12}) + std::string(12, '\0'),
         ProxyProtocol::v2},
        {"v2 unknown command", kSignature + bytes({0x22, 0x11, 0, 12}) + std::string(12, '\0'), ProxyProtocol::v2},
        {"v2 oversized", oversizedV2, ProxyProtocol::v2},
        {"v2 TCP4 block too short", v2(0x21, 0x11, std::string(11, '\0')), ProxyProtocol::v2},
        {"v2 TCP6 block too short", v2(0x21, 0x21, std::string(35, '\0')), ProxyProtocol::v2},
        {"v2 UDP over IPv4", v2(0x21, 0x12, std::string(12, '\0')), ProxyProtocol::v2},
        {"v2 UNIX stream", v2(0x21, 0x31, std::string(216, '\0')), ProxyProtocol::v2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseProxyHeader(c.header, c.mode).scan, ProxyScan::invalid) << c.what;
}

TEST(ProxyHeader, AddressTextWithANulIsNoAddress) {
    // The length 11 takes in the NUL and the "x" behind it. The flag selects the family: false for
    // IPv4, true for IPv6.
    EXPECT_FALSE(platform::parseAddressOf(std::string_view("127.0.0.1\0x", 11), false));
    // A NUL as the very last byte is enough for a refusal.
    EXPECT_FALSE(platform::parseAddressOf(std::string_view("::1\0", 4), true));
    // The same address without the NUL parses, so the refusal above is due to the NUL.
    EXPECT_TRUE(platform::parseAddressOf("127.0.0.1", false));
}

TEST(ProxyHeader, TrustedSourcesAndModesAreCheckedAtStart) {
    ServerSettings settings;
    StartOptions options;
    auto result = readLongOptions({"--proxy-protocol=v2", "--proxy-from=127.0.0.1,10.1.0.0/16,2001:db8::/32"},
                                  settings, options);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(settings.proxyProtocol, ProxyProtocol::v2);
    ASSERT_EQ(settings.proxyFrom.size(), 3u);
    // True as soon as one range holds the address. The result of parseAddress is dereferenced
    // unchecked, so pass just well-formed addresses.
    const auto in = [&](const char* text) {
        for (const auto& range : settings.proxyFrom)
            if (platform::inRange(range, *platform::parseAddress(text))) return true;
        return false;
    };
    EXPECT_TRUE(in("127.0.0.1"));
    EXPECT_FALSE(in("127.0.0.2"));
    EXPECT_TRUE(in("10.1.255.3"));
    EXPECT_TRUE(in("::ffff:10.1.0.7"));  // a mapped address counts as its IPv4 address
    EXPECT_FALSE(in("10.2.0.1"));
    EXPECT_TRUE(in("2001:db8:ffff::1"));
    EXPECT_FALSE(in("2001:db9::1"));

    const struct {
        std::vector<std::string> arguments;
        const char* error;
    } refusals[] = {
        {{"--proxy-protocol=v3", "--proxy-from=127.0.0.1"}, "option --proxy-protocol takes off, v1, v2 or any, not \"v3\""},
        {{"--proxy-protocol=v2"}, "option --proxy-protocol needs the trusted balancers: --proxy-from=CIDR[,CIDR...]"},
        {{"--proxy-from=10.0.0.1/8"}, "option --proxy-from: \"10.0.0.1/8\" is not an address or address range (CIDR)"},
        {{"--proxy-from=127.0.0.1,"}, "option --proxy-from: \"\" is not an address or address range (CIDR)"},
        {{"--proxy-from=10.0.0.0/33"}, "option --proxy-from: \"10.0.0.0/33\" is not an address or address range (CIDR)"},
        {{"--proxy-from=host.example"}, "option --proxy-from: \"host.example\" is not an address or address range (CIDR)"},
    };
    for (const auto& r : refusals) {
        // Fresh objects for each case: a source list left over from an earlier one could satisfy
        // the check that --proxy-protocol=v2 alone must fail.
        ServerSettings s;
        StartOptions o;
        const auto refused = readLongOptions(r.arguments, s, o);
        EXPECT_FALSE(refused.ok) << r.error;
        EXPECT_EQ(refused.error, r.error);
    }
}

}  // namespace
}  // namespace velmora
