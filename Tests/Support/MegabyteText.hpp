#pragma once
// Text of about a megabyte made of one short unit again and again: the shapes
// of input that make the most work of little text.

#include <string>
#include <vector>

namespace orvo::test {

// About a megabyte of `unit` again and again; where `numbered`, each with a number of its own before its last character.
inline std::string megabyteOf(const std::string& unit, bool numbered = false) {
    std::string text;
    for (std::size_t i = 0; text.size() < (1u << 20); ++i) {
        text += unit;
        if (numbered) text.insert(text.size() - 1, std::to_string(i));
    }
    return text;
}

// The bytes a program's words take, each with its end.
inline std::size_t bytesOf(const std::vector<std::string>& words) {
    std::size_t bytes = 0;
    for (const auto& word : words) bytes += word.size() + 1;
    return bytes;
}

} // namespace orvo::test
