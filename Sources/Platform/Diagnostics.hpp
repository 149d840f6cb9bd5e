#pragma once
// The one diagnostic log of the application and the helper: what went wrong
// behind the user's back (a failed undo, a connection dropped for a reason), so
// that a report can say what happened. Lines go to standard error, which the
// desktop session or journald keeps; the application routes them through its
// own logging categories instead. Never for anything the user must be told:
// that is shown on screen.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace orvo::diagnostics {

enum class Level { debug, info, warning, critical };

// `category` names the part that reports ("helper.listener", "results"); it is
// shown as "orvo.<category>".
using Sink = std::function<void(Level, std::string_view category, std::string_view message)>;

// Callable from any thread. Control characters in `message` never reach the
// log raw, so no text from outside can forge a line.
void report(Level level, std::string_view category, std::string_view message);

inline void warning(std::string_view category, std::string_view message) {
    report(Level::warning, category, message);
}
inline void info(std::string_view category, std::string_view message) {
    report(Level::info, category, message);
}

// Replaces where lines go; an empty sink restores standard error. Set once at
// start-up, before other threads report.
void setSink(Sink sink);

// How much of a text from outside (a caller's path, a volume name) a log line
// quotes at most, in bytes.
inline constexpr std::size_t quotedTextLimit = 128;

// The beginning of a text from outside, as a log line quotes it: the text itself
// when it has at most `limit` bytes, else its first bytes up to `limit` (cut
// before a character, never inside one) followed by "… (<n> bytes)" with its
// whole length, so that no caller can fill a log or push other lines out of it.
// Every log escapes its lines whole (escapedForLog), this part of them too.
std::string quotedForLog(std::string_view text, std::size_t limit = quotedTextLimit);

// `message` with every control character (C0, DEL, C1, U+2028, U+2029), every
// directional formatting character (U+061C, U+200E, U+200F, U+202A...U+202E,
// U+2066...U+2069), every invisible format character (U+00AD, U+200B...U+200D,
// U+2060, U+206A...U+206F, U+FEFF, the tags U+E0000...U+E007F) and every byte
// that is not UTF-8 written as an escape, on one line that reads in the order
// it is written and shows every character it holds.
std::string escapedForLog(std::string_view message);

} // namespace orvo::diagnostics
