// velmorad's long options: "--name" and "--name=value", read in a pass of their own beside
// the classic letters (which take "--..." as the unknown letter "-" and ignore it).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "daemon/settings/settings.h"
#include "daemon/startup/command_line.h"

namespace velmora {

// Exit code of a start refused for a bad long option, as with other programs' usage errors.
inline constexpr int kUsageExitCode = 2;
// A --config file is read up to this size; a longer one is refused, never cut.
inline constexpr std::size_t kMaxConfigFile = 64 * 1024;

struct LongOptionResult {
    bool ok = true;
    std::string error;  // one line, without "velmorad: " and without a line end
};

// Sets the option `name` (without "--") from `value`; `hasValue` tells "--name=" from
// "--name". An unknown name or a value the option cannot take gives an error.
LongOptionResult applyLongOption(std::string_view name, bool hasValue, const std::string& value,
                                 ServerSettings& settings, StartOptions& options);

// Reads every argument that begins with "--" from the first to the last, so the last of
// two equal options wins (options that may be repeated, such as --listen, add up). A
// --config=FILE is read where it stands: one option per line, with or without its "--",
// blank lines and lines beginning with "#" skipped.
LongOptionResult readLongOptions(const std::vector<std::string>& arguments, ServerSettings& settings,
                                 StartOptions& options);

// The names the table knows, for tests and for the usage message.
std::vector<std::string_view> longOptionNames();

}  // namespace velmora
