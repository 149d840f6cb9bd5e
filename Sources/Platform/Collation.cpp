#include "Platform/Collation.hpp"

#include "Platform/TextServices.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uniset.h>
#include <unicode/usetiter.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

namespace orvo::platform {

// One configured collator per locale, kept for the life of the process. ICU
// collators are not promised to be shareable between threads, so each thread
// works on its own clone of it.
struct StandardCollation::Collator {
    std::unique_ptr<icu::Collator> prototype;
    // Where the locale orders printable ASCII character by character: that
    // order as one byte per character (see learnASCIIRanks).
    std::array<uint8_t, 128> rank{};
    uint8_t digitRank = 0; // every run of digits, compared then by its value
    bool hasASCIIRanks = false;
};

namespace {

bool isASCII(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

icu::UnicodeString fromUTF8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

const icu::Normalizer2& normalizer(bool compose) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* made = compose ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status) || !made) throw std::runtime_error("ICU has no normalisation data");
    return *made;
}

bool isPrintableASCII(UChar32 c) { return c >= 0x20 && c <= 0x7E; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

UCollationResult collate(const icu::Collator& collator, std::string_view a, std::string_view b) {
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result = collator.compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                                         icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    return U_SUCCESS(status) ? result : UCOL_EQUAL;
}

// True when the collator orders printable ASCII character by character. The
// root collation does (no such character expands, no contraction is made of
// them alone; a test holds ICU to it), so a locale qualifies when its tailoring
// touches none of them and punctuation is not made ignorable.
bool ordersASCIIOneByOne(const icu::Collator& c) {
    UErrorCode status = U_ZERO_ERROR;
    if (c.getAttribute(UCOL_ALTERNATE_HANDLING, status) != UCOL_NON_IGNORABLE ||
        c.getAttribute(UCOL_CASE_LEVEL, status) != UCOL_OFF || U_FAILURE(status))
        return false;
    std::unique_ptr<icu::UnicodeSet> tailored(c.getTailoredSet(status));
    if (U_FAILURE(status) || !tailored) return false;
    icu::UnicodeSetIterator items(*tailored);
    while (items.nextRange()) {
        if (!items.isString()) {
            if (items.getCodepoint() <= 0x7E && items.getCodepointEnd() >= 0x20) return false;
            continue;
        }
        // A changed sequence matters only when a plain name can hold it.
        const icu::UnicodeString& text = items.getString();
        bool plain = true;
        for (int32_t i = 0; i < text.length() && plain; ++i) plain = isPrintableASCII(text.charAt(i));
        if (plain) return false;
    }
    return true;
}

// Learns the order of the printable ASCII characters from the collator: one
// rank per character, equal for characters it finds equal (such as "a" and
// "A"), one rank for all digits. Leaves the ranks unused when the collator does
// not order such names character by character, when one of them is ignored, or
// when two of them differ only in accents (which must not decide before the
// base letters of the rest of the name do).
void learnASCIIRanks(StandardCollation::Collator& made) {
    const icu::Collator& c = *made.prototype;
    if (!ordersASCIIOneByOne(c)) return;
    std::unique_ptr<icu::Collator> primary(c.clone());
    if (!primary) return;
    primary->setStrength(icu::Collator::PRIMARY);
    std::vector<std::string> singles;
    for (char ch = 0x20; ch < 0x7F; ++ch)
        if (!isDigit(ch) || ch == '0') singles.emplace_back(1, ch);
    for (const auto& single : singles)
        if (collate(c, single, "") == UCOL_EQUAL) return;
    std::stable_sort(singles.begin(), singles.end(),
                     [&](const std::string& a, const std::string& b) { return collate(c, a, b) == UCOL_LESS; });
    uint8_t rank = 1;
    for (std::size_t i = 0; i < singles.size(); ++i) {
        if (i > 0 && collate(c, singles[i - 1], singles[i]) != UCOL_EQUAL) {
            if (collate(*primary, singles[i - 1], singles[i]) == UCOL_EQUAL) return;
            ++rank;
        }
        const char ch = singles[i][0];
        if (ch == '0') made.digitRank = rank;
        else made.rank[static_cast<unsigned char>(ch)] = rank;
    }
    made.hasASCIIRanks = true;
}

// The key of a plain name from the learned ranks: a byte per character; a run
// of digits as the digit rank, the count of its digits after leading zeros
// (which the numeric collation passes over) and those digits. False, with
// nothing added, for a name that is not plain.
bool appendASCIIKey(const StandardCollation::Collator& c, std::string_view name, std::string& out) {
    const std::size_t start = out.size();
    for (std::size_t i = 0; i < name.size();) {
        const unsigned char ch = static_cast<unsigned char>(name[i]);
        if (!isPrintableASCII(ch)) {
            out.resize(start);
            return false;
        }
        if (!isDigit(name[i])) {
            out.push_back(static_cast<char>(c.rank[ch]));
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < name.size() && isDigit(name[end])) ++end;
        std::size_t first = i;
        while (first < end && name[first] == '0') ++first;
        // The collator splits longer runs; leave those to it.
        if (end - first > 254) {
            out.resize(start);
            return false;
        }
        out.push_back(static_cast<char>(c.digitRank));
        out.push_back(static_cast<char>(end - first));
        out.append(name.substr(first, end - first));
        i = end;
    }
    return true;
}

std::shared_ptr<const StandardCollation::Collator> makeCollator(std::string_view localeID) {
    static std::mutex lock;
    static std::map<std::string, std::shared_ptr<const StandardCollation::Collator>, std::less<>> cache;
    std::lock_guard guard(lock);
    if (auto it = cache.find(localeID); it != cache.end()) return it->second;

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale(std::string(localeID).c_str()), status));
    if (U_FAILURE(status) || !collator) {
        status = U_ZERO_ERROR;
        collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    }
    if (U_FAILURE(status) || !collator) throw std::runtime_error("ICU has no collation data");
    // Secondary strength: case and width differences vanish, accents count.
    collator->setStrength(icu::Collator::SECONDARY);
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    collator->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
    auto made = std::make_shared<StandardCollation::Collator>();
    made->prototype = std::move(collator);
    learnASCIIRanks(*made);
    return cache.emplace(std::string(localeID), std::move(made)).first->second;
}

