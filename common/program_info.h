// What every program says about itself: its version, and whether it was asked for its help
// or its version on the command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora {

inline constexpr char kProductName[] = "Velmora FTP";

// The release, "1.8".
const char* productVersion();

// "velmadm (Velmora FTP) 1.8" and a line feed.
std::string versionText(std::string_view program);

enum class InfoRequest { none, help, version };

// --help or --version among the arguments (without the program name), up to a "--" that
// ends the options. The first of them wins.
InfoRequest infoRequest(const std::vector<std::string>& arguments);

}  // namespace velmora
