// The version comes from the build (the project's version in CMake).
#include "common/program_info.h"

#ifndef VELMORA_VERSION
#define VELMORA_VERSION "unknown"
#endif

namespace velmora {

const char* productVersion() { return VELMORA_VERSION; }

std::string versionText(std::string_view program) {
    return std::string(program) + " (" + kProductName + ") " + productVersion() + "\n";
}

InfoRequest infoRequest(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        if (argument == "--") break;
        if (argument == "--help") return InfoRequest::help;
        if (argument == "--version") return InfoRequest::version;
    }
    return InfoRequest::none;
}

}  // namespace velmora
