// One JSON object on one line, as event programs read it on standard input and webhooks
// receive it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class JsonKind { text, number, boolean, absent };  // absent: null, the value unused

struct JsonField {
    std::string name;
    std::string value;  // a number as decimal digits; a boolean as "true" or "false"
    JsonKind kind = JsonKind::text;
};

// The object with the fields in their order, without a line end. Text that is not valid
// UTF-8 is carried with each bad byte replaced (U+FFFD), never cut.
std::string jsonLine(const std::vector<JsonField>& fields);

// The objects of a JSON array of flat objects, each field as jsonLine takes it (a nested
// value comes as its JSON text); nothing when the text is no such array.
std::optional<std::vector<std::vector<JsonField>>> parseJsonObjects(const std::string& text);

}  // namespace platform
