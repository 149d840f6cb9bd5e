#pragma once
// A process runner that starts nothing: it records every command line it is
// given and answers from a script (by default: exit 0, no output).

#include "Platform/ProcessRunner.hpp"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace orvo::test {

// What a program that started, wrote `output` and `errorOutput` and exited with
// `status` gives back.
inline platform::ProcessResult exited(int status, std::string output = "", std::string errorOutput = "",
                                      double seconds = 0) {
    platform::ProcessResult r;
    r.started = true;
    r.exitStatus = status;
    r.output = std::move(output);
    r.errorOutput = std::move(errorOutput);
    r.seconds = seconds;
    return r;
}

class RecordingProcessRunner {
public:
    using Answer = std::function<platform::ProcessResult(const std::vector<std::string>& commandLine)>;

    // A program that started, wrote `output` and `errorOutput`, and exited with `status`.
    static Answer exits(int status, std::string output, std::string errorOutput, double seconds = 0.25) {
        return [=](const std::vector<std::string>&) { return exited(status, output, errorOutput, seconds); };
    }
    static Answer exits(int status, std::string output = "", double seconds = 0.25) {
        return exits(status, std::move(output), "", seconds);
    }

    // By default every program exits 0 with no output.
    RecordingProcessRunner() : answer_(exits(0, "")) {}
    explicit RecordingProcessRunner(Answer answer) : answer_(std::move(answer)) {}

    platform::ProcessRunner runner() {
        return {[this](const std::vector<std::string>& commandLine, const platform::ProcessOptions& options) {
            std::lock_guard guard(lock_);
            commandLines_.push_back(commandLine);
            options_.push_back(options);
            return answer_(commandLine);
        }};
    }

    std::vector<std::vector<std::string>> commandLines() const {
        std::lock_guard guard(lock_);
        return commandLines_;
    }
    std::vector<platform::ProcessOptions> options() const {
        std::lock_guard guard(lock_);
        return options_;
    }

private:
    mutable std::mutex lock_;
    Answer answer_;
    std::vector<std::vector<std::string>> commandLines_;
    std::vector<platform::ProcessOptions> options_;
};

} // namespace orvo::test
