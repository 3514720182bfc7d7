// runDaemon: start-up, the main thread's message loop and the orderly shut-down.
#pragma once

namespace velmora {

// velmorad from start to end; returns the exit code.
int runDaemon(int argc, char** argv);

}  // namespace velmora
