// The directory of the running program, and where the programs' own files lie when no
// option names them.
#pragma once

#include <string>

namespace platform {

// The directory the program's files default to, absolute and ending in "/": the directory
// part of argv[0] when it holds a "/", else the directory of the running executable.
std::string programDirectory(const char* argv0);

// Where the profile, the text user file and the daemon's other files are looked for when no
// option names them, ending in "/": the build's configured directory (a package sets
// /var/lib/velmorad), else the program's directory.
std::string defaultFilesDirectory(const char* argv0);

// The same for the daemon's logs (a package sets /var/log/velmorad).
std::string defaultLogDirectory(const char* argv0);

// The environment variable `variable` when it is set and not empty, else `name` in the
// default files directory.
std::string defaultFilePath(const char* argv0, const char* variable, const std::string& name);

// Empty, or why no new file may be made at `path`: its directory holds the system's programs
// (/usr/bin and the like), where a profile full of password hashes has no business.
std::string placeRefusal(const std::string& path);

// The directory part of a path ("." for a bare name).
std::string parentDirectory(const std::string& path);

bool directoryExists(const std::string& path);

}  // namespace platform
