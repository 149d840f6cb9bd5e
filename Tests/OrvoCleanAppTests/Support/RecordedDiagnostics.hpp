#pragma once
// The diagnostic log's lines as a test sees them: while one of these lives,
// every line goes to it as "category: message" instead of standard error.

#include "Platform/Diagnostics.hpp"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::test {

class RecordedDiagnostics {
public:
    RecordedDiagnostics() {
        diagnostics::setSink([this](diagnostics::Level, std::string_view category, std::string_view message) {
            std::lock_guard lock(mutex_);
            lines_.push_back(std::string(category) + ": " + std::string(message));
        });
    }
    ~RecordedDiagnostics() { diagnostics::setSink({}); }
    RecordedDiagnostics(const RecordedDiagnostics&) = delete;
    RecordedDiagnostics& operator=(const RecordedDiagnostics&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // The lines that begin with `prefix`.
    std::vector<std::string> startingWith(std::string_view prefix) const {
        std::vector<std::string> found;
        for (const auto& line : lines())
            if (line.starts_with(prefix)) found.push_back(line);
        return found;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace orvo::test
