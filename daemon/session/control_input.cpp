// Control input of the modern dialect: Telnet commands dropped, lines split, ABOR seen during a transfer.
#include "daemon/session/control_input.h"

#include <array>

#include "daemon/session/command_argument.h"
#include "daemon/session/control_channel.h"
#include "daemon/session/replies.h"
#include "daemon/users/letter_case.h"
#include "platform/socket.h"

namespace velmora {

namespace {

// Input held while a transfer runs; beyond it the client is not read until the transfer ends.
constexpr std::size_t kPendingLimit = 4 * kLineBuffer;
constexpr std::uint32_t kAbortLevel = 1;

bool isAbort(const std::string& line) {
    if (line.size() < kWordLength) return false;
    const CommandArgument argument = commandArgument(line);
    return toUpperCase(line.substr(0, kWordLength)) == "ABOR" && (argument.endsAtWord() || argument.hasBlank());
}

// One receive into the pending input; false when the client has gone.
bool receiveInput(Connection& connection) {
    std::array<char, kLineBuffer> buffer;
    const long received = receiveControlBytes(connection, buffer.data(), buffer.size());
    if (received <= 0) return false;
    dropTelnetCommands(connection.telnetCarry, buffer.data(), static_cast<std::size_t>(received), connection.pendingInput);
    return true;
}

}  // namespace

void dropTelnetCommands(std::string& carry, const char* data, std::size_t length, std::string& out) {
    std::string bytes = std::move(carry);
    carry.clear();
    bytes.append(data, length);
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte != kTelnetIac) {
            out += bytes[i++];
            continue;
        }
        if (i + 1 == bytes.size()) break;  // the command's next byte has not come yet
        const auto command = static_cast<unsigned char>(bytes[i + 1]);
        if (command == kTelnetIac) {
            out += static_cast<char>(kTelnetIac);
            i += 2;
        } else if (command >= kTelnetWill && command <= kTelnetDont) {
            if (i + 2 >= bytes.size()) break;
            i += 3;
        } else {
            i += 2;
        }
    }
    carry = bytes.substr(i);
}

bool takeLine(std::string& pending, std::string& line) {
    const std::size_t end = pending.find('\n');
    if (end == std::string::npos) return false;
    line.assign(pending, 0, end);
    pending.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A zero byte ends the line, as in the classic dialect.
    if (const std::size_t zero = line.find('\0'); zero != std::string::npos) line.resize(zero);
    return true;
}

LineWait nextCommandLine(Connection& connection, std::string& line) {
    for (;;) {
        if (takeLine(connection.pendingInput, line)) return LineWait::line;
        // SECURITY: a line that fills the line buffer without its line feed ends the
        // connection instead of growing.
        if (connection.pendingInput.size() >= kLineBuffer) return LineWait::closed;
        const int ready = waitForControlBytes(connection, connection.idleTimeoutMs);
        if (ready == 0) return LineWait::timedOut;
        if (ready < 0 || !receiveInput(connection)) return LineWait::closed;
    }
}

ControlEvent takeControlInput(Connection& connection) {
    if (!receiveInput(connection)) return ControlEvent::closed;
    // Whole lines are looked at for ABOR; the others stay in their order for later.
    std::string kept, line, rest = std::move(connection.pendingInput);
    connection.pendingInput.clear();
    bool aborted = false;
    while (takeLine(rest, line)) {
        if (!aborted && isAbort(line)) {
            aborted = true;
            connection.logLevel = kAbortLevel;
            logCommand(connection, line);
            continue;
        }
        kept += line + "\r\n";
    }
    connection.pendingInput = kept + rest;
    return aborted ? ControlEvent::abort : ControlEvent::none;
}

int watchedControlSocket(const Connection& connection) {
    return connection.pendingInput.size() < kPendingLimit ? connection.ctrlSocket : -1;
}

}  // namespace velmora
