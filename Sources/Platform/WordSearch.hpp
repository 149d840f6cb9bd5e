#pragma once
// Whether a text holds a given name as a whole word: the name, compared without
// regard to case, neither preceded nor followed by a letter or a number (any
// script's letters and numbers, as Unicode classes them). Backed by an ICU
// regular expression into which the name enters escaped character by
// character, so no character of a name can act as pattern syntax.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::platform {

class WordSearch {
public:
    // A name that is not valid UTF-8 is read with the bad bytes replaced.
    explicit WordSearch(std::string_view name);

    // True when `text` holds the name as a whole word. Safe on any thread.
    bool foundIn(std::string_view text) const;

    // Every character of `text` as a pattern escape (\x{...}) that stands for
    // that character alone.
    static std::string escaped(std::string_view text);

    // The words of `text` (maximal runs of letters and numbers), each case-folded,
    // in order. A name found in a text by foundIn() begins with a word equal to
    // one of the text's words, unless the name itself begins with neither a
    // letter nor a number: what an index of names keyed by their first word needs.
    static std::vector<std::string> foldedWords(std::string_view text);
    // The first of them when `text` begins with a letter or a number, else "".
    static std::string leadingFoldedWord(std::string_view text);

    struct Compiled; // opaque: the ICU pattern

private:
    std::shared_ptr<const Compiled> pattern_;
};

} // namespace orvo::platform
