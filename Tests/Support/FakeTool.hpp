#pragma once
// A fake command-line tool for tests that must run a real program.

#include "Support/TempFolder.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace orvo::test {

// A command-line tool stand-in (launchctl, systemctl): a shell script that
// logs each run's argument vector as one line ("[print][gui/501/x]") and answers
// by its verb, the first argument not starting with "-": the file
// "status-<verb>" holds the exit status (0 when missing) and "out-<verb>" the
// standard output.
class FakeTool {
public:
    explicit FakeTool(const TempFolder& temp, const std::string& name = "launchctl")
        : folder_(temp.folder("tool")), path_(folder_ / name) {
        // The script finds its folder from its own path, so no path is ever
        // written into shell text (the test's folder may hold any character).
        std::ofstream(path_) << R"sh(#!/bin/sh
dir=${0%/*}
for a in "$@"; do printf '[%s]' "$a"; done >> "$dir/log"
echo >> "$dir/log"
verb=
for a in "$@"; do case "$a" in -*) ;; *) verb="$a"; break;; esac; done
[ -f "$dir/out-$verb" ] && cat "$dir/out-$verb"
[ -f "$dir/status-$verb" ] && exit "$(cat "$dir/status-$verb")"
exit 0
)sh";
        ::chmod(path_.c_str(), 0755);
    }

    const std::filesystem::path& path() const { return path_; }
    void answer(const std::string& verb, int status, const std::string& out = "") const {
        std::ofstream(folder_ / ("status-" + verb)) << status;
        std::ofstream(folder_ / ("out-" + verb)) << out;
    }
    std::vector<std::string> log() const {
        std::ifstream in(folder_ / "log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    void clearLog() const { std::filesystem::remove(folder_ / "log"); }

private:
    std::filesystem::path folder_;
    std::filesystem::path path_;
};

} // namespace orvo::test
