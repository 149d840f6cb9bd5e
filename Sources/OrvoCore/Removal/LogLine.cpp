// Reading one line of the action log. A log of a million entries must open in
// well under a second, and a general JSON parser builds a whole document (a map,
// a string per key) for every line. Nearly every line is what append() wrote:
// one flat object of texts, integers and flags. Those are read straight from the
// bytes; whatever else a line holds (nesting, a fraction, a surrogate escape, a
// key seen twice, anything that isn't JSON) goes to the general parser, so the
// two always agree on what a line says.

#include "OrvoCore/Removal/ActionLog.hpp"

#include "Platform/Json.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace orvo {

namespace {

using json::Json;

// The keys the log knows, in the order append() writes them.
enum Key : uint8_t {
    kAction,
    kActionID,
    kContentHash,
    kDestination,
    kDestinationBytes,
    kFreshCopy,
    kFreshCopyIdentity,
    kModule,
    kOriginalPath,
    kOriginalPathBytes,
    kOutcome,
    kReason,
    kSideFiles,
    kSize,
    kTime,
    kTimeZone,
    kTrashIdentity,
    kWasLocked,
    keyCount,
};

constexpr std::array<std::string_view, keyCount> keyNames{
    "action", "actionID", "contentHash", "destination", "destinationBytes", "freshCopy",
    "freshCopyIdentity", "module", "originalPath", "originalPathBytes", "outcome", "reason",
    "sideFiles", "size", "time", "timeZone", "trashIdentity", "wasLocked"};

// What a line holds under one known key, before its type is checked.
struct Field {
    enum class Kind : uint8_t { absent, null, text, integer, boolean, other };
    Kind kind = Kind::absent;
    bool escaped = false; // `text` is still JSON-escaped (straight from the line)
    bool flag = false;
    int64_t number = 0;
    std::string_view text;
};

using Fields = std::array<Field, keyCount>;

// "2024-05-01T12:00:00Z", or with an offset such as "+02:00" in place of the Z:
// the internet date-time form without fractions of a second.
std::optional<Date> internetDate(std::string_view text) {
    if (text.size() == 20) return Date::fromISO8601(text);
    if (text.size() != 25 || (text[19] != '+' && text[19] != '-') || text[22] != ':') return std::nullopt;
    auto digit = [&](size_t i) { return text[i] >= '0' && text[i] <= '9'; };
    if (!digit(20) || !digit(21) || !digit(23) || !digit(24)) return std::nullopt;
    int hours = (text[20] - '0') * 10 + (text[21] - '0'), minutes = (text[23] - '0') * 10 + (text[24] - '0');
    if (hours > 23 || minutes > 59) return std::nullopt;
    auto local = Date::fromISO8601(std::string(text.substr(0, 19)) + "Z");
    if (!local) return std::nullopt;
    double offset = (hours * 3600.0 + minutes * 60.0) * (text[19] == '+' ? 1 : -1);
    return local->addingSeconds(-offset);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The text of a string the flat reader accepted: its escapes are all well formed
// and no \u escape is a surrogate.
void unescape(std::string_view raw, std::string& out) {
    // The text is never longer than its escaped form.
    out.resize(raw.size());
    char* to = out.data();
    for (size_t i = 0; i < raw.size(); ++i) {
        const size_t run = std::min(raw.size(), raw.find('\\', i)) - i;
        std::memcpy(to, raw.data() + i, run);
        to += run;
        i += run;
        if (i == raw.size()) break;
        switch (raw[++i]) {
        case 'b': *to++ = '\b'; break;
        case 'f': *to++ = '\f'; break;
        case 'n': *to++ = '\n'; break;
        case 'r': *to++ = '\r'; break;
        case 't': *to++ = '\t'; break;
        case 'u': {
            unsigned code = 0;
            for (size_t k = 1; k <= 4; ++k) code = code << 4 | static_cast<unsigned>(hexValue(raw[i + k]));
            i += 4;
            if (code < 0x80) {
                *to++ = static_cast<char>(code);
            } else if (code < 0x800) {
                *to++ = static_cast<char>(0xC0 | code >> 6);
                *to++ = static_cast<char>(0x80 | (code & 0x3F));
            } else {
                *to++ = static_cast<char>(0xE0 | code >> 12);
                *to++ = static_cast<char>(0x80 | (code >> 6 & 0x3F));
                *to++ = static_cast<char>(0x80 | (code & 0x3F));
            }
            break;
        }
        default: *to++ = raw[i]; // '"', '\\' or '/'
        }
    }
    out.resize(static_cast<size_t>(to - out.data()));
}

void assignText(const Field& f, std::string& out) {
    if (f.escaped) unescape(f.text, out);
    else out.assign(f.text);
}

std::string_view plainText(const Field& f, std::string& scratch) {
    if (!f.escaped) return f.text;
    unescape(f.text, scratch);
    return scratch;
}

bool readText(const Field& f, std::string& out) {
    if (f.kind != Field::Kind::text) return false;
    assignText(f, out);
    return true;
}

template <class E>
bool readRaw(const Field& f, E& out) {
    if (f.kind != Field::Kind::text) return false;
    std::string scratch;
    auto value = fromRawValue<E>(plainText(f, scratch));
    if (!value) return false;
    out = *value;
    return true;
}

bool readOptionalText(const Field& f, std::optional<std::string>& out) {
    if (f.kind == Field::Kind::absent || f.kind == Field::Kind::null) return true;
    if (f.kind != Field::Kind::text) return false;
    assignText(f, out.emplace());
    return true;
}

bool readOptionalFlag(const Field& f, std::optional<bool>& out) {
    if (f.kind == Field::Kind::absent || f.kind == Field::Kind::null) return true;
    if (f.kind != Field::Kind::boolean) return false;
    out = f.flag;
    return true;
}

// The exact bytes of a path, when the line has them, in place of its readable text.
bool readPathBytes(const Field& f, std::optional<std::string>& path) {
    if (f.kind == Field::Kind::absent || f.kind == Field::Kind::null) return true;
    if (f.kind != Field::Kind::text) return false;
    std::string scratch;
    auto bytes = json::fromBase64(plainText(f, scratch));
    if (!bytes) return false;
    path = std::move(*bytes);
    return true;
}

// The last text read into a T and what it gave, so that a repeat isn't read again.
template <class T>
struct Recent {
    std::string text;
    std::optional<T> value;

    std::optional<T> read(std::string_view now, std::optional<T> (*parse)(std::string_view)) {
        if (!value || now != text) {
            value = parse(now);
            text.assign(now);
        }
        return value;
    }
};

// The entry the fields make, checked as the log's format says: the required keys
// present with their types, a UUID, an internet date without fractions, known raw
// strings, and each optional key absent, null or of its type. Unknown keys were
// never kept.
bool decodeFields(const Fields& f, LogEntry& e) {
    std::string scratch;
    if (f[kActionID].kind != Field::Kind::text || f[kTime].kind != Field::Kind::text) return false;
    // The lines of one action share its identifier and mostly their second, so
    // each thread keeps the last of each it read.
    thread_local Recent<UUID> lastAction;
    thread_local Recent<Date> lastTime;
    auto uuid = lastAction.read(plainText(f[kActionID], scratch), &UUID::fromString);
    if (!uuid) return false;
    auto date = lastTime.read(plainText(f[kTime], scratch), &internetDate);
    if (!date) return false;
    e.actionID = *uuid;
    e.time = *date;
    if (!readText(f[kTimeZone], e.timeZone) || !readText(f[kModule], e.module) ||
        !readText(f[kOriginalPath], e.originalPath) || !readRaw(f[kAction], e.action) ||
        !readRaw(f[kOutcome], e.outcome))
        return false;
    if (f[kSize].kind != Field::Kind::integer) return false;
    e.size = f[kSize].number;
    if (!readOptionalText(f[kDestination], e.destination) || !readOptionalText(f[kReason], e.reason) ||
        !readOptionalText(f[kContentHash], e.contentHash) || !readOptionalText(f[kTrashIdentity], e.trashIdentity) ||
        !readOptionalFlag(f[kWasLocked], e.wasLocked) || !readOptionalFlag(f[kFreshCopy], e.freshCopy) ||
        !readOptionalText(f[kFreshCopyIdentity], e.freshCopyIdentity) || !readOptionalText(f[kSideFiles], e.sideFiles))
        return false;
    std::optional<std::string> exactPath;
    if (!readPathBytes(f[kOriginalPathBytes], exactPath) || !readPathBytes(f[kDestinationBytes], e.destination))
        return false;
    if (exactPath) e.originalPath = std::move(*exactPath);
    return true;
}

// Bytes that may stand unescaped inside a JSON string as one character: printable
// ASCII other than the quote and the backslash.
constexpr std::array<bool, 256> plainBytes = [] {
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x80; ++c) table[static_cast<size_t>(c)] = c != '"' && c != '\\';
    return table;
}();

// A line read as one flat object, or not at all. Accepts only what the general
// parser accepts too, and gives up (false) on whatever it doesn't handle itself.
class FlatObject {
public:
    explicit FlatObject(std::string_view line)
        : p_(reinterpret_cast<const unsigned char*>(line.data())), end_(p_ + line.size()) {}

