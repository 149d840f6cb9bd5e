#include "Platform/Flatpak.hpp"

#include "Platform/FileIO.hpp"
#include "Platform/Paths.hpp"

#include <algorithm>

namespace fs = std::filesystem;

namespace orvo::platform {

namespace {

// The components of `path` below `folder`, or absent when it is not inside it.
std::optional<std::vector<std::string>> componentsBelow(const fs::path& path, const fs::path& folder) {
    auto p = path.begin(), f = folder.begin();
    for (; f != folder.end(); ++f, ++p) {
        if (f->empty()) continue; // a trailing separator
        if (p == path.end() || *p != *f) return std::nullopt;
    }
    std::vector<std::string> below;
    for (; p != path.end(); ++p)
        if (!p->empty()) below.push_back(p->string());
    return below;
}

// A deployment's "deploy" record is a serialised GVariant whose first member is
// the origin remote, a NUL-terminated text at its start.
std::optional<std::string> originIn(const fs::path& deployment) {
    int error = 0;
    auto record = readRegularFile(deployment / "deploy", true, error);
    if (!record) return std::nullopt;
    std::size_t end = record->find('\0');
    if (end == std::string::npos || end == 0 || end > 255) return std::nullopt;
    std::string origin = record->substr(0, end);
    bool printable = std::all_of(origin.begin(), origin.end(),
                                 [](unsigned char c) { return c > 0x20 && c < 0x7f; });
    return printable ? std::optional(origin) : std::nullopt;
}

bool plausibleAppID(const std::string& id) {
    return !id.empty() && id != "." && id != ".." && id.find('.') != std::string::npos;
}

} // namespace

std::optional<FlatpakApp> flatpakAppHolding(const fs::path& path, const std::vector<fs::path>& installations) {
    for (const auto& installation : installations) {
        auto below = componentsBelow(path, installation);
        if (!below || below->size() < 2) continue;
        const auto& parts = *below;
        if (parts[0] == "app" && plausibleAppID(parts[1])) {
            FlatpakApp app{parts[1], std::nullopt};
            fs::path appFolder = installation / "app" / parts[1];
            // app/<id>/<arch>/<branch>/<commit>/...: that deployment's record; the
            // app folder itself, or a part above a deployment: the active one.
            if (parts.size() >= 5 && parts[4] != "active")
                app.remote = originIn(appFolder / parts[2] / parts[3] / parts[4]);
            if (!app.remote && parts.size() >= 4) app.remote = originIn(appFolder / parts[2] / parts[3] / "active");
            if (!app.remote) app.remote = originIn(appFolder / "current" / "active");
            return app;
        }
        if (parts.size() == 3 && parts[0] == "exports" && parts[1] == "bin" && plausibleAppID(parts[2]))
            return FlatpakApp{parts[2], originIn(installation / "app" / parts[2] / "current" / "active")};
    }
    return std::nullopt;
}

// The record is a serialised GVariant (origin, commit, subpaths, installed size,
// metadata): three texts and an array of variable size, their ends stored as
// offsets at the record's end (the first member's last), then the size as eight
// bytes at the next multiple of 8, which Flatpak writes big-endian.
std::optional<std::uint64_t> flatpakInstalledSize(const fs::path& deployment) {
    int error = 0;
    auto record = readRegularFile(deployment / "deploy", true, error);
    if (!record) return std::nullopt;
    const std::string& bytes = *record;
    const std::size_t total = bytes.size();
    const std::size_t width = total <= 0xff ? 1 : total <= 0xffff ? 2 : total <= 0xffffffffull ? 4 : 8;
    if (total < 3 * width + 8) return std::nullopt;
    auto byte = [&](std::size_t at) { return static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at])); };
    auto memberEnd = [&](std::size_t member) {
        std::uint64_t value = 0;
        const std::size_t at = total - (member + 1) * width;
        for (std::size_t i = 0; i < width; ++i) value |= byte(at + i) << (8 * i);
        return value;
    };
    const std::uint64_t origin = memberEnd(0), commit = memberEnd(1), subpaths = memberEnd(2);
    const std::uint64_t at = (subpaths + 7) & ~std::uint64_t{7};
    if (origin > commit || commit > subpaths || at + 8 > total - 3 * width) return std::nullopt;
    std::uint64_t size = 0;
    for (std::size_t i = 0; i < 8; ++i) size = (size << 8) | byte(at + i);
    return size;
}

std::vector<fs::path> flatpakInstallations() {
    std::vector<fs::path> found;
    for (const fs::path& folder : {fs::path("/var/lib/flatpak"), Paths::current().dataHome / "flatpak"}) {
        std::error_code ec;
        fs::path real = fs::canonical(folder, ec);
        if (!ec) found.push_back(real);
    }
    return found;
}

} // namespace orvo::platform
