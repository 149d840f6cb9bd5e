#include "Platform/Diagnostics.hpp"

#include <cerrno>
#include <mutex>
#include <string>
#include <unistd.h>

namespace orvo::diagnostics {

namespace {

std::mutex sinkMutex;
Sink& sinkSlot() {
    static Sink slot;
    return slot;
}

std::string_view levelName(Level level) {
    switch (level) {
    case Level::debug: return "debug";
    case Level::info: return "info";
    case Level::warning: return "warning";
    case Level::critical: return "critical";
    }
    return "warning";
}

void writeToStandardError(Level level, std::string_view category, std::string_view message) {
    // One write per line, so lines of several threads never interleave.
    std::string line = "orvo.";
    line += escapedForLog(category);
    line += ": ";
    line += levelName(level);
    line += ": ";
    line += escapedForLog(message);
    line += '\n';
    std::string_view rest = line;
    while (!rest.empty()) {
        ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t utf8SequenceLength(std::string_view text) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    std::size_t length = lead < 0x80                    ? 1
                         : lead >= 0xC2 && lead <= 0xDF ? 2
                         : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                        : 0;
    if (length == 0 || length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((byte(i) & 0xC0) != 0x80) return 0;
    unsigned char second = length > 1 ? byte(1) : 0;
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
        (lead == 0xF4 && second > 0x8F))
        return 0; // overlong, surrogate or past U+10FFFF
    return length;
}

// U+2028 and U+2029, which end a line for many readers of logs; the
// directional formatting characters U+200E, U+200F, U+202A...U+202E and
// U+2066...U+2069, which make a line display in another order than it reads
// (a path that shows as "... put back ... ok"); and the invisible format
// characters U+180E, U+200B...U+200D, U+2060, U+206A...U+206F, U+FEFF and the
// interlinear annotation marks U+FFF9...U+FFFB, which make two texts that
// differ look the same: a three-byte sequence.
bool isLineOrDirectionControl(std::string_view sequence) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
    if (byte(0) == 0xE1) return byte(1) == 0xA0 && byte(2) == 0x8E;
    if (byte(0) == 0xEF)
        return (byte(1) == 0xBB && byte(2) == 0xBF) || (byte(1) == 0xBF && byte(2) >= 0xB9 && byte(2) <= 0xBB);
    if (byte(0) != 0xE2) return false;
    if (byte(1) == 0x80)
        return (byte(2) >= 0x8B && byte(2) <= 0x8F) || (byte(2) >= 0xA8 && byte(2) <= 0xAE);
    if (byte(1) == 0x81) return byte(2) == 0xA0 || (byte(2) >= 0xA6 && byte(2) <= 0xAF);
    return false;
}

// The invisible characters of other lengths: U+00AD, the soft hyphen, and the
// tag characters U+E0000...U+E007F, which can spell a hidden text.
bool isInvisibleFormat(std::string_view sequence, std::size_t length) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
    if (length == 2) return byte(0) == 0xC2 && byte(1) == 0xAD;
    return length == 4 && byte(0) == 0xF3 && byte(1) == 0xA0 && (byte(2) == 0x80 || byte(2) == 0x81);
}

} // namespace

std::string quotedForLog(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    std::size_t cut = limit;
    // Back to the start of a character: at most three continuation bytes.
    for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back) --cut;
    return std::string(text.substr(0, cut)) + "\u2026 (" + std::to_string(text.size()) + " bytes)";
}

std::string escapedForLog(std::string_view message) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(message.size());
    auto escapeByte = [&](unsigned char b) {
        out += "\\x";
        out += hex[b >> 4];
        out += hex[b & 0xF];
    };
    while (!message.empty()) {
        unsigned char b = static_cast<unsigned char>(message[0]);
        std::size_t length = utf8SequenceLength(message);
        if (length == 0) {
            escapeByte(b); // not UTF-8
        } else if (b == '\n') {
            out += "\\n";
        } else if (b == '\r') {
            out += "\\r";
        } else if (b == '\t') {
            out += "\\t";
        } else if (b == '\\') {
            out += "\\\\";
        } else if (b < 0x20 || b == 0x7F) {
            escapeByte(b);
        } else if (b == 0xC2 && static_cast<unsigned char>(message[1]) <= 0x9F) {
            escapeByte(b); // U+0080...U+009F, the second set of control characters (NEL among them)
            escapeByte(static_cast<unsigned char>(message[1]));
        } else if ((length == 3 && isLineOrDirectionControl(message)) || isInvisibleFormat(message, length)) {
            for (std::size_t i = 0; i < length; ++i) escapeByte(static_cast<unsigned char>(message[i]));
        } else if (length == 2 && b == 0xD8 && static_cast<unsigned char>(message[1]) == 0x9C) {
            escapeByte(b); // U+061C, the Arabic letter mark: a directional control too
            escapeByte(static_cast<unsigned char>(message[1]));
        } else {
            out.append(message.substr(0, length));
        }
        message.remove_prefix(length == 0 ? 1 : length);
    }
    return out;
}


void report(Level level, std::string_view category, std::string_view message) {
    Sink sink;
    {
        std::lock_guard lock(sinkMutex);
        sink = sinkSlot();
    }
    if (sink)
        sink(level, category, escapedForLog(message));
    else
        writeToStandardError(level, category, message);
}

void setSink(Sink sink) {
    std::lock_guard lock(sinkMutex);
    sinkSlot() = std::move(sink);
}

} // namespace orvo::diagnostics
