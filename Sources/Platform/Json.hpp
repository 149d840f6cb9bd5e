#pragma once
// JSON helpers over nlohmann::json. Include from .cpp files only: the library is
// heavy and its macros must not leak into every header.
//
// House style of the files we write: absent optionals are left out, dates are
// ISO-8601 UTC whole seconds, "/" is written "\/" (readers accept both).

#include "Platform/Date.hpp"

#include <nlohmann/json.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::json {

using Json = nlohmann::json;

// The deepest nesting of arrays and objects that text from outside may have.
// Our own files nest a few levels; the library copies, compares and writes a
// value by recursing once per level, so a file nested tens of thousands deep
// would overflow the stack in whatever touches it next.
inline constexpr std::size_t maxNesting = 64;

// Text from a file or a peer, parsed: a value that is_discarded() when the text
// is not JSON (bad UTF-8 included) or nests deeper than maxNesting. Never throws.
Json parse(std::string_view text);
// The same, for text whose shape is known: it nests `nesting` levels at most
// (never more than maxNesting) and holds at most `values` arrays, objects and
// separated elements (brackets and commas outside strings), checked before
// anything is parsed.
Json parse(std::string_view text, std::size_t nesting, std::size_t values);

// Compact text with object keys sorted and every "/" escaped as "\/".
std::string toText(const Json& value);

// Escapes "/" as "\/" in already-serialised JSON text. Outside strings JSON has no
// "/", so every one of them belongs to a string.
std::string escapeSlashes(std::string text);

template <class T>
void putOptional(Json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

inline void putDate(Json& object, const char* key, const Date& date) { object[key] = date.iso8601(); }
inline void putOptionalDate(Json& object, const char* key, const std::optional<Date>& date) {
    if (date) object[key] = date->iso8601();
}

// Bytes that need not be text (a file name that isn't UTF-8) as JSON text: standard
// base64 with "=" padding, the way the platform's JSON coders write data.
std::string base64(std::string_view bytes);
// The bytes of base64 text as base64() writes it; absent for anything else (a
// character outside the alphabet, missing padding, bits left over).
std::optional<std::string> fromBase64(std::string_view text);

// The date at `key`, or absent when missing; throws std::invalid_argument when the
// key holds something that is not a whole-second ISO-8601 UTC date.
std::optional<Date> optionalDate(const Json& object, const char* key);
Date requiredDate(const Json& object, const char* key);

} // namespace orvo::json
