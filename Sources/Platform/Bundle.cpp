#include "Platform/Bundle.hpp"

#include "Platform/FileIO.hpp"

#include <memory>
#include <plist/plist.h>

namespace fs = std::filesystem;

namespace orvo::platform {

namespace {
// Real information lists are a few kilobytes; anything far larger is not one.
constexpr std::uintmax_t maximumListSize = 8 * 1024 * 1024;

// The text under `key` at the top of the bundle's information list; an empty
// one only when `allowEmpty`.
std::optional<std::string> infoText(const fs::path& bundle, const char* key, bool allowEmpty = false) {
    fs::path list = bundle / "Contents" / "Info.plist";
    std::error_code ec;
    if (!fs::is_regular_file(list, ec)) return std::nullopt;
    auto size = fs::file_size(list, ec);
    if (ec || size == 0 || size > maximumListSize) return std::nullopt;
    int error = 0;
    auto read = readRegularFile(list, true, error);
    if (!read) return std::nullopt;
    const std::string& bytes = *read;

    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    if (!root) return std::nullopt;
    std::unique_ptr<void, decltype(&plist_free)> owner(root, &plist_free);
    if (plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
    plist_t node = plist_dict_get_item(root, key);
    if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    if (!text || (length == 0 && !allowEmpty)) return std::nullopt;
    return std::string(text, length);
}

} // namespace

std::optional<std::string> bundleIdentifier(const fs::path& bundle) { return infoText(bundle, "CFBundleIdentifier"); }

std::optional<std::string> bundleDisplayName(const fs::path& bundle) {
    if (auto name = infoText(bundle, "CFBundleDisplayName")) return name;
    return infoText(bundle, "CFBundleName");
}

std::optional<std::string> bundleInfoText(const fs::path& bundle, const char* key) {
    return infoText(bundle, key, true);
}

std::optional<std::string> mainBundleInfoText(const char* key) {
    std::error_code ec;
    fs::path executable = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    for (fs::path folder = executable.parent_path(); folder.has_relative_path(); folder = folder.parent_path()) {
        const std::string name = folder.filename().string();
        if (name.size() > 4 && name.ends_with(".app") && fs::is_regular_file(folder / "Contents" / "Info.plist", ec))
            return bundleInfoText(folder, key);
    }
    return std::nullopt;
}

} // namespace orvo::platform
