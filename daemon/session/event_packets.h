// What the daemon and its helper process say to each other over their socket pair: one
// packet each, its first byte naming what it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_line.h"

namespace velmora {

// From the daemon.
inline constexpr char kPacketEvent = 'E';   // an event for the programs and webhooks
inline constexpr char kPacketCheck = 'C';   // an upload to check; its file travels with it
inline constexpr char kPacketBatch = 'M';   // several events, each as its own packet's text
// From the helper.
inline constexpr char kPacketOutput = 'L';  // a line a program wrote (command log, level 1)
inline constexpr char kPacketFailed = 'F';  // a run failed; the text says how
inline constexpr char kPacketRan = 'O';     // a run ended well
inline constexpr char kPacketDropped = 'D'; // the helper's queue was full; the text names the event
inline constexpr char kPacketResult = 'R';  // the end of an upload check
inline constexpr char kPacketFed = 'W';     // this many more events were written to feeds
inline constexpr char kPacketFeedFull = 'B';  // a feed's lines were at their bound; "EVENT PROGRAM"

// An event or a check: its name ("upload", "upload-check"...), the number that pairs a
// check with its result, and its fields in the order the JSON shows them.
struct EventPacket {
    char type = kPacketEvent;
    std::uint64_t id = 0;
    std::string name;
    std::vector<platform::JsonField> fields;
};

std::string encodeEventPacket(const EventPacket& packet);
// False when the packet is not a well-formed event or check.
bool decodeEventPacket(std::string_view text, EventPacket& packet);

// How an upload check ended.
enum class CheckEnd : char { passed = '0', refused = '1', timedOut = '2', notRun = '3' };

// A batch: the type letter, then each packet as its length in decimal, ':' and its text.
void appendToBatch(std::string& batch, std::string_view packet);
// The packets of a batch; false when it is not well formed (those read so far are kept).
bool splitBatch(std::string_view batch, std::vector<std::string_view>& packets);

std::string encodeResult(std::uint64_t id, CheckEnd end);
bool decodeResult(std::string_view text, std::uint64_t& id, CheckEnd& end);

}  // namespace velmora
