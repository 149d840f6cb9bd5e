#include "Platform/Bundle.hpp"

#include "Platform/PlistReader.hpp"

namespace fs = std::filesystem;

namespace orvo::platform {

namespace {

// The non-empty text under `key` at the top of the bundle's information list.
std::optional<std::string> infoText(const fs::path& bundle, const char* key) {
    auto info = PlistReader::read(bundle / "Contents" / "Info.plist");
    auto text = info ? info->text(key) : std::nullopt;
    if (!text || text->empty()) return std::nullopt;
    return text;
}

} // namespace

std::optional<std::string> bundleIdentifier(const fs::path& bundle) { return infoText(bundle, "CFBundleIdentifier"); }

std::optional<std::string> bundleDisplayName(const fs::path& bundle) {
    if (auto name = infoText(bundle, "CFBundleDisplayName")) return name;
    return infoText(bundle, "CFBundleName");
}

} // namespace orvo::platform
