#pragma once
// Comparing and searching text the way a file manager does, backed by ICU:
// the ordering of file names, canonical composition, and the folding that makes
// a search ignore case and accents.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::platform {

// The ordering a file manager gives names in a locale: case-insensitive, accents
// and other secondary differences counted, runs of digits compared as numbers
// ("file2" before "file10"). Text that is not valid UTF-8 is read with the bad
// bytes replaced. Copies share one immutable collator; every member is safe to
// call from any thread.
class StandardCollation {
public:
    // The current locale (TextServices.hpp).
    StandardCollation();
    explicit StandardCollation(std::string_view localeID);

    // Negative, zero or positive as `a` orders before, with or after `b`.
    int compare(std::string_view a, std::string_view b) const;

    // Bytes whose plain comparison (std::string::compare) orders texts exactly
    // as compare() does. Worth deriving once for text that is compared often.
    std::string sortKey(std::string_view text) const;

    // Sort keys of a set of texts: key i belongs to text i, and keys compare as
    // plain bytes exactly as compare() orders their texts. Keys of one set only
    // may be compared with each other. Much cheaper than sortKey() for a set of
    // plain names (printable ASCII alone, as most file names are) in a locale
    // that orders such names character by character: their keys need no ICU.
    class KeySet {
    public:
        std::size_t size() const { return ends_.size(); }
        std::string_view operator[](std::size_t i) const;

    private:
        friend class StandardCollation;
        std::string bytes_;
        std::vector<uint32_t> ends_;
    };
    KeySet sortKeys(std::span<const std::string_view> texts) const;

    struct Collator; // opaque: the ICU collator of one locale

private:
    std::shared_ptr<const Collator> collator_;
};

// The text in canonical composition (NFC), so that canonically equivalent texts
// become the same bytes and compare by Unicode scalar values. Text that is not
// valid UTF-8 is returned unchanged.
std::string canonicallyComposed(std::string_view text);

// True when the texts are canonically equivalent ("é" and "e" + combining acute).
bool canonicallyEqual(std::string_view a, std::string_view b);

// The text with case and accents folded away, with no locale: full case folding,
// then canonical decomposition without non-spacing marks, composed again. One
// folded text occurs in another exactly when the originals match ignoring case
// and diacritics ("cafe" in "Café.txt"). Invalid UTF-8 bytes become U+FFFD.
std::string foldedForSearch(std::string_view text);

// `text` without leading and trailing spaces and tabs: U+0009 and every space
// separator (Zs) such as U+00A0; line breaks stay.
std::string_view trimmingWhitespace(std::string_view text);

} // namespace orvo::platform
