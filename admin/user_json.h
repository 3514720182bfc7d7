// A user record as JSON and as "key=value" lines, the two forms velmadm shows.
#pragma once

#include <string>

#include "editor/user_record.h"

namespace velmora {

// {"name": ..., "pass": "none"|"guest"|"normal", "users": n, "lm": text|null, "rt": text|null,
//  "rd": [...], "rd^": [...], ...}. The hash itself is never shown.
std::string userJson(const UserRecord& record);

// One "key=value" line per key in the editor's order, in the form `velmadm set` takes.
std::string userLines(const UserRecord& record);

// A JSON string literal of `text`: valid UTF-8 passes through, any other byte is taken as
// Latin-1, so every profile value gives valid JSON.
std::string jsonString(const std::string& text);

}  // namespace velmora
