#pragma once

namespace velmora {

// velmorad from start to end; returns the exit code.
int runDaemon(int argc, char** argv);

}  // namespace velmora
