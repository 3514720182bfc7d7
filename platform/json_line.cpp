/*
 * Turns a list of named, typed fields into a one-line JSON object, and a JSON array of objects
 * back into such lists. Both directions use ordered_json, which keeps fields in insertion order
 * where the plain type would sort them by name.
 */
#include "platform/json_line.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

namespace platform {

std::string jsonLine(const std::vector<JsonField>& fields) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const JsonField& field : fields) {
        switch (field.kind) {
            // A name that comes twice keeps its first place and takes the later value.
            case JsonKind::text: object[field.name] = field.value; break;
            // Written without quotes as an unsigned integer: "42" becomes 42, and text without
            // digits becomes 0.
            case JsonKind::number: object[field.name] = std::strtoull(field.value.c_str(), nullptr, 10); break;
            case JsonKind::boolean: object[field.name] = field.value == "true"; break;
            case JsonKind::absent: object[field.name] = nullptr; break;
        }
    }
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::vector<std::vector<JsonField>>> parseJsonObjects(const std::string& text) {
    // The last argument turns exceptions off, so malformed text gives a discarded value, tested
    // next.
    const nlohmann::ordered_json array = nlohmann::ordered_json::parse(text, nullptr, false);
    if (array.is_discarded() || !array.is_array()) return std::nullopt;
    std::vector<std::vector<JsonField>> objects;
    for (const auto& object : array) {
        // One element that is not an object rejects the whole array.
        if (!object.is_object()) return std::nullopt;
        std::vector<JsonField>& fields = objects.emplace_back();
        for (const auto& [name, value] : object.items()) {
            if (value.is_string()) fields.push_back({name, value.get<std::string>(), JsonKind::text});
            else if (value.is_boolean()) fields.push_back({name, value.get<bool>() ? "true" : "false", JsonKind::boolean});
            else if (value.is_null()) fields.push_back({name, {}, JsonKind::absent});
            else if (value.is_number()) fields.push_back({name, value.dump(), JsonKind::number});
            else fields.push_back({name, value.dump(), JsonKind::text});
        }
    }
    return objects;
}

}  // namespace platform
