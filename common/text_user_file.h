// The plain-text copy of the whole user database that both tools rewrite after a change.
// Nothing reads it back.
#pragma once

#include <optional>
#include <string>

namespace velmora {

inline constexpr const char* kTextUserFileName = "TRUSERS.VLM";

// Only the editor writes the root lines; the password tool leaves them out.
enum class RootLines { omit, include };

// The file's bytes for the profile at `profilePath`: one record per user in profile order,
// CR LF line ends. Nothing when the profile cannot be opened or any of it cannot be read: a
// damaged profile must not pass for an empty one.
std::optional<std::string> formatTextUserFile(const std::string& profilePath, RootLines rootLines);

// Rewrites `textPath` from the profile; a new file is made readable by its owner alone, as
// it holds every password hash. False, with the file left as it was, when the profile cannot
// be read; false when the file cannot be written. `failure` (when given) then says why.
bool writeTextUserFile(const std::string& profilePath, const std::string& textPath, RootLines rootLines,
                       std::string* failure = nullptr);

}  // namespace velmora
