// Command lines of the modern dialect as they arrive on the control connection: Telnet
// commands dropped (RFC 959 clients send IP and the urgent "synch" before ABOR), a line ended
// by LF with or without CR, and, while a transfer runs, a look at what the client sent, so
// that ABOR can end the transfer.
#pragma once

#include <cstdint>
#include <string>

#include "daemon/session/connection.h"

namespace velmora {

// Telnet command bytes.
inline constexpr unsigned char kTelnetIac = 255;
inline constexpr unsigned char kTelnetWill = 251;   // WILL, WONT, DO, DONT take an option byte
inline constexpr unsigned char kTelnetDont = 254;

// Appends `data` to `out` without its Telnet commands: IAC IAC is one 0xFF byte, IAC with a
// negotiation word drops three bytes, IAC with any other byte two. A command cut off at the
// end stays in `carry` for the next call.
void dropTelnetCommands(std::string& carry, const char* data, std::size_t length, std::string& out);

// Takes the first whole line out of `pending`: the text before the LF, without a CR before
// it, ended early by a zero byte. False when no whole line is pending.
bool takeLine(std::string& pending, std::string& line);

enum class LineWait { line, timedOut, loginTimedOut, closed };

// Waits for bytes of the command line whose wait began at `lineStartMs` (steady clock): the
// idle time-out counts from there, so a line dripped a byte at a time cannot stretch it, and
// until the client has logged in, the login deadline (`loginDeadlineMs`) ends the wait too.
// `line` when bytes are ready, `closed` on a failed wait.
LineWait waitForLineBytes(Connection& connection, std::uint64_t lineStartMs);

// The next command line, waiting at most the idle time-out (and before login at most until
// the login deadline) for it. `closed` when the client left or sent a line longer than the
// line buffer without its end.
LineWait nextCommandLine(Connection& connection, std::string& line);

enum class ControlEvent { none, abort, closed };

// Called while a transfer runs, when the control socket is readable: reads what is there
// without waiting. `abort` when an ABOR line came (it is taken out and logged; any other line
// waits for the end of the transfer), `closed` when the client has gone.
ControlEvent takeControlInput(Connection& connection);

// The control socket to watch during a transfer, or -1 once enough input waits unread (the
// client is then not watched until the transfer ends).
int watchedControlSocket(const Connection& connection);

}  // namespace velmora
