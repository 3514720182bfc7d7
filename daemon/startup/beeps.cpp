// The connect notification: beeps on a thread of their own, and the sound file.
#include "daemon/startup/beeps.h"

#include "platform/console.h"
#include "platform/threads.h"

namespace velmora {

void startBeepThread(std::uint32_t count) {
    if (!platform::stdoutIsTerminal()) return;  // a terminal is what beeps
    platform::startDetachedThread(
        [count] {
            for (std::uint32_t i = 0; i < count; ++i) {
                platform::consoleWrite("\a");
                platform::sleepMilliseconds(kBeepGapMs);
            }
        },
        platform::kHelperThreadStack);
}

std::string soundFilePath(const std::string& soundFile) {
    if (soundFile.size() >= 2 && soundFile.front() == '"' && soundFile.back() == '"')
        return soundFile.substr(1, soundFile.size() - 2);
    return soundFile;
}

}  // namespace velmora
