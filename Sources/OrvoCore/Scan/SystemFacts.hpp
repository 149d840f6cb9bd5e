#pragma once
// Facts read from the running system.

#include "Platform/EnumNames.hpp"

namespace orvo {

struct SystemFacts {
    // The record's fields come with the system facts reader.
    enum class Pressure { normal, warning, critical };
};
template <>
struct EnumNames<SystemFacts::Pressure> {
    static constexpr std::array<std::string_view, 3> names{"normal", "warning", "critical"};
};

} // namespace orvo
