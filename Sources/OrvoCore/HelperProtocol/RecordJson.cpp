/*
 * Bridges record fields and nlohmann JSON: writers put values into ordered objects and render them
 * as text, and readers accept a key only when its JSON kind fits the field. Integers must also be
 * in range and dates within Date::checked's span. Readers return false instead of throwing and
 * leave `out` untouched on failure; putNumber throws NotEncodable for its caller to catch.
 */
#include "OrvoCore/HelperProtocol/RecordJson.hpp"

#include <cmath>
#include <limits>

namespace orvo::recordjson {

namespace {

// Returns a pointer into `object`, or null when `key` is absent, so a caller tells a missing key
// from a present one with a single lookup.
const Json* find(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A whole number in [min, max]; JSON does not tell 5 from 5.0, so neither do we.
template <class Int>
bool readInteger(const Json& object, const char* key, Int& out) {
    const Json* v = find(object, key);
    if (!v) return false;
    constexpr auto min = std::numeric_limits<Int>::min();
    constexpr auto max = std::numeric_limits<Int>::max();
    // Unsigned is tested first, since is_number_integer also holds for unsigned values; e.g.
    // 3000000000 read as int32_t fails at the next check.
    if (v->is_number_unsigned()) {
        auto u = v->get<uint64_t>();
        if (u > static_cast<uint64_t>(max)) return false;
        out = static_cast<Int>(u);
        return true;
    }
    if (v->is_number_integer()) {
        auto i = v->get<int64_t>();
        if (i < min || i > max) return false;
        out = static_cast<Int>(i);
        return true;
    }
    if (v->is_number_float()) {
        double d = v->get<double>();
        // min = -2^k is exact as a double and max = 2^k - 1, so a whole d fits
        // exactly when min <= d < 2^k.
        constexpr double low = static_cast<double>(min);
        // For int32_t, low is -2147483648: 2147483647.0 passes, while 2147483648.0 and 1.5 fail.
        if (!std::isfinite(d) || d != std::trunc(d) || d < low || d >= -low) return false;
        out = static_cast<Int>(d);
        return true;
    }
    return false;
}

} // namespace

void putNumber(Object& object, const char* key, double value) {
    // A NaN or infinity has no JSON form, so it aborts the whole document being built.
    if (!std::isfinite(value)) throw NotEncodable{};
    object[key] = value;
}

std::optional<std::string> toText(const Object& document) {
    try {
        // The text is compact with non-ASCII kept as UTF-8, and the strict handler throws on
        // invalid UTF-8, which becomes an absent result here.
        return json::escapeSlashes(document.dump(-1, ' ', false, Object::error_handler_t::strict));
    } catch (const Object::exception&) {
        return std::nullopt;
    }
}

bool read(const Json& object, const char* key, std::string& out) {
    const Json* v = find(object, key);
    if (!v || !v->is_string()) return false;
    out = v->get<std::string>();
    return true;
}

bool read(const Json& object, const char* key, bool& out) {
    const Json* v = find(object, key);
    if (!v || !v->is_boolean()) return false;
    out = v->get<bool>();
    return true;
}

bool read(const Json& object, const char* key, int64_t& out) { return readInteger(object, key, out); }
bool read(const Json& object, const char* key, int32_t& out) { return readInteger(object, key, out); }

bool read(const Json& object, const char* key, double& out) {
    const Json* v = find(object, key);
    if (!v || !v->is_number()) return false;
    out = v->get<double>();
    return true;
}

bool read(const Json& object, const char* key, Date& out) {
    double seconds = 0;
    // The date is read as any number first, then Date::checked refuses one outside its span.
    if (!read(object, key, seconds)) return false;
    auto date = Date::checked(seconds);
    if (!date) return false;
    out = *date;
    return true;
}

std::optional<Json> parse(std::string_view text, std::size_t nesting, std::size_t values) {
    Json document = json::parse(text, nesting, values);
    // A discarded value marks text the parse wrapper rejected.
    if (document.is_discarded()) return std::nullopt;
    return document;
}

} // namespace orvo::recordjson
