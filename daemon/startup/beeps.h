// The connect notification: beeps on a thread of their own, and the sound file.
#pragma once

#include <cstdint>
#include <string>

namespace velmora {

inline constexpr unsigned kBeepGapMs = 500;

// `count` BEL characters to the terminal, kBeepGapMs apart, on a thread of their own.
void startBeepThread(std::uint32_t count);

// The sound file's name without the double quotes it is kept in.
std::string soundFilePath(const std::string& soundFile);

}  // namespace velmora
