/*
 * Reads text values from a bundle's Contents/Info.plist through PlistReader, and finds the running
 * program's own bundle by climbing from its executable's resolved path.
 */
#include "Platform/Bundle.hpp"

#include "Platform/PlistReader.hpp"

namespace fs = std::filesystem;

namespace orvo::platform {

namespace {

// The text under `key` at the top of the bundle's information list; an empty
// one only when `allowEmpty`.
std::optional<std::string> infoText(const fs::path& bundle, const char* key, bool allowEmpty = false) {
    auto info = PlistReader::read(bundle / "Contents" / "Info.plist");
    auto text = info ? info->text(key) : std::nullopt;
    // An empty text counts as absent unless allowEmpty; only bundleInfoText passes true.
    if (!text || (text->empty() && !allowEmpty)) return std::nullopt;
    return text;
}

} // namespace

std::optional<std::string> bundleIdentifier(const fs::path& bundle) { return infoText(bundle, "CFBundleIdentifier"); }

std::optional<std::string> bundleDisplayName(const fs::path& bundle) {
    // An empty CFBundleDisplayName also falls back to CFBundleName.
    if (auto name = infoText(bundle, "CFBundleDisplayName")) return name;
    return infoText(bundle, "CFBundleName");
}

std::optional<std::string> bundleInfoText(const fs::path& bundle, const char* key) {
    return infoText(bundle, key, true);
}

std::optional<fs::path> mainBundlePath() {
    std::error_code ec;
    fs::path executable = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    // Climbs parent by parent until the root, where has_relative_path turns false; the first match
    // is the innermost. The size test skips a folder named just ".app".
    for (fs::path folder = executable.parent_path(); folder.has_relative_path(); folder = folder.parent_path()) {
        const std::string name = folder.filename().string();
        if (name.size() > 4 && name.ends_with(".app") && fs::is_regular_file(folder / "Contents" / "Info.plist", ec))
            return folder;
    }
    return std::nullopt;
}

std::optional<std::string> mainBundleInfoText(const char* key) {
    auto bundle = mainBundlePath();
    if (!bundle) return std::nullopt;
    return bundleInfoText(*bundle, key);
}

} // namespace orvo::platform