// This thread's clone of a cached collator. The cache never frees its entries,
// so their addresses identify them for good.
const icu::Collator& threadCollator(const StandardCollation::Collator& shared) {
    thread_local const StandardCollation::Collator* lastOwner = nullptr;
    thread_local const icu::Collator* lastClone = nullptr;
    if (lastOwner == &shared) return *lastClone;
    thread_local std::unordered_map<const StandardCollation::Collator*, std::unique_ptr<icu::Collator>> clones;
    auto& clone = clones[&shared];
    if (!clone) clone.reset(shared.prototype->clone());
    if (!clone) throw std::runtime_error("ICU could not copy a collator");
    lastOwner = &shared;
    lastClone = clone.get();
    return *clone;
}

} // namespace

StandardCollation::StandardCollation() : StandardCollation(currentLocale()) {}

StandardCollation::StandardCollation(std::string_view localeID) : collator_(makeCollator(localeID)) {}

int StandardCollation::compare(std::string_view a, std::string_view b) const {
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result = threadCollator(*collator_).compareUTF8(
        icu::StringPiece(a.data(), static_cast<int32_t>(a.size())), icu::StringPiece(b.data(), static_cast<int32_t>(b.size())),
        status);
    if (U_FAILURE(status)) return a.compare(b);
    return result;
}

std::string StandardCollation::sortKey(std::string_view text) const {
    const icu::Collator& collator = threadCollator(*collator_);
    const icu::UnicodeString unicode = fromUTF8(text);
    std::string key(text.size() * 2 + 16, '\0');
    int32_t length = collator.getSortKey(unicode, reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
    if (length > static_cast<int32_t>(key.size())) {
        key.resize(static_cast<std::size_t>(length));
        length = collator.getSortKey(unicode, reinterpret_cast<uint8_t*>(key.data()), length);
    }
    // The length counts the terminating zero byte, which plain comparison does not need.
    key.resize(length > 0 ? static_cast<std::size_t>(length - 1) : 0);
    return key;
}

StandardCollation::KeySet StandardCollation::sortKeys(std::span<const std::string_view> texts) const {
    KeySet keys;
    keys.ends_.reserve(texts.size());
    std::size_t letters = 0;
    for (auto text : texts) letters += text.size();
    keys.bytes_.reserve(letters + 2 * texts.size());
    // Learned-rank keys and ICU's keys do not compare with each other, so a set
    // takes the learned ranks only when every text allows them.
    if (collator_->hasASCIIRanks) {
        bool plain = true;
        for (auto text : texts) {
            if (!appendASCIIKey(*collator_, text, keys.bytes_)) {
                plain = false;
                break;
            }
            keys.ends_.push_back(static_cast<uint32_t>(keys.bytes_.size()));
        }
        if (plain) return keys;
        keys.bytes_.clear();
        keys.ends_.clear();
    }
    for (auto text : texts) {
        keys.bytes_ += sortKey(text);
        keys.ends_.push_back(static_cast<uint32_t>(keys.bytes_.size()));
    }
    return keys;
}

std::string_view StandardCollation::KeySet::operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(begin, ends_[i] - begin);
}

std::string canonicallyComposed(std::string_view text) {
    if (isASCII(text) || !isValidUTF8(text)) return std::string(text);
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    normalizer(true).normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr, status);
    if (U_FAILURE(status)) return std::string(text);
    return out;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    if (isASCII(a) && isASCII(b)) return false;
    return canonicallyComposed(a) == canonicallyComposed(b);
}

std::string foldedForSearch(std::string_view text) {
    if (isASCII(text)) return asciiLowercased(text);
    icu::UnicodeString unicode = fromUTF8(text);
    unicode.foldCase(U_FOLD_CASE_DEFAULT);
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString decomposed = normalizer(false).normalize(unicode, status);
    if (U_FAILURE(status)) return toUTF8(unicode);
    icu::UnicodeString bare;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
        i += U16_LENGTH(c);
    }
    const icu::UnicodeString composed = normalizer(true).normalize(bare, status);
    return toUTF8(U_FAILURE(status) ? bare : composed);
}

std::string_view trimmingWhitespace(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    auto isSpace = [](UChar32 c) { return c == '\t' || (c >= 0 && u_charType(c) == U_SPACE_SEPARATOR); };
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (!isSpace(c)) break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, start, previous, c);
        if (!isSpace(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

} // namespace orvo::platform
