#include <gtest/gtest.h>

#include <cstring>

#include "daemon/transfer/disk_floor.h"
#include "daemon/transfer/port_argument.h"

namespace velmora {
namespace {

// Address and port as host-order numbers, read from their network-order bytes.
std::uint32_t hostAddress(const PortTarget& target) {
    unsigned char b[4];
    std::memcpy(b, &target.address, 4);
    return (std::uint32_t {b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
}
unsigned hostPort(const PortTarget& target) {
    unsigned char b[2];
    std::memcpy(b, &target.port, 2);
    return (b[0] << 8) | b[1];
}

TEST(PortArgument, AcceptedForms) {
    struct Case {
        const char* argument;
        std::uint32_t address;
        unsigned port;
    } cases[] = {
        {"127,0,0,1,4,1", 0x7f000001, 1025},
        {"127,0,0,1,1,256", 0x7f000001, 512},          // a large number carries
        {"127,0,0,1,0,99xyz", 0x7f000001, 99},         // text after the sixth number is ignored
        {"127, 0, 0, 1, 0, 21", 0x7f000001, 21},       // white space after a comma
        {" +127,0,0,1,0,21", 0x7f000001, 21},          // white space and a sign in front
        {"127,0,0,0,1,257", 0x7f000000, 513},
        {"127,0,0,257,0,1", 0x7f000101, 1},            // 257 carries into the third byte
        {"127,0,0,1,255,255", 0x7f000001, 65535},
        {"127,0,0,1,256,1", 0x7f000001, 1},            // the port is cut to 16 bits
        {"10,0,0,5,0,20 trailing", 0x0a000005, 20},
    };
    for (const Case& c : cases) {
        const auto target = parsePortArgument(c.argument);
        ASSERT_TRUE(target) << c.argument;
        EXPECT_EQ(hostAddress(*target), c.address) << c.argument;
        EXPECT_EQ(hostPort(*target), c.port) << c.argument;
    }
}

TEST(PortArgument, HugeAndNegativeNumbersWrapIntoSomeOtherAddress) {
    // They parse, but never to the client's loopback address, so the command refuses them.
    for (const char* argument : {"-1,0,0,1,4,1", "127,0,0,-255,4,1", "99999999999999999999,0,0,1,4,1",
                                 "127,0,0,4294967297,4,1"}) {
        const auto target = parsePortArgument(argument);
        ASSERT_TRUE(target) << argument;
        EXPECT_NE(hostAddress(*target), 0x7f000001u) << argument;
    }
}

TEST(PortArgument, RefusedForms) {
    for (const char* argument : {"", "127,0,0,1,4", "127,0,0,1,4,", "127,0,0,1 ,4,1", "127;0;0;1;4;1",
                                 "127,0,0,1,,1", "a,b,c,d,e,f", "127,0,0,1,x4,1", ",127,0,0,1,4,1",
                                 "127.0.0.1,4,1"})
        EXPECT_FALSE(parsePortArgument(argument)) << '"' << argument << '"';
}

TEST(DiskFloor, FloorIsRoundedUpToWholeUnits) {
    EXPECT_EQ(floorUnits(0, 4096), 0u);
    EXPECT_EQ(floorUnits(1, 4096), 1u);
    EXPECT_EQ(floorUnits(4096, 4096), 1u);
    EXPECT_EQ(floorUnits(4097, 4096), 2u);
    // The drive must keep more units than the floor; with no floor, at least one.
    EXPECT_FALSE(roomAboveFloor(0, 0, 4096));
    EXPECT_TRUE(roomAboveFloor(1, 0, 4096));
    EXPECT_FALSE(roomAboveFloor(2, 8192, 4096));
    EXPECT_TRUE(roomAboveFloor(3, 8192, 4096));
}

}  // namespace
}  // namespace velmora
