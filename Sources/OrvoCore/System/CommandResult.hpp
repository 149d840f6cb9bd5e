#pragma once
// What running one command line came to: the record the command runner gives
// and the helper's maintenance reply carries across the wire.

#include "Platform/Hashing.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace orvo {

// One command line the service ran or refused to run.
struct CommandResult {
    std::string command; // executable path and arguments joined by single blanks
    int32_t status = 0;  // -1 when it could not be started or was refused
    double seconds = 0;  // 0 when the process never ran
    std::string output;  // the first 2048 bytes of both streams, as UTF-8 (U+FFFD for bad bytes)
    friend bool operator==(const CommandResult&, const CommandResult&) = default;
};

} // namespace orvo

template <>
struct std::hash<orvo::CommandResult> {
    std::size_t operator()(const orvo::CommandResult& v) const noexcept {
        std::size_t seed = 0;
        orvo::hashField(seed, v.command);
        orvo::hashField(seed, v.status);
        orvo::hashField(seed, v.seconds);
        orvo::hashField(seed, v.output);
        return seed;
    }
};
