/*
 * Parsing here never throws. withinShape rejects text that nests too deep or holds too many values
 * before the library sees it. A failed shape check and a failed parse both give a discarded value.
 * Writing produces compact text with every "/" escaped. Base64 coding round-trips only the one
 * text each byte string has. The date readers turn a null or missing key into absent, and anything
 * else that is not a date into std::invalid_argument.
 */
#include "Platform/Json.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace orvo::json {

std::string escapeSlashes(std::string text) {
    std::string out;
    // A guessed sixteenth more for the backslashes; "a/b" becomes "a\/b".
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '/') out += '\\';
        out += c;
    }
    return out;
}

namespace {
// Whether no array or object in the text opens more than `nesting` levels deep
// and the text holds no more than `values` arrays, objects and separated
// elements (a count of brackets and commas), counting only outside strings.
// Whatever else is wrong with the text is left to the parser.
bool withinShape(std::string_view text, std::size_t nesting, std::size_t values) {
    std::size_t depth = 0, count = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Skips the escaped character, so a \" inside a string does not end it.
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // With nesting 2, "[[[" fails at its third bracket; each opener also counts as one
            // value.
            if (++depth > nesting || ++count > values) return false;
        } else if (c == ',') {
            if (++count > values) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}
} // namespace

Json parse(std::string_view text) { return parse(text, maxNesting, SIZE_MAX); }

Json parse(std::string_view text, std::size_t nesting, std::size_t values) {
    // A caller's nesting above maxNesting is lowered to it, so no shape can allow more.
    if (!withinShape(text, std::min(nesting, maxNesting), values)) return Json(Json::value_t::discarded);
    // With no callback and exceptions off, bad text yields a discarded value instead of throwing.
    return Json::parse(text, nullptr, false);
}

// Indent -1 gives compact text. The strict handler makes invalid UTF-8 in a string throw instead
// of being replaced.
std::string toText(const Json& value) { return escapeSlashes(value.dump(-1, ' ', false, Json::error_handler_t::strict)); }

namespace {
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
} // namespace

std::string base64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // The last group may be short: 4 bytes give groups of 3 and 1.
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k)
            group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        // n bytes fill n+1 characters, the rest padded; the byte 0x4D becomes "TQ==".
        for (std::size_t k = 0; k < 4; ++k) out += k <= n ? alphabet[group >> (18 - 6 * k) & 63] : '=';
    }
    return out;
}

std::optional<std::string> fromBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Only the last group may be padded, "==" counting 2 and "x=" 1. Elsewhere a "=" fails
        // sextet and the text is refused.
        const std::size_t padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
        uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            int value = k < 4 - padding ? sextet(text[i + k]) : 0;
            if (value < 0) return std::nullopt;
            group = group << 6 | static_cast<uint32_t>(value);
        }
        // Bits beyond the last byte must be zero, so that each byte string has one text.
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) return std::nullopt;
        for (std::size_t k = 0; k < 3 - padding; ++k) out += static_cast<char>(group >> (16 - 8 * k) & 0xFF);
    }
    return out;
}

std::optional<Date> optionalDate(const Json& object, const char* key) {
    auto it = object.find(key);
    // A JSON null counts as missing, like an absent key.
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
