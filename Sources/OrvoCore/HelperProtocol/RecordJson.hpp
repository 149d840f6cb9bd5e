#pragma once
// The JSON rules of the helper's records and of the holding area's manifest, in
// one place for every coder of this folder and for the manifest's, which is the
// helper's own (OrvoHelper/SystemJunk.cpp). Include from .cpp files only: it
// brings in nlohmann/json.
//
// Writing keeps the keys in the order they are put; a value that JSON cannot
// carry (a non-finite number, a text that is not UTF-8) makes the whole document
// fail. Reading is strict: see HelperProtocol.hpp.

#include "Platform/Date.hpp"
#include "Platform/Json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::recordjson {

using Object = nlohmann::ordered_json;
using Json = nlohmann::json;

// Thrown while building a document that cannot be encoded.
struct NotEncodable {};

void putNumber(Object& object, const char* key, double value); // NotEncodable when not finite
inline void putDate(Object& object, const char* key, const Date& date) {
    putNumber(object, key, date.secondsSinceReferenceDate);
}
inline void putOptionalDate(Object& object, const char* key, const std::optional<Date>& date) {
    if (date) putDate(object, key, *date);
}
template <class T>
void putOptional(Object& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

// Compact text with "/" written "\/"; absent when a text is not UTF-8.
std::optional<std::string> toText(const Object& document);

// Each reads the required value at `key`; false when it is missing or is not of
// the kind asked for. Integers take whole numbers in range only (5 and 5.0, not
// 5.5); doubles take any number, dates any within Date::checked's span.
bool read(const Json& object, const char* key, std::string& out);
bool read(const Json& object, const char* key, bool& out);
bool read(const Json& object, const char* key, int64_t& out);
bool read(const Json& object, const char* key, int32_t& out);
bool read(const Json& object, const char* key, double& out);
bool read(const Json& object, const char* key, Date& out);

// A missing or null key leaves `out` absent and succeeds; anything else must read as T.
template <class T>
bool readOptional(const Json& object, const char* key, std::optional<T>& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        out.reset();
        return true;
    }
    T value{};
    if (!read(object, key, value)) return false;
    out = std::move(value);
    return true;
}

// The document parsed; absent when it is not JSON (bad UTF-8 included) or
// nests deeper or holds more values than json::parse(text, nesting, values) takes.
std::optional<Json> parse(std::string_view text, std::size_t nesting = json::maxNesting,
                          std::size_t values = SIZE_MAX);

// A JSON array whose every element is an object that `decodeOne` accepts; of
// that shape at most, as parse() takes it.
template <class Record, class Decode>
std::optional<std::vector<Record>> decodeArray(std::string_view text, Decode decodeOne,
                                               std::size_t nesting = json::maxNesting,
                                               std::size_t values = SIZE_MAX) {
    auto document = parse(text, nesting, values);
    if (!document || !document->is_array()) return std::nullopt;
    std::vector<Record> records;
    records.reserve(document->size());
    for (const auto& element : *document) {
        Record record;
        if (!element.is_object() || !decodeOne(element, record)) return std::nullopt;
        records.push_back(std::move(record));
    }
    return records;
}

} // namespace orvo::recordjson
