/*
 * Reads the desktop's XBEL record of recently used files into a lookup from path to the latest
 * date the file was used. An expat parser streams the file in 64 KiB pieces to XbelReader's
 * handlers. These turn each bookmark's local file URI into a normalized path and keep the newest
 * of its added, modified, visited and per-application modified dates. Each date is then also filed
 * under the path's resolved real path, and the returned function looks a URL up by its lexically
 * normal form.
 */
#include "OrvoCore/Services/RecentlyUsed.hpp"

#include "OrvoCore/Scan/Scope.hpp"
#include "Platform/Paths.hpp"

#include <expat.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace orvo::RecentlyUsed {

namespace {

// "2024-01-15T10:20:30.123456Z"; fractions of a second are kept.
std::optional<Date> xbelDate(std::string_view text) {
    // Needs at least the 19 characters of date and time plus a final Z. The whole seconds are
    // parsed alone, with a Z put back after them.
    if (text.size() < 20 || text.back() != 'Z') return std::nullopt;
    std::string whole(text.substr(0, 19));
    whole += 'Z';
    auto date = Date::fromISO8601(whole);
    if (!date) return std::nullopt;
    // This is what lies between the seconds and the Z: ".123456" for
    // "2024-01-15T10:20:30.123456Z", and empty when there is no fraction.
    std::string_view rest = text.substr(19, text.size() - 20);
    if (rest.empty()) return date;
    // A fraction is a dot followed by one to nine digits; anything else makes the whole date
    // unreadable.
    if (rest.front() != '.' || rest.size() == 1 || rest.size() > 10) return std::nullopt;
    double fraction = 0, unit = 0.1;
    for (char c : rest.substr(1)) {
        if (c < '0' || c > '9') return std::nullopt;
        // Each digit is worth a tenth of the one before it: ".25" gives 0.2 + 0.05 = 0.25 seconds.
        fraction += (c - '0') * unit;
        unit /= 10;
    }
    return date->addingSeconds(fraction);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The absolute path a local file URI names; absent for any other URI, and for a
// path longer than the system takes, which no program can have opened by it.
std::optional<std::string> pathOfFileURI(std::string_view uri) {
    if (uri.starts_with("file:///")) uri.remove_prefix(7);
    else if (uri.starts_with("file://localhost/")) uri.remove_prefix(16);
    else return std::nullopt;
    std::string path;
    path.reserve(uri.size());
    for (std::size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] != '%') {
            path += uri[i];
            continue;
        }
        // An escape needs two characters after the '%'; a string that ends early rejects the whole
        // URI.
        if (i + 2 >= uri.size()) return std::nullopt;
        const int hi = hexDigit(uri[i + 1]), lo = hexDigit(uri[i + 2]);
        // "%00" would put a NUL byte inside the path, so it is refused.
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
        // For example, "%20" gives 2 * 16 + 0 = 32, a space.
        path += char(hi * 16 + lo);
        i += 2;
    }
    if (path.size() >= PATH_MAX) return std::nullopt;
    // The path is normalized so that "/a/./b" is stored under the same key the lookup builds from
    // "/a/b".
    return URL(path).lexically_normal().string();
}

struct XbelReader {
    std::unordered_map<std::string, Date> latest;
    std::optional<std::string> current; // the path of the bookmark being read

    // An absent or unreadable date is ignored. A path seen again keeps whichever of its dates is
    // later.
    void note(const std::string& path, const char* value) {
        if (!value) return;
        auto date = xbelDate(value);
        if (!date) return;
        auto [it, inserted] = latest.emplace(path, *date);
        if (!inserted && it->second < *date) it->second = *date;
    }

    // Expat passes attributes as a null-terminated array of alternating names and values.
    static const char* attribute(const XML_Char** attributes, const char* name) {
        for (int i = 0; attributes[i]; i += 2)
            if (std::strcmp(attributes[i], name) == 0) return attributes[i + 1];
        return nullptr;
    }

    static void start(void* data, const XML_Char* element, const XML_Char** attributes) {
        auto& reader = *static_cast<XbelReader*>(data);
        if (std::strcmp(element, "bookmark") == 0) {
            const char* href = attribute(attributes, "href");
            // A bookmark without a local file href clears current, so its nested application
            // elements add no dates to an earlier bookmark.
            reader.current = href ? pathOfFileURI(href) : std::nullopt;
            if (!reader.current) return;
            // Each of these says the file was used then; the latest wins.
            for (const char* name : {"added", "modified", "visited"}) reader.note(*reader.current, attribute(attributes, name));
        } else if (reader.current && std::strcmp(element, "bookmark:application") == 0) {
            reader.note(*reader.current, attribute(attributes, "modified"));
        }
    }

    // Clearing at the bookmark's end keeps application elements outside any bookmark from being
    // counted.
    static void end(void* data, const XML_Char* element) {
        if (std::strcmp(element, "bookmark") == 0) static_cast<XbelReader*>(data)->current.reset();
    }
};

} // namespace

LastOpened desktop() {
    // Reads the record kept in the user's data home.
    return read(platform::Paths::current().dataHome / "recently-used.xbel");
}

LastOpened read(const URL& file) {
    auto reader = std::make_shared<XbelReader>();
    std::ifstream in(file, std::ios::binary);
    if (in) {
        std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"),
                                                                                              XML_ParserFree);
        if (parser) {
            XML_SetUserData(parser.get(), reader.get());
            XML_SetElementHandler(parser.get(), &XbelReader::start, &XbelReader::end);
            char buffer[64 * 1024];
            bool ok = true;
            // When a read stops short at end of file, in.eof() tells expat this is the final
            // piece, and the same read ends the loop.
            while (ok && in) {
                in.read(buffer, sizeof buffer);
                const auto got = in.gcount();
                ok = XML_Parse(parser.get(), buffer, int(got), in.eof()) != XML_STATUS_ERROR;
            }
            // A record that is not well-formed is not trusted at all.
            if (!ok) reader->latest.clear();
        }
    }
    std::unordered_map<std::string, Date> latest = std::move(reader->latest);
    // The record may name a file through a link; a scan reaches it by its real path.
    std::unordered_map<std::string, Date> byRealPath;
    for (const auto& [path, date] : latest) {
        // The resolved path gets the date too, keeping the later date when several links lead to
        // one file.
        const std::string real = realPath(URL(path)).string();
        if (real == path) continue;
        auto [it, inserted] = byRealPath.emplace(real, date);
        if (!inserted && it->second < date) it->second = date;
    }
    // The resolved paths are merged only after the loop above, because inserting into latest while
    // iterating it could rehash it and break the iteration.
    for (const auto& [path, date] : byRealPath) {
        auto [it, inserted] = latest.emplace(path, date);
        if (!inserted && it->second < date) it->second = date;
    }
    return [latest = std::move(latest)](const URL& url) -> std::optional<Date> {
        // The URL is normalized the same way the stored paths were, so "/a/b/../c" finds "/a/c".
        auto it = latest.find(url.lexically_normal().string());
        if (it == latest.end()) return std::nullopt;
        return it->second;
    };
}

} // namespace orvo::RecentlyUsed
