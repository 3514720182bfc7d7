#include "platform/json_line.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

namespace platform {

std::string jsonLine(const std::vector<JsonField>& fields) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const JsonField& field : fields) {
        switch (field.kind) {
            case JsonKind::text: object[field.name] = field.value; break;
            case JsonKind::number: object[field.name] = std::strtoull(field.value.c_str(), nullptr, 10); break;
            case JsonKind::boolean: object[field.name] = field.value == "true"; break;
        }
    }
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace platform
