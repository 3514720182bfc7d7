// Control input of the modern dialect: Telnet commands dropped, lines split, ABOR seen during a transfer.
#include "daemon/session/control_input.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "daemon/session/command_argument.h"
#include "daemon/session/control_channel.h"
#include "daemon/session/replies.h"
#include "daemon/settings/settings.h"
#include "daemon/users/letter_case.h"
#include "platform/clock.h"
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

LineWait waitForLineBytes(Connection& connection, std::uint64_t lineStartMs) {
    const std::uint64_t now = platform::steadyMilliseconds();
    // The login clock starts again when a session logs out (REIN, a new USER, AUTH).
    if (connection.loggedIn)
        connection.loginDeadlineMs = 0;
    else if (connection.loginDeadlineMs == 0)
        connection.loginDeadlineMs = now + std::uint64_t {serverSettings().loginSeconds} * 1000;
    const std::uint64_t idleEnd = lineStartMs + connection.idleTimeoutMs;
    // SECURITY: a client that never logs in (or drips its lines) cannot keep its connection
    // and its place among the users past the login deadline. Guarded by
    // test_hardening.py::test_slow_clients_are_bounded.
    const bool loginEnds = !connection.loggedIn && connection.loginDeadlineMs <= idleEnd;
    const std::uint64_t end = loginEnds ? connection.loginDeadlineMs : idleEnd;
    const std::uint64_t left = end > now ? std::min<std::uint64_t>(end - now, UINT32_MAX) : 0;
    const int ready = waitForControlBytes(connection, static_cast<std::uint32_t>(left));
    if (ready > 0) return LineWait::line;
    if (ready < 0) return LineWait::closed;
    return loginEnds ? LineWait::loginTimedOut : LineWait::timedOut;
}

LineWait nextCommandLine(Connection& connection, std::string& line) {
    const std::uint64_t lineStartMs = platform::steadyMilliseconds();
    for (;;) {
        if (takeLine(connection.pendingInput, line)) return LineWait::line;
        // SECURITY: a line that fills the line buffer without its line feed ends the
        // connection instead of growing. Guarded by
        // test_dialect_rfc959.py::test_command_lines_drop_telnet_commands_and_take_a_bare_line_feed.
        if (connection.pendingInput.size() >= kLineBuffer) return LineWait::closed;
        const LineWait wait = waitForLineBytes(connection, lineStartMs);
        if (wait != LineWait::line) return wait;
        if (!receiveInput(connection)) return LineWait::closed;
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