    bool read(Fields& fields) {
        if (p_ == end_ || *p_ != '{') return false; // a byte-order mark, leading space: not ours
        ++p_;
        space();
        if (p_ == end_) return false;
        if (*p_ != '}') {
            for (;;) {
                std::string_view key;
                bool escaped = false;
                if (!string(key, escaped) || escaped) return false;
                space();
                if (p_ == end_ || *p_ != ':') return false;
                ++p_;
                space();
                Field value;
                if (!this->value(value)) return false;
                const auto known = keyOf(key);
                if (known != keyCount) {
                    // A repeated key: which one counts is the general parser's call.
                    if (fields[known].kind != Field::Kind::absent) return false;
                    fields[known] = value;
                }
                space();
                if (p_ == end_) return false;
                if (*p_ == '}') break;
                if (*p_ != ',') return false;
                ++p_;
                space();
            }
        }
        ++p_;
        space();
        return p_ == end_;
    }

private:
    static Key keyOf(std::string_view key) {
        for (size_t k = 0; k < keyCount; ++k)
            if (keyNames[k].size() == key.size() && keyNames[k][0] == key[0] && keyNames[k] == key)
                return static_cast<Key>(k);
        return keyCount;
    }

    void space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r' || *p_ == '\n')) ++p_;
    }

