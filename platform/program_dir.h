// The directory of the running program, where its default files lie.
#pragma once

#include <string>

namespace platform {

// The directory the program's files default to, absolute and ending in "/": the directory
// part of argv[0] when it holds a "/", else the directory of the running executable.
std::string programDirectory(const char* argv0);

}  // namespace platform
