// Sound for a new connection, through libcanberra loaded at run time: a machine without it
// simply plays nothing.
#pragma once

#include <string>

namespace platform {

// True when the library and its entry points were found.
bool loadSoundLibrary();

// Starts playing the file (returns at once); nothing when the library is not loaded.
void playSoundFile(const std::string& path);

void unloadSoundLibrary();

}  // namespace platform