    bool literal(std::string_view word) {
        if (static_cast<size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
            return false;
        p_ += word.size();
        return true;
    }

    bool value(Field& f) {
        if (p_ == end_) return false;
        switch (*p_) {
        case '"': f.kind = Field::Kind::text; return string(f.text, f.escaped);
        case 't': f.kind = Field::Kind::boolean; f.flag = true; return literal("true");
        case 'f': f.kind = Field::Kind::boolean; f.flag = false; return literal("false");
        case 'n': f.kind = Field::Kind::null; return literal("null");
        default: f.kind = Field::Kind::integer; return integer(f.number);
        }
    }

    // An integer of at most 18 digits, which always fits; a longer one, a fraction
    // or an exponent is left to the general parser.
    bool integer(int64_t& out) {
        const bool negative = p_ != end_ && *p_ == '-';
        if (negative) ++p_;
        const unsigned char* first = p_;
        int64_t magnitude = 0;
        while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
            if (p_ - first == 18) return false;
            magnitude = magnitude * 10 + (*p_++ - '0');
        }
        const auto digits = p_ - first;
        if (digits == 0 || (*first == '0' && digits > 1)) return false;
        if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
        out = negative ? -magnitude : magnitude;
        return true;
    }

    // The raw text between the quotes. Control bytes, bad escapes and ill-formed
    // UTF-8 are refused as the general parser refuses them; surrogate escapes are
    // left to it.
    bool string(std::string_view& raw, bool& escaped) {
        if (p_ == end_ || *p_ != '"') return false;
        const unsigned char* start = ++p_;
        for (;;) {
            skipPlainBytes();
            if (p_ == end_) return false;
            const unsigned c = *p_;
            if (c == '"') break;
            if (c == '\\') {
                escaped = true;
                if (++p_ == end_) return false;
                switch (*p_) {
                case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': ++p_; break;
                case 'u': {
                    if (end_ - p_ < 5) return false;
                    unsigned code = 0;
                    for (int k = 1; k <= 4; ++k) {
                        const int v = hexValue(static_cast<char>(p_[k]));
                        if (v < 0) return false;
                        code = code << 4 | static_cast<unsigned>(v);
                    }
                    if (code >= 0xD800 && code <= 0xDFFF) return false;
                    p_ += 5;
                    break;
                }
                default: return false;
                }
                continue;
            }
            if (c < 0x20) return false;
            const size_t length = utf8Sequence();
            if (length == 0) return false;
            p_ += length;
        }
        raw = std::string_view(reinterpret_cast<const char*>(start), static_cast<size_t>(p_ - start));
        ++p_;
        return true;
    }

