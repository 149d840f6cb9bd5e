#include "Platform/Json.hpp"

#include <stdexcept>

namespace orvo::json {

std::string escapeSlashes(std::string text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '/') out += '\\';
        out += c;
    }
    return out;
}

std::string toText(const Json& value) { return escapeSlashes(value.dump(-1, ' ', false, Json::error_handler_t::strict)); }

std::optional<Date> optionalDate(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw std::invalid_argument(std::string("date expected at ") + key);
    auto date = Date::fromISO8601(it->get_ref<const std::string&>());
    if (!date) throw std::invalid_argument(std::string("malformed date at ") + key);
    return date;
}

Date requiredDate(const Json& object, const char* key) {
    auto date = optionalDate(object, key);
    if (!date) throw std::invalid_argument(std::string("missing date at ") + key);
    return *date;
}

} // namespace orvo::json
