#include "OrvoCore/System/Snapshots.hpp"

#include "OrvoCore/Text/Fixed/Snapshots.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/Json.hpp"
#include "Platform/MountTable.hpp"
#include "Platform/TextServices.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

namespace orvo {

namespace {

using platform::trimmed;

// A listing larger than this is not one the tools write; the rest is dropped.
constexpr std::size_t listingLimit = 16 * 1024 * 1024;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The ASCII digits at [at, at + count) of `text` as a number.
int number(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    std::from_chars(text.data() + at, text.data() + at + count, value);
    return value;
}

// "YYYY-MM-DD?HH?MM?SS" with ASCII digits and the separators given.
bool isDateTime(std::string_view text, char dateTime, char inTime) {
    if (text.size() != 19) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char expected = i == 4 || i == 7 ? '-' : i == 10 ? dateTime : i == 13 || i == 16 ? inTime : 0;
        if (expected ? text[i] != expected : !isDigit(text[i])) return false;
    }
    return true;
}

std::optional<Date> dateTime(std::string_view text, const platform::Calendar& calendar) {
    return calendar.date(number(text, 0, 4), number(text, 5, 2), number(text, 8, 2), number(text, 11, 2),
                         number(text, 14, 2), number(text, 17, 2));
}

// What a tool that failed said: its error output, else the last line of its
// standard output (Timeshift reports on standard output), else a fixed sentence.
std::string failureText(const platform::ProcessResult& result) {
    if (!result.started) return ToolStartError("", result.startError).what();
    std::string text(trimmed(platform::replacingInvalidUTF8(result.errorOutput), " \t\n\r\v\f"));
    if (text.empty()) {
        const std::string output = platform::replacingInvalidUTF8(result.output);
        auto lines = platform::split(output, '\n');
        for (auto line = lines.rbegin(); line != lines.rend() && text.empty(); ++line)
            text = std::string(trimmed(*line, " \t\r\v\f"));
    }
    return text.empty() ? std::string(S::snapshotsToolFailed) : text;
}

// Timeshift runs once at a time on the computer, and answers so (on either
// stream) when another one runs: its window, its scheduled run, a terminal.
bool isAnotherTimeshift(const platform::ProcessResult& result) {
    for (std::string_view phrase : {"Another instance of this application is running",
                                    "Another instance of timeshift is currently running",
                                    "Another instance of Timeshift is creating a snapshot"})
        if (result.output.find(phrase) != std::string::npos || result.errorOutput.find(phrase) != std::string::npos)
            return true;
    return false;
}

// The value after "Label : " on a line of Timeshift's status block.
std::optional<std::string_view> statusValue(std::string_view line, std::string_view label) {
    line = trimmed(line, " \t\r");
    if (!line.starts_with(label)) return std::nullopt;
    auto rest = trimmed(line.substr(label.size()), " \t");
    if (!rest.starts_with(':')) return std::nullopt;
    return trimmed(rest.substr(1), " \t");
}

// Whether a tool's file is there, by the places' own test where they give one.
bool has(const SnapshotPlaces& places, const std::string& path) {
    if (places.exists) return places.exists(path);
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

} // namespace

SnapshotError::SnapshotError(std::string text)
    : UserError(text.empty() ? std::string(S::snapshotsToolFailed) : text), text_(std::move(text)) {}

SnapshotError SnapshotError::tool(std::string text) { return SnapshotError(std::move(text)); }

ToolStartError::ToolStartError(std::string path, int code)
    : UserError((path.empty() ? std::string("The tool") : platform::inQuotes(path)) +
                " couldn't be started: " + std::strerror(code)),
      path_(std::move(path)),
      code_(code) {}

bool ToolStartError::toolIsMissing() const { return code_ == ENOENT || code_ == ENOTDIR; }

SnapshotPlaces SnapshotPlaces::live() {
    SnapshotPlaces places;
    places.mountPointOf = [](const std::string& device) -> std::optional<std::string> {
        std::error_code ec;
        auto node = std::filesystem::canonical(device, ec);
        for (const auto& mount : platform::mountTable()) {
            if (mount.isReadOnly) continue;
            if (mount.source == device || (!ec && mount.source == node.string())) return mount.mountPoint;
        }
        return std::nullopt;
    };
    return places;
}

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

std::vector<SnapshotTool> installedTools(const SnapshotPlaces& places) {
    std::vector<SnapshotTool> tools;
    if (has(places, places.timeshift)) tools.push_back(SnapshotTool::timeshift);
    if (has(places, places.snapper)) tools.push_back(SnapshotTool::snapper);
    return tools;
}

std::vector<SnapshotTool> askedTools(const SnapshotPlaces& places) {
    std::vector<SnapshotTool> tools;
    if (has(places, places.timeshift) && has(places, places.timeshiftSettings)) tools.push_back(SnapshotTool::timeshift);
    if (has(places, places.snapper)) tools.push_back(SnapshotTool::snapper);
    return tools;
}

SnapshotListing list(const SnapshotPlaces& places, const platform::ProcessRunner& runner) {
    return list(places, askedTools(places), runner);
}

SnapshotListing list(const SnapshotPlaces& places, const std::vector<SnapshotTool>& tools,
                     const platform::ProcessRunner& runner) {
    auto asked = [&](SnapshotTool tool) { return std::find(tools.begin(), tools.end(), tool) != tools.end(); };
    SnapshotListing listing;
    // A tool that hangs (a backup device that never answers) must not keep the
    // listing, and every call waiting on it, for good; what it started ends with
    // it, and so does what it leaves behind when it ends (a mount helper
    // holding its output).
    const platform::ProcessOptions options{.outputLimit = listingLimit,
                                           .ownProcessGroup = true,
                                           .endLeftovers = true,
                                           .timeLimit = places.listingTimeLimit};
    auto timedOut = [&](const platform::ProcessResult& result, const std::string& path) -> std::optional<std::string> {
        if (!result.timedOut) return std::nullopt;
        return S::commandTimedOut(std::filesystem::path(path).filename().string(), places.listingTimeLimit.count());
    };
    if (asked(SnapshotTool::timeshift) && has(places, places.timeshift) && has(places, places.timeshiftSettings)) {
        // --scripted: where the backup device is missing Timeshift would ask for another one.
        auto result = runner({places.timeshift, "--scripted", "--list"}, options);
        std::optional<std::vector<SnapshotVolume>> volumes;
        // It ends with status 1 when it found no snapshot; the text tells that from a failure.
        if (result.started && (result.exitStatus == 0 || result.exitStatus == 1))
            volumes = parseTimeshift(platform::replacingInvalidUTF8(result.output), platform::Calendar::current(),
                                     places.mountPointOf);
        if (result.timedOut) volumes.reset(); // what it wrote before it was stopped may be cut short
        if (volumes)
            for (auto& volume : *volumes) listing.volumes.push_back(std::move(volume));
        else if (auto stopped = timedOut(result, places.timeshift))
            listing.failures.push_back({SnapshotTool::timeshift, *stopped});
        else
            listing.failures.push_back({SnapshotTool::timeshift, isAnotherTimeshift(result)
                                                                     ? std::string(S::timeshiftAlreadyRunning)
                                                                     : failureText(result)});
    }
    if (asked(SnapshotTool::snapper) && has(places, places.snapper)) {
        // Without D-Bus: the helper is root already and needs no snapperd. In
        // UTC, so that the dates read the same whatever the helper's time zone.
        auto result = runner({places.snapper, "--no-dbus", "--utc", "--jsonout", "list", "--all-configs", "--columns",
                              "config,subvolume,number,date,used-space,description"},
                             options);
        std::optional<std::vector<SnapshotVolume>> volumes;
        if (result.started && result.exitStatus == 0 && !result.timedOut) volumes = parseSnapper(result.output);
        if (volumes) {
            for (auto& volume : *volumes) listing.volumes.push_back(std::move(volume));
        } else if (auto stopped = timedOut(result, places.snapper)) {
            listing.failures.push_back({SnapshotTool::snapper, *stopped});
        } else {
            listing.failures.push_back({SnapshotTool::snapper, result.started && result.exitStatus == 0
                                                                   ? std::string(S::snapshotsToolFailed)
                                                                   : failureText(result)});
        }
    }
    return listing;
}

std::optional<std::vector<SnapshotVolume>> parseTimeshift(std::string_view listing, const platform::Calendar& calendar,
                                             const std::function<std::optional<std::string>(const std::string&)>&
                                                 mountPointOf) {
    std::optional<std::string> device;
    bool btrfs = false;
    bool table = false;
    bool noneFound = false;
    std::size_t descriptionAt = std::string_view::npos;
    std::vector<LocalSnapshot> snapshots;
    for (auto line : platform::split(listing, '\n')) {
        if (auto value = statusValue(line, "Device")) {
            // "/dev/sda2", or for an unlocked disk "/dev/mapper/luks-... (sda2)".
            auto words = platform::split(*value, ' ');
            if (!words.empty() && words[0].starts_with('/')) device = std::string(words[0]);
            continue;
        }
        if (auto value = statusValue(line, "Mode")) {
            btrfs = *value == "BTRFS";
            continue;
        }
        auto text = trimmed(line, " \t\r");
        if (text == "No snapshots found") noneFound = true;
        // The table's columns are padded to one width, so the description
        // starts in every row where its heading does.
        if (text.starts_with("Num") && text.find("Name") != std::string_view::npos) {
            table = true;
            descriptionAt = line.find("Description");
            continue;
        }
        // A row: "<index>  >  <name>  <tags>  <description>".
        auto columns = platform::split(text, ' ');
        if (!table || columns.size() < 3 || columns[1] != ">") continue;
        bool index = !columns[0].empty();
        for (char c : columns[0]) index = index && isDigit(c);
        if (!index || !isSnapshotName(SnapshotTool::timeshift, columns[2])) continue;
        LocalSnapshot snapshot;
        snapshot.name = std::string(columns[2]);
        snapshot.date = dateTime(snapshot.name, calendar); // Timeshift names them by local time
        snapshot.tool = SnapshotTool::timeshift;
        if (descriptionAt != std::string_view::npos && line.size() > descriptionAt)
            snapshot.description = std::string(trimmed(line.substr(descriptionAt), " \t\r"));
        snapshots.push_back(std::move(snapshot));
    }
    // Set up without a backup device: nothing kept, nowhere.
    if (!device && noneFound && snapshots.empty()) return std::vector<SnapshotVolume>{};
    if (!device || (!table && !noneFound)) return std::nullopt;
    SnapshotVolume volume;
    if (btrfs)
        volume.path = "/"; // its btrfs snapshots are of the system's own volume
    else
        volume.path = mountPointOf ? mountPointOf(*device).value_or(*device) : *device;
    volume.snapshots = std::move(snapshots);
    return std::vector<SnapshotVolume>{std::move(volume)};
}

std::optional<std::vector<SnapshotVolume>> parseSnapper(std::string_view text) {
    const auto document = json::parse(text);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    const platform::Calendar utc{"UTC"};
    std::vector<SnapshotVolume> volumes;
    for (const auto& [config, entries] : document.items()) {
        if (!isConfigName(config) || !entries.is_array()) continue;
        SnapshotVolume volume;
        for (const auto& entry : entries) {
            if (!entry.is_object()) continue;
            auto subvolume = entry.find("subvolume");
            if (subvolume != entry.end() && subvolume->is_string() && volume.path.empty())
                volume.path = subvolume->get<std::string>();
            auto number = entry.find("number");
            if (number == entry.end() || !number->is_number_unsigned()) continue;
            const std::string name = std::to_string(number->get<uint64_t>());
            if (!isSnapshotName(SnapshotTool::snapper, name)) continue; // 0 is the live file system
            LocalSnapshot snapshot;
            snapshot.name = name;
            snapshot.tool = SnapshotTool::snapper;
            snapshot.config = config;
            if (auto date = entry.find("date"); date != entry.end() && date->is_string()) {
                const auto& value = date->get_ref<const std::string&>();
                if (isDateTime(value, ' ', ':')) snapshot.date = dateTime(value, utc);
            }
            if (auto used = entry.find("used-space"); used != entry.end() && used->is_number_unsigned() &&
                                                       used->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX))
                snapshot.size = static_cast<int64_t>(used->get<uint64_t>());
            if (auto description = entry.find("description"); description != entry.end() && description->is_string())
                snapshot.description = description->get<std::string>();
            volume.snapshots.push_back(std::move(snapshot));
        }
        if (volume.path.empty()) continue; // a configuration without its subvolume names no volume
        volumes.push_back(std::move(volume));
    }
    return volumes;
}

