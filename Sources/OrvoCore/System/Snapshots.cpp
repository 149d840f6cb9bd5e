#include "OrvoCore/System/Snapshots.hpp"

#include "OrvoCore/Text/FixedTexts.hpp"
#include "Platform/TextServices.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>

namespace orvo {

namespace {

using platform::trimmed;

// The non-empty pieces of `text` between separators.
std::vector<std::string_view> pieces(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at <= text.size()) {
        auto end = text.find(separator, at);
        if (end == std::string_view::npos) end = text.size();
        if (end > at) out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

std::optional<int> decimal(std::string_view text) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

SnapshotError::SnapshotError(std::string text)
    : UserError(text.empty() ? std::string(S::snapshotsToolFailed) : text), text_(std::move(text)) {}

SnapshotError SnapshotError::tool(std::string text) { return SnapshotError(std::move(text)); }

ToolStartError::ToolStartError(std::string path, int code)
    : UserError(platform::inQuotes(path) + " couldn't be started: " + std::strerror(code)),
      path_(std::move(path)),
      code_(code) {}

bool ToolStartError::toolIsMissing() const { return code_ == ENOENT || code_ == ENOTDIR; }

namespace SnapshotLister {

std::string runTool(const std::string& path, const std::vector<std::string>& arguments,
                    const platform::ProcessRunner& runner) {
    std::vector<std::string> commandLine;
    commandLine.reserve(arguments.size() + 1);
    commandLine.push_back(path);
    commandLine.insert(commandLine.end(), arguments.begin(), arguments.end());
    const auto result = runner(commandLine);
    if (!result.started) throw ToolStartError(path, result.startError);
    if (result.exitStatus == 0) return platform::replacingInvalidUTF8(result.output);
    // A tool killed by a signal ended badly too, whatever it wrote.
    throw SnapshotError::tool(std::string(trimmed(platform::replacingInvalidUTF8(result.errorOutput), " \t\n\r\v\f")));
}

Runner toolRunner(platform::ProcessRunner runner) {
    return [runner = std::move(runner)](const std::string& path, const std::vector<std::string>& arguments) {
        return runTool(path, arguments, runner);
    };
}

std::vector<LocalSnapshot> list(const URL& volume, const Runner& run) {
    const auto output = run("/usr/bin/tmutil", {"listlocalsnapshots", volume.string()});
    return parse(output, platform::Calendar::current());
}

std::vector<LocalSnapshot> parse(std::string_view listing, const platform::Calendar& calendar) {
    std::vector<LocalSnapshot> snapshots;
    for (auto line : pieces(listing, '\n')) {
        line = trimmed(line);
        if (!line.starts_with("com.apple.TimeMachine.")) continue;
        snapshots.push_back(LocalSnapshot{std::string(line), date(line, calendar)});
    }
    return snapshots;
}

std::optional<Date> date(std::string_view name, const platform::Calendar& calendar) {
    // Snapshot names are ASCII: a character is a byte here.
    for (auto part : pieces(name, '.')) {
        if (part.size() != 17) continue;
        int digits = 0;
        for (char c : part) digits += isDigit(c) ? 1 : 0;
        if (digits != 14) continue;

        // The first qualifying part decides, whether or not it reads.
        const auto fields = pieces(part, '-');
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

std::optional<int64_t> purgeable(const URL& volume, const VolumeCapacityProbe& capacity) {
    const auto figures = capacity(volume);
    if (!figures) return std::nullopt;
    return purgeableBytes(*figures);
}

std::vector<URL> volumes(const platform::VolumeSource& source) {
    std::vector<URL> offered;
    for (const auto& volume : source.volumes()) {
        if (volume.isLocal && !volume.isReadOnly && !volume.isHidden) offered.emplace_back(volume.mountPoint);
    }
    return offered;
}

} // namespace SnapshotLister

} // namespace orvo
