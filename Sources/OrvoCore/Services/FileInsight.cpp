#include "OrvoCore/Services/FileInsight.hpp"

#include "OrvoCore/Scan/ContentKind.hpp"
#include "Platform/Paths.hpp"
#include "Platform/TextServices.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace orvo::FileInsight {

namespace {

// A URL's path as the platform gives it: no trailing "/" (except the root itself).
std::string pathText(const URL& url) {
    std::string s = url.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

const char* kindWord(ItemKind kind) {
    switch (kind) {
    case ItemKind::file: return "file";
    case ItemKind::folder: return "folder";
    case ItemKind::bundle: return "bundle";
    }
    return "file";
}

std::string location(const std::string& path, const std::string& home) {
    if (path.rfind(home + "/", 0) == 0) return "~/" + path.substr(home.size() + 1);
    // Another user's folder, or the shared one: name the item, not whose it is.
    if (path.rfind("/Users/", 0) == 0) return "~/…/" + std::string(platform::lastPathComponent(path));
    return path;
}

// Whole days from `date` to `now`, the fraction dropped toward zero (so a future
// date gives a negative count).
std::string daysAgo(Date date, Date now) {
    double days = std::trunc(now.secondsSince(date) / 86400.0);
    if (!std::isfinite(days)) days = 0;
    days = std::clamp(days, -9.0e18, 9.0e18);
    return std::to_string(static_cast<int64_t>(days));
}

} // namespace

std::string prompt(const ScanItem& item, const std::string& tool, const URL& home, Date now) {
    const std::string path = pathText(item.url);
    std::vector<std::string> lines{
        "You help a Mac user decide whether a file found by a cleaning app can be removed. Answer in three short "
        "sentences, plain words, no headings: what it probably is, what removing it would change, and whether it "
        "is safe to remove. Say so when unsure.",
        "Name: " + item.title.value_or(std::string(platform::lastPathComponent(path))),
        std::string("Kind: ") + kindWord(item.kind) + " (" + std::string(rawValue(contentKind(item.url))) + ")",
        "Size: " + platform::formatByteCount(item.logicalSize),
        "Location: " + location(path, pathText(home)),
        "Listed by: " + tool,
        "Reason given: " + item.reason,
    };
    if (item.category) lines.push_back("Group: " + *item.category);
    if (item.appBundleID) lines.push_back("Belongs to app: " + *item.appBundleID);
    if (item.modified) lines.push_back("Modified: " + daysAgo(*item.modified, now) + " days ago");
    if (item.lastOpened) lines.push_back("Last opened: " + daysAgo(*item.lastOpened, now) + " days ago");

    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) text += '\n';
        text += lines[i];
    }
    return text;
}

} // namespace orvo::FileInsight
