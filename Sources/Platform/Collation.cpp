#include "Platform/Collation.hpp"

#include "Platform/TextServices.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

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
    if (isASCII(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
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