    // Moves p_ to the next byte that isn't printable ASCII other than '"' and '\\'.
    void skipPlainBytes() {
#ifdef __SSE2__
        // Sixteen bytes at a time: a quote, a backslash, or a byte below 0x20 or
        // above 0x7F (below 0x20 as a signed byte) ends the run.
        const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
        while (end_ - p_ >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
            const __m128i special = _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash));
            const __m128i stop = _mm_or_si128(special, _mm_cmplt_epi8(bytes, space));
            const int mask = _mm_movemask_epi8(stop);
            if (mask != 0) {
                p_ += __builtin_ctz(static_cast<unsigned>(mask));
                return;
            }
            p_ += 16;
        }
#endif
        while (p_ != end_ && plainBytes[*p_]) ++p_;
    }

    // The length of the well-formed UTF-8 sequence of two to four bytes at p_, or 0.
    size_t utf8Sequence() const {
        auto in = [&](size_t i, unsigned low, unsigned high) {
            return static_cast<size_t>(end_ - p_) > i && p_[i] >= low && p_[i] <= high;
        };
        const unsigned c = *p_;
        if (c >= 0xC2 && c <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
        if (c == 0xE0) return in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
        if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
        if (c == 0xED) return in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
        if (c == 0xF0) return in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
        if (c >= 0xF1 && c <= 0xF3) return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
        if (c == 0xF4) return in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
        return 0;
    }

    const unsigned char* p_;
    const unsigned char* end_;
};

// The fields of a parsed document, pointing into it.
Fields fieldsOf(const Json& o) {
    Fields fields;
    for (size_t k = 0; k < keyCount; ++k) {
        auto it = o.find(keyNames[k]);
        if (it == o.end()) continue;
        Field& f = fields[k];
        switch (it->type()) {
        case Json::value_t::null: f.kind = Field::Kind::null; break;
        case Json::value_t::string:
            f.kind = Field::Kind::text;
            f.text = it->get_ref<const std::string&>();
            break;
        case Json::value_t::boolean:
            f.kind = Field::Kind::boolean;
            f.flag = it->get<bool>();
            break;
        case Json::value_t::number_integer:
            f.kind = Field::Kind::integer;
            f.number = it->get<int64_t>();
            break;
        case Json::value_t::number_unsigned:
            if (it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
                f.kind = Field::Kind::other;
            } else {
                f.kind = Field::Kind::integer;
                f.number = it->get<int64_t>();
            }
            break;
        default: f.kind = Field::Kind::other;
        }
    }
    return fields;
}

} // namespace

std::optional<LogEntry> decodeLogLineFully(std::string_view line) {
    Json o = json::parse(line);
    if (!o.is_object()) return std::nullopt;
    LogEntry e;
    if (!decodeFields(fieldsOf(o), e)) return std::nullopt;
    return e;
}

bool decodeLogLineQuickly(std::string_view line, LogEntry& entry) {
    Fields fields;
    return FlatObject(line).read(fields) && decodeFields(fields, entry);
}

std::optional<LogEntry> decodeLogLine(std::string_view line) {
    LogEntry e;
    if (decodeLogLineQuickly(line, e)) return e;
    return decodeLogLineFully(line);
}

} // namespace orvo