bool isSnapshotName(SnapshotTool tool, std::string_view name) {
    switch (tool) {
    case SnapshotTool::timeshift:
        return isDateTime(name, '_', '-');
    case SnapshotTool::snapper:
        if (name.empty() || name.size() > 9 || name[0] == '0') return false;
        for (char c : name)
            if (!isDigit(c)) return false;
        return true;
    }
    return false;
}

bool isConfigName(std::string_view name) {
    if (name.empty() || name.size() > 64 || name[0] == '-' || name[0] == '.') return false;
    for (char c : name) {
        bool ok = isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

std::optional<LocalSnapshot> find(const SnapshotListing& listing, std::string_view volume, std::string_view name) {
    for (const auto& held : listing.volumes) {
        if (held.path != volume) continue;
        for (const auto& snapshot : held.snapshots)
            if (snapshot.name == name) return snapshot;
    }
    return std::nullopt;
}

std::string requestText(const LocalSnapshot& snapshot) {
    return snapshot.date ? snapshot.name + " " + snapshot.date->iso8601() : snapshot.name;
}

std::optional<SnapshotRequest> readRequest(std::string_view text) {
    const auto blank = text.find(' ');
    if (blank == std::string_view::npos) {
        if (text.empty()) return std::nullopt;
        return SnapshotRequest{std::string(text), std::nullopt};
    }
    auto date = Date::fromISO8601(text.substr(blank + 1));
    if (blank == 0 || !date) return std::nullopt;
    return SnapshotRequest{std::string(text.substr(0, blank)), date};
}

bool isStillRequested(const LocalSnapshot& listed, const SnapshotRequest& request) {
    if (listed.name != request.name) return false;
    if (!request.date) return listed.tool == SnapshotTool::timeshift;
    // Both come from the tools' listings in whole seconds; the text keeps whole seconds.
    return listed.date && listed.date->iso8601() == request.date->iso8601();
}

bool canBeRequested(const LocalSnapshot& snapshot) {
    return isSnapshotName(snapshot.tool, snapshot.name) && (snapshot.tool == SnapshotTool::timeshift || snapshot.date);
}

std::optional<std::vector<std::string>> deletion(const SnapshotPlaces& places, const LocalSnapshot& snapshot) {
    if (!isSnapshotName(snapshot.tool, snapshot.name)) return std::nullopt;
    switch (snapshot.tool) {
    case SnapshotTool::timeshift:
        if (!snapshot.config.empty()) return std::nullopt;
        return std::vector<std::string>{places.timeshift, "--scripted", "--delete", "--snapshot", snapshot.name};
    case SnapshotTool::snapper:
        if (!isConfigName(snapshot.config)) return std::nullopt;
        return std::vector<std::string>{places.snapper, "--no-dbus", "-c", snapshot.config, "delete", snapshot.name};
    }
    return std::nullopt;
}

} // namespace SnapshotLister

} // namespace orvo
