// The main thread's message queue: connection threads, the signal thread and the control
// socket post to it and never wait for the main thread; the main thread takes one message
// at a time.
#pragma once

namespace velmora {

enum class MessageKind {
    userCountChanged,  // userCount has changed: publish the title, maybe end when idle
    clientConnected,   // a client connected and a beep or a sound is configured
    takeSocket,        // serve `socket` like an accepted connection
    comeToFront,       // a second start without arguments
    reopenLogs,        // SIGHUP: the log files were rotated, the certificate maybe renewed
    close,             // end the daemon; `exitCode` is the process's
};

struct Message {
    MessageKind kind = MessageKind::userCountChanged;
    int socket = -1;         // takeSocket: the connection to serve
    int requester = -1;      // control-socket client waiting for the answer, or -1
    int exitCode = 0;        // close
    const char* reason = nullptr;  // close: why, for the stop line (a text that lives forever)
};

void postMessage(const Message& message);

// Blocks until a message is there.
Message waitMessage();

}  // namespace velmora
