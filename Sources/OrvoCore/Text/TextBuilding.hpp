#pragma once
// Small helpers the text-building members of S share. Private to Text/*.cpp.

#include "Platform/TextServices.hpp"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace orvo::textbuilding {

// The pieces joined into one string, reserved up front so it is built in one pass.
inline std::string join(std::initializer_list<std::string_view> pieces) {
    std::size_t size = 0;
    for (auto p : pieces) size += p.size();
    std::string out;
    out.reserve(size);
    for (auto p : pieces) out.append(p);
    return out;
}

// A count as the user's locale writes it ({n}).
inline std::string grouped(int64_t n) { return platform::formatInteger(n); }

// A number as plain decimal digits ({n:digits}).
inline std::string digits(int64_t n) { return std::to_string(n); }

// {singular/plural}: the singular exactly when the count is 1.
inline std::string_view word(int64_t n, std::string_view singular, std::string_view plural) {
    return n == 1 ? singular : plural;
}

// "{n} {singular/plural}".
inline std::string counted(int64_t n, std::string_view singular, std::string_view plural) {
    return join({grouped(n), " ", word(n, singular, plural)});
}

} // namespace orvo::textbuilding
