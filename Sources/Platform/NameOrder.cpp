#include "Platform/NameOrder.hpp"

#include "Platform/TextServices.hpp"

#include <unicode/ucol.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <memory>

namespace orvo::platform {

namespace {

struct CloseCollator {
    void operator()(UCollator* c) const { ucol_close(c); }
};
using Collator = std::unique_ptr<UCollator, CloseCollator>;

struct CloseSet {
    void operator()(USet* s) const { uset_close(s); }
};
using Set = std::unique_ptr<USet, CloseSet>;

// The collator of one locale, and, where the locale orders the printable ASCII
// characters one by one, that order as one byte per character, so that keys of
// plain ASCII names need no collator.
struct Ordering {
    std::string locale;
    Collator collator;
    std::array<uint8_t, 128> rank{}; // by character; digits use digitRank
    uint8_t digitRank = 0;           // the rank of every run of digits, compared then by value
    bool hasASCIIRanks = false;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isPrintableASCII(UChar32 c) { return c >= 0x20 && c <= 0x7E; }

UCollationResult collate(const UCollator* collator, std::string_view a, std::string_view b) {
    UErrorCode status = U_ZERO_ERROR;
    auto result = ucol_strcollUTF8(collator, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                   static_cast<int32_t>(b.size()), &status);
    return U_SUCCESS(status) ? result : UCOL_EQUAL;
}

// True when the collator orders printable ASCII characters one by one: the
// root collation does (none of them expands or starts a contraction made of
// them alone; a test holds ICU to it), so a locale qualifies when it changes
// none of them and keeps punctuation from being ignored. Names of these
// characters then compare character by character, as the learned ranks do.
bool ordersASCIIOneByOne(const UCollator* c) {
    UErrorCode status = U_ZERO_ERROR;
    if (ucol_getAttribute(c, UCOL_ALTERNATE_HANDLING, &status) != UCOL_NON_IGNORABLE ||
        ucol_getAttribute(c, UCOL_CASE_LEVEL, &status) != UCOL_OFF || U_FAILURE(status))
        return false;
    Set tailored(ucol_getTailoredSet(c, &status));
    if (U_FAILURE(status) || !tailored) return false;
    for (int32_t i = 0; i < uset_getItemCount(tailored.get()); ++i) {
        UChar32 start = 0, end = 0;
        UChar text[64];
        UErrorCode itemStatus = U_ZERO_ERROR;
        const int32_t length = uset_getItem(tailored.get(), i, &start, &end, text, 64, &itemStatus);
        if (length == 0) {
            if (start <= 0x7E && end >= 0x20) return false;
            continue;
        }
        // A changed sequence matters only when a name of printable ASCII can hold it.
        if (length < 0 || U_FAILURE(itemStatus) ||
            std::all_of(text, text + length, [](UChar u) { return isPrintableASCII(u); }))
            return false;
    }
    return true;
}

void learnASCIIRanks(Ordering& o) {
    const UCollator* c = o.collator.get();
    if (!ordersASCIIOneByOne(c)) return;
    UErrorCode status = U_ZERO_ERROR;
    Collator primary(ucol_clone(c, &status));
    if (U_FAILURE(status) || !primary) return;
    ucol_setStrength(primary.get(), UCOL_PRIMARY);
    // One representative stands for all digits: a run of them is one number.
    std::vector<std::string> singles;
    for (char ch = 0x20; ch < 0x7F; ++ch)
        if (!isDigit(ch) || ch == '0') singles.emplace_back(1, ch);
    for (const auto& s : singles)
        if (collate(c, s, "") == UCOL_EQUAL) return;
    std::stable_sort(singles.begin(), singles.end(),
                     [&](const std::string& a, const std::string& b) { return collate(c, a, b) == UCOL_LESS; });
    uint8_t rank = 1;
    for (std::size_t i = 0; i < singles.size(); ++i) {
        if (i > 0 && collate(c, singles[i - 1], singles[i]) != UCOL_EQUAL) {
            // Two characters that differ only in accents would decide a
            // comparison too early if given ranks of their own.
            if (collate(primary.get(), singles[i - 1], singles[i]) == UCOL_EQUAL) return;
            ++rank;
        }
        const char ch = singles[i][0];
        if (ch == '0') o.digitRank = rank;
        else o.rank[static_cast<unsigned char>(ch)] = rank;
    }
    o.hasASCIIRanks = true;
}

// One ordering per thread (a collator carries state while it works), made
// again when the current locale changes.
const Ordering* ordering() {
    thread_local Ordering cached;
    std::string locale = currentLocale();
    if (!cached.collator || cached.locale != locale) {
        cached = Ordering{};
        UErrorCode status = U_ZERO_ERROR;
        // The POSIX locale's collation is the order of the character codes, with
        // capitals first; names are ordered as the platform orders them instead.
        const bool posix = locale == "en_US_POSIX";
        Collator made(ucol_open(posix ? "" : locale.c_str(), &status));
        if (U_FAILURE(status) || !made) return nullptr;
        ucol_setAttribute(made.get(), UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
        ucol_setStrength(made.get(), UCOL_SECONDARY); // case plays no part
        if (U_FAILURE(status)) return nullptr;
        cached.locale = std::move(locale);
        cached.collator = std::move(made);
        learnASCIIRanks(cached);
    }
    return &cached;
}

// The key of a name of printable ASCII from the learned ranks: a byte per
// character; a run of digits as the digit rank, the count of its digits after
// leading zeros, and those digits; then the end byte 0. False (and nothing
// added) when the name holds anything else.
bool appendASCIIKey(const Ordering& o, std::string_view name, std::string& out) {
    const std::size_t start = out.size();
    for (std::size_t i = 0; i < name.size();) {
        const unsigned char ch = static_cast<unsigned char>(name[i]);
        if (!isPrintableASCII(ch)) {
            out.resize(start);
            return false;
        }
        if (!isDigit(name[i])) {
            out.push_back(static_cast<char>(o.rank[ch]));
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
        out.push_back(static_cast<char>(o.digitRank));
        out.push_back(static_cast<char>(end - first));
        out.append(name.substr(first, end - first));
        i = end;
    }
    out.push_back('\0');
    return true;
}

// The collator's key, which ends in its only zero byte.
void appendCollatorKey(const Ordering* o, std::string_view name, std::string& out) {
    if (o) {
        UErrorCode status = U_ZERO_ERROR;
        std::array<UChar, 300> buffer;
        std::u16string large;
        UChar* text = buffer.data();
        int32_t length = 0;
        u_strFromUTF8WithSub(text, static_cast<int32_t>(buffer.size()), &length, name.data(),
                             static_cast<int32_t>(name.size()), 0xFFFD, nullptr, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR || length > static_cast<int32_t>(buffer.size())) {
            status = U_ZERO_ERROR;
            large.resize(static_cast<std::size_t>(length));
            text = reinterpret_cast<UChar*>(large.data());
            u_strFromUTF8WithSub(text, length, &length, name.data(), static_cast<int32_t>(name.size()), 0xFFFD,
                                 nullptr, &status);
        }
        if (U_SUCCESS(status) || status == U_STRING_NOT_TERMINATED_WARNING) {
            const std::size_t at = out.size();
            out.resize(at + 64);
            int32_t keyLength = ucol_getSortKey(o->collator.get(), text, length,
                                                reinterpret_cast<uint8_t*>(out.data() + at), 64);
            if (keyLength > 64) {
                out.resize(at + static_cast<std::size_t>(keyLength));
                keyLength = ucol_getSortKey(o->collator.get(), text, length,
                                            reinterpret_cast<uint8_t*>(out.data() + at), keyLength);
            }
            if (keyLength > 0) {
                out.resize(at + static_cast<std::size_t>(keyLength));
                return;
            }
            out.resize(at);
        }
    }
    out.push_back('\0');
}

} // namespace

int localizedStandardCompare(std::string_view a, std::string_view b) {
    if (const Ordering* o = ordering()) {
        const UCollationResult result = collate(o->collator.get(), a, b);
        if (result != UCOL_EQUAL) return result == UCOL_LESS ? -1 : 1;
    }
    const int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

NameSortKeys::NameSortKeys(std::span<const std::string_view> names) {
    const Ordering* o = ordering();
    ends_.reserve(names.size());
    std::size_t letters = 0;
    for (auto name : names) letters += name.size();
    bytes_.reserve(2 * letters + 4 * names.size()); // enough for plain names' keys
    // Learned-rank keys and collator keys do not compare with each other, so a
    // set uses the learned ranks only when every name allows them.
    bool ascii = o && o->hasASCIIRanks;
    if (ascii) {
        for (auto name : names) {
            if (!appendASCIIKey(*o, name, bytes_)) {
                ascii = false;
                break;
            }
            // After the end byte, the name's own bytes order equivalent names.
            bytes_.append(name);
            ends_.push_back(static_cast<uint32_t>(bytes_.size()));
        }
        if (ascii) return;
        bytes_.clear();
        ends_.clear();
    }
    for (auto name : names) {
        appendCollatorKey(o, name, bytes_);
        bytes_.append(name);
        ends_.push_back(static_cast<uint32_t>(bytes_.size()));
    }
}

std::string_view NameSortKeys::operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(begin, ends_[i] - begin);
}

} // namespace orvo::platform
