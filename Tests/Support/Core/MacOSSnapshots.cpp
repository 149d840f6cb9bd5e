/*
 * Parses Time Machine local snapshot listings and names, and finds the volumes and purgeable space
 * that go with them. list() runs tmutil and passes its output to parse(), which keeps the snapshot
 * lines and asks date() for each one's date. token() finds the name part that names the snapshot
 * to tmutil, using a Unicode-aware count that date() doesn't use. volumes() and purgeable() only
 * filter or forward what a volume source or capacity probe reports.
 */
#include "Support/Core/MacOSSnapshots.hpp"

#include "Platform/TextServices.hpp"

#include <charconv>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace orvo::MacOSSnapshots {

namespace {

// Whole-text integer read. from_chars accepts a leading '-' but not '+', and leading zeros as in
// "05" read as 5.
std::optional<int> decimal(std::string_view text) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

std::vector<Snapshot> list(const URL& volume, const SnapshotLister::Runner& run) {
    const auto output = run("/usr/bin/tmutil", {"listlocalsnapshots", volume.string()});
    return parse(output, platform::Calendar::current());
}

std::vector<Snapshot> parse(std::string_view listing, const platform::Calendar& calendar) {
    std::vector<Snapshot> snapshots;
    for (auto line : platform::split(listing, '\n')) {
        line = platform::trimmed(line);
        if (!line.starts_with("com.apple.TimeMachine.")) continue;
        snapshots.push_back(Snapshot{std::string(line), date(line, calendar)});
    }
    return snapshots;
}

std::optional<Date> date(std::string_view name, const platform::Calendar& calendar) {
    for (auto part : platform::split(name, '.')) {
        // part.size() counts bytes and isDigit counts ASCII digits, unlike token(), which counts
        // code points and any Unicode number. A part with non-ASCII digits can therefore yield a
        // token but no date.
        if (part.size() != 17) continue;
        int digits = 0;
        for (char c : part) digits += isDigit(c) ? 1 : 0;
        if (digits != 14) continue;
        // The first qualifying part decides, whether or not it reads.
        const auto fields = platform::split(part, '-');
        // Example: "2024-05-01-120000" is 17 bytes with 14 digits. It splits into four fields, the
        // last six long, and reads as 2024, 5, 1, 12, 0, 0.
        if (fields.size() != 4 || fields[3].size() != 6) return std::nullopt;
        const auto year = decimal(fields[0]);
        const auto month = decimal(fields[1]);
        const auto day = decimal(fields[2]);
        const auto hour = decimal(fields[3].substr(0, 2));
        const auto minute = decimal(fields[3].substr(2, 2));
        const auto second = decimal(fields[3].substr(4, 2));
        if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
        return calendar.date(*year, *month, *day, *hour, *minute, *second);
    }
    return std::nullopt;
}

std::optional<std::string> token(std::string_view name) {
    for (auto part : platform::split(name, '.')) {
        int characters = 0;
        int numeric = 0;
        for (int32_t at = 0; at < static_cast<int32_t>(part.size());) {
            UChar32 point = 0;
            // U8_NEXT advances at past one code point and gives a negative point for malformed
            // bytes. Such a point counts as a character but never as numeric.
            U8_NEXT(part.data(), at, static_cast<int32_t>(part.size()), point);
            ++characters;
            if (point >= 0 && u_getNumericValue(point) != U_NO_NUMERIC_VALUE) ++numeric;
        }
        if (characters == 17 && numeric == 14) return std::string(part);
    }
    return std::nullopt;
}

// Absent when the probe can't answer; otherwise the figure comes from purgeableBytes.
std::optional<int64_t> purgeable(const URL& volume, const VolumeCapacityProbe& capacity) {
    const auto figures = capacity(volume);
    if (!figures) return std::nullopt;
    return purgeableBytes(*figures);
}

std::vector<URL> volumes(const platform::VolumeSource& source) {
    std::vector<URL> offered;
    for (const auto& volume : source.volumes()) {
        // All three conditions must hold. Network, read-only and hidden mounts are left out, and
        // the rest keep the source's order.
        if (volume.isLocal && !volume.isReadOnly && !volume.isHidden) offered.emplace_back(volume.mountPoint);
    }
    return offered;
}

} // namespace orvo::MacOSSnapshots
