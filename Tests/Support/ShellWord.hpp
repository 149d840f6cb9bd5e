#pragma once
// A path written into a test's shell script or command line, whatever the
// machine's temporary folder holds (blanks, quotes, any UTF-8).

#include <filesystem>
#include <string>

namespace orvo::test {

// `path` as one single-quoted shell word.
inline std::string shellWord(const std::filesystem::path& path) {
    std::string word = "'";
    for (char c : path.string()) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

} // namespace orvo::test
