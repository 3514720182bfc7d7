/*
 * Turns events, upload checks and check results into the bytes of one packet, and reads such bytes
 * back. Events are encoded one by one and then joined into a batch; splitting the batch gives back
 * texts that the event decoder takes as they are. Nothing is kept between calls, and the decoders
 * report malformed input by returning false, by which time their outputs may be partly filled.
 */
#include "daemon/session/event_packets.h"

#include <charconv>

namespace velmora {

namespace {

char kindLetter(platform::JsonKind kind) {
    switch (kind) {
        case platform::JsonKind::number: return 'n';
        case platform::JsonKind::boolean: return 'b';
        case platform::JsonKind::absent: return 'z';
        case platform::JsonKind::text: break;
    }
    return 's';
}

bool kindOfLetter(char letter, platform::JsonKind& kind) {
    switch (letter) {
        case 's': kind = platform::JsonKind::text; return true;
        case 'n': kind = platform::JsonKind::number; return true;
        case 'b': kind = platform::JsonKind::boolean; return true;
        case 'z': kind = platform::JsonKind::absent; return true;
        default: return false;
    }
}

// The whole text must be decimal digits: an empty text, a sign or an overflow fails in from_chars,
// and "12x" fails because the parse stops before the end.
bool readNumber(std::string_view text, std::uint64_t& number) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

// The layout: type, id, blank, name, LF, then each field as its kind letter, its name, "=",
// its value and a NUL. A value cannot hold a NUL (an environment variable could not either):
// one that a client sent is carried with each NUL as "?".
std::string encodeEventPacket(const EventPacket& packet) {
    std::string text(1, packet.type);
    text += std::to_string(packet.id);
    text += ' ';
    text += packet.name;
    text += '\n';
    for (const platform::JsonField& field : packet.fields) {
        text += kindLetter(field.kind);
        text += field.name;
        text += '=';
        for (const char c : field.value) text += c == '\0' ? '?' : c;
        text += '\0';
    }
    return text;
}

bool decodeEventPacket(std::string_view text, EventPacket& packet) {
    const std::size_t blank = text.find(' ');
    const std::size_t lineEnd = text.find('\n');
    // The blank must come before the LF, or one inside a field's value would pass for the one
    // after the id. A blank at position 0 passes here, but the wrapped length then hands the LF to
    // readNumber, which refuses it.
    if (text.size() < 2 || blank == std::string_view::npos || lineEnd == std::string_view::npos || blank > lineEnd)
        return false;
    packet.type = text[0];
    if (!readNumber(text.substr(1, blank - 1), packet.id)) return false;
    packet.name = std::string(text.substr(blank + 1, lineEnd - blank - 1));
    packet.fields.clear();
    std::string_view rest = text.substr(lineEnd + 1);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\0');
        const std::size_t equals = rest.find('=');
        // The first "=" ends the name, so "shost=a=b" gives the name "host" and the value "a=b"; a
        // field name must therefore hold no "=" itself.
        if (end == std::string_view::npos || equals == std::string_view::npos || equals > end) return false;
        platform::JsonField field;
        // This also refuses a field that starts with "=", before equals - 1 below could wrap.
        if (!kindOfLetter(rest[0], field.kind)) return false;
        field.name = std::string(rest.substr(1, equals - 1));
        field.value = std::string(rest.substr(equals + 1, end - equals - 1));
        packet.fields.push_back(std::move(field));
        rest.remove_prefix(end + 1);
    }
    return true;
}

std::string encodeResult(std::uint64_t id, CheckEnd end) {
    // Appended piece by piece: GCC 12's -Wrestrict misreads the one-expression form at -O2.
    std::string text(1, kPacketResult);
    text += std::to_string(id);
    text += ' ';
    text += static_cast<char>(end);
    return text;
}

bool decodeResult(std::string_view text, std::uint64_t& id, CheckEnd& end) {
    const std::size_t blank = text.find(' ');
    // Exactly one character may follow the blank: "R7 1" has its blank at 2 and its size is 4.
    if (text.size() < 4 || text[0] != kPacketResult || blank == std::string_view::npos || blank + 2 != text.size())
        return false;
    if (!readNumber(text.substr(1, blank - 1), id)) return false;
    const char code = text[blank + 1];
    // Keeps the cast below within the four values of CheckEnd.
    if (code < '0' || code > '3') return false;
    end = static_cast<CheckEnd>(code);
    return true;
}

// The length goes in front because a packet's text holds NULs and may hold any separator. The five
// bytes of "E0 a" and its LF become "M5:" and those bytes.
void appendToBatch(std::string& batch, std::string_view packet) {
    if (batch.empty()) batch += kPacketBatch;
    batch += std::to_string(packet.size());
    batch += ':';
    batch += packet;
}

// The views point into the batch's own bytes, so they last only while it is unchanged; they are
// added to whatever `packets` already holds. A lone type letter is a valid, empty batch.
bool splitBatch(std::string_view batch, std::vector<std::string_view>& packets) {
    if (batch.empty() || batch.front() != kPacketBatch) return false;
    std::size_t at = 1;
    while (at < batch.size()) {
        const std::size_t colon = batch.find(':', at);
        std::uint64_t size = 0;
        // The size is compared with the bytes left, not added to the position, so a huge number
        // cannot wrap past the check.
        if (colon == std::string_view::npos || !readNumber(batch.substr(at, colon - at), size) ||
            size > batch.size() - colon - 1)
            return false;
        packets.push_back(batch.substr(colon + 1, size));
        at = colon + 1 + size;
    }
    return true;
}

}  // namespace velmora
