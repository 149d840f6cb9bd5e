/*
 * Loads the junk catalog from a JSON resource, decodes and encodes its rows with strict key
 * checks, and finds which catalog row claims a path under a home folder. `location` matches each
 * row by its listing kind and keeps the one with the longest path. `looksLikeAppCache` judges
 * dotted, reverse-domain style names for per-app cache rows. `permitsPermanentDelete` combines
 * these: it resolves the home and the item's parent, requires a regenerable-cache row, then asks
 * `staysOnDevice` to confirm that nothing under the item lies on another volume. Path comparisons
 * treat canonically equivalent Unicode as equal, with a byte comparison first.
 */
#include "OrvoCore/Removal/JunkCatalog.hpp"

#include "OrvoCore/Scan/Scope.hpp"
#include "Platform/Collation.hpp"
#include "Platform/Hashing.hpp"
#include "Platform/Json.hpp"
#include "Platform/JsonEnums.hpp"
#include "Platform/Paths.hpp"
#include "Platform/TextServices.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace orvo {

namespace {

using json::Json;

bool isASCII(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// Equal texts, where canonically equivalent Unicode counts as equal.
bool sameText(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // Two ASCII texts that differ byte for byte can't be canonically equivalent, so the Unicode
    // comparison is skipped.
    if (isASCII(a) && isASCII(b)) return false;
    return platform::canonicallyEqual(a, b);
}

// `a` + "/" + `b` equals `path`, without building the joined text first.
bool equalsJoined(std::string_view path, std::string_view a, std::string_view b) {
    // Byte fast path: path "/Users/a/Library/Caches" with a "/Users/a" (8) and b "Library/Caches"
    // (14) has size 8+1+14 = 23 and matches piecewise, with no allocation.
    if (path.size() == a.size() + 1 + b.size() && path.compare(0, a.size(), a) == 0 && path[a.size()] == '/' &&
        path.compare(a.size() + 1, b.size(), b) == 0)
        return true;
    // A byte mismatch among all-ASCII texts is final; otherwise the join is built and compared
    // canonically.
    if (isASCII(path) && isASCII(a) && isASCII(b)) return false;
    std::string joined(a);
    joined += '/';
    joined += b;
    return sameText(path, joined);
}

// The folder part and the last component of a path; a trailing "/" is ignored.
std::pair<std::string_view, std::string_view> splitLast(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // Example: "/a/b/" loses its trailing slash, splits at index 2 into "/a" and "b"; "/x" leaves
    // an empty parent, which becomes the root "/"; a text with no slash has an empty parent.
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return {std::string_view(), path};
    std::string_view parent = path.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
    if (parent.empty()) parent = path.substr(0, 1); // the root
    return {parent, path.substr(slash + 1)};
}

const Json& member(const Json& row, const char* key);

const std::string& requiredString(const Json& row, const char* key) {
    const auto* text = member(row, key).get_ptr<const Json::string_t*>();
    if (!text) throw std::invalid_argument(std::string(key) + " is not a string");
    return *text;
}

// A missing key and a JSON null both mean absent; any other non-string value is an error.
std::optional<std::string> optionalString(const Json& row, const char* key) {
    auto it = row.find(key);
    if (it == row.end() || it->is_null()) return std::nullopt;
    const auto* text = it->get_ptr<const Json::string_t*>();
    if (!text) throw std::invalid_argument(std::string(key) + " is not a string");
    return *text;
}

// Error texts name the key and what was expected there, never the value.
const Json& member(const Json& row, const char* key) {
    auto it = row.find(key);
    if (it == row.end()) throw std::invalid_argument(std::string(key) + " is missing");
    return *it;
}

template <class E>
E requiredName(const Json& row, const char* key) {
    const auto* text = member(row, key).get_ptr<const Json::string_t*>();
    // A non-string value and an unknown name get the same message, so the value never appears in
    // it.
    auto value = text ? fromRawValue<E>(*text) : std::nullopt;
    if (!value) throw std::invalid_argument(std::string(key) + " is not one of its names");
    return *value;
}

// id, category, path, listing, class and reason are required; listing and class must be known enum
// names; the other four may be absent.
JunkLocation decodeRow(const Json& row) {
    if (!row.is_object()) throw std::invalid_argument("a row is not an object");
    JunkLocation location;
    location.id = requiredString(row, "id");
    location.category = requiredString(row, "category");
    location.name = optionalString(row, "name");
    location.path = requiredString(row, "path");
    location.listing = requiredName<JunkLocation::Listing>(row, "listing");
    location.junkClass = requiredName<JunkClass>(row, "class");
    location.reason = requiredString(row, "reason");
    location.bundleID = optionalString(row, "bundleID");
    location.activeLink = optionalString(row, "activeLink");
    location.source = optionalString(row, "source");
    return location;
}

// Mirrors decodeRow's keys, so toJSON output can be read back by fromJSON.
Json encodeRow(const JunkLocation& row) {
    Json j;
    j["id"] = row.id;
    j["category"] = row.category;
    json::putOptional(j, "name", row.name);
    j["path"] = row.path;
    j["listing"] = row.listing;
    j["class"] = row.junkClass;
    j["reason"] = row.reason;
    json::putOptional(j, "bundleID", row.bundleID);
    json::putOptional(j, "activeLink", row.activeLink);
    json::putOptional(j, "source", row.source);
    return j;
}

bool isNameCharacter(UChar32 c) {
    return c == '-' || c == '_' || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
           u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Marks and joiners belong to the character before them.
bool continuesCharacter(UChar32 c) {
    // U+200D is the zero-width joiner.
    return (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0 || c == 0x200D ||
           u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND);
}

} // namespace

const JunkCatalog& JunkCatalog::bundled() {
    // Built once, on the first call, by a function-local static; a missing resource gives an empty
    // catalog.
    static const JunkCatalog catalog = [] {
        auto file = platform::findResource("JunkCatalog.json");
        return file ? load(*file) : JunkCatalog{};
    }();
    return catalog;
}

JunkCatalog JunkCatalog::load(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // An unopenable file or a read error gives an empty catalog rather than a failure.
    if (!in) return JunkCatalog{};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return JunkCatalog{};
    // A text that fails to decode also yields an empty catalog; the reason is not kept here.
    return fromJSON(text).value_or(JunkCatalog{});
}

std::optional<JunkCatalog> JunkCatalog::fromJSON(std::string_view text, std::string* why) {
    try {
        Json top = json::parse(text);
        if (top.is_discarded()) throw std::invalid_argument("the text isn't JSON, or is nested too deeply");
        if (!top.is_object()) throw std::invalid_argument("the text holds no object");
        const Json& version = member(top, "version");
        if (!version.is_number_integer()) throw std::invalid_argument("version is not an integer");
        const Json& rows = member(top, "locations");
        if (!rows.is_array()) throw std::invalid_argument("locations is not a list");
        JunkCatalog catalog;
        catalog.version = version.get<int64_t>();
        catalog.locations.reserve(rows.size());
        for (const auto& row : rows) catalog.locations.push_back(decodeRow(row));
        return catalog;
    } catch (const std::invalid_argument& error) {
        if (why) *why = error.what();
        return std::nullopt;
    } catch (const std::exception&) {
        if (why) *why = "the catalog couldn't be decoded";
        return std::nullopt;
    }
}

std::string JunkCatalog::toJSON() const {
    Json rows = Json::array();
    for (const auto& row : locations) rows.push_back(encodeRow(row));
    Json top;
    top["version"] = version;
    top["locations"] = std::move(rows);
    return json::toText(top);
}

const JunkLocation* JunkCatalog::location(std::string_view path, std::string_view home) const {
    // The row's path is joined under `home`; parent and name are compared separately for the
    // listing kinds that claim children.
    auto [parent, name] = splitLast(path);
    const JunkLocation* best = nullptr;
    std::size_t bestLength = 0;
    for (const auto& row : locations) {
        bool claims = false;
        switch (row.listing) {
        case JunkLocation::Listing::itself:
            claims = equalsJoined(path, home, row.path);
            break;
        case JunkLocation::Listing::perAppCaches:
            claims = equalsJoined(parent, home, row.path) && looksLikeAppCache(name);
            break;
        case JunkLocation::Listing::children:
        case JunkLocation::Listing::deviceSupport:
        case JunkLocation::Listing::versions:
            // Any non-hidden child of the folder is claimed for these three listing kinds.
            claims = equalsJoined(parent, home, row.path) && !name.starts_with('.');
            break;
        }
        if (!claims) continue;
        // Length counts grapheme clusters; only a strictly longer path replaces the current best,
        // so on a tie the earlier row wins.
        std::size_t length = platform::graphemeCount(row.path);
        if (!best || length > bestLength) {
            best = &row;
            bestLength = length;
        }
    }
    return best;
}

bool JunkCatalog::looksLikeAppCache(std::string_view name) {
    // First pass counts dot-separated pieces and refuses empty ones: "com.example.app" has 3,
    // while ".a", "a." and "a..b" are refused and a name with no dot (1 piece) fails the next
    // check.
    std::size_t pieces = 1;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '.') continue;
        if (i == 0 || i + 1 == name.size() || name[i + 1] == '.') return false; // an empty piece
        ++pieces;
    }
    if (pieces < 2) return false;

    const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
    const int32_t length = static_cast<int32_t>(name.size());
    bool afterCharacter = false;
    // Second pass decodes UTF-8; an invalid sequence yields a negative code point and refuses the
    // name.
    for (int32_t at = 0; at < length;) {
        UChar32 c;
        U8_NEXT(bytes, at, length, c);
        if (c < 0) return false;
        if (c == '.') {
            afterCharacter = false;
            continue;
        }
        // Marks and joiners pass only after a name character in the same piece; at the start of a
        // piece they must themselves be name characters.
        if (afterCharacter && continuesCharacter(c)) continue;
        if (!isNameCharacter(c)) return false;
        afterCharacter = true;
    }

    // Names beginning "com.apple." in any ASCII case are refused; a name shorter than that prefix
    // can't carry it.
    constexpr std::string_view apple = "com.apple.";
    if (name.size() < apple.size()) return true;
    for (std::size_t i = 0; i < apple.size(); ++i)
        if (platform::asciiLowercased(name[i]) != apple[i]) return true;
    return false;
}

bool JunkCatalog::permitsPermanentDelete(const URL& item, const URL& home, const platform::FileFacts& files) const {
    std::string path = item.string();
    // Only absolute paths qualify, and "." or ".." pieces refuse. "/a/b" counts root, a and b as
    // 3, the minimum; "/a" and "/a/" give 2; empty pieces from "//" aren't counted.
    if (path.empty() || path[0] != '/') return false;
    std::size_t components = 1; // the root
    for (std::size_t start = 1; start <= path.size();) {
        std::size_t end = std::min(path.find('/', start), path.size());
        std::string_view piece(path.data() + start, end - start);
        if (piece == "." || piece == "..") return false;
        if (!piece.empty()) ++components;
        start = end + 1;
    }
    if (components < 3) return false;
    while (path.size() > 1 && path.back() == '/') path.pop_back();

    auto values = files.values(platform::Place::at(path));
    // The item must be readable and not a symbolic link itself.
    if (!values || values->isSymbolicLink) return false;

    // Home and the item's parent are resolved to real paths while the item's own name is kept, so
    // the catalog match is made on resolved folders.
    const std::string homePath = realPath(URL(standardizedPath(home))).string();
    const URL plain(path);
    const std::string candidate = realPath(plain.parent_path()).string() + "/" + plain.filename().string();
    const JunkLocation* row = location(candidate, homePath);
    if (!row || row->junkClass != JunkClass::regenerableCache) return false;
    // A per-app cache entry must be a folder.
    if (row->listing == JunkLocation::Listing::perAppCaches && !values->isDirectory) return false;
    const std::string folder = homePath + "/" + row->path;
    // The catalog folder under the resolved home must resolve to its own text; any link along it
    // refuses.
    if (realPath(URL(folder)).string() != folder) return false;
    return staysOnDevice(candidate, values->volume, files);
}

bool JunkCatalog::staysOnDevice(const std::string& path, const platform::VolumeIdentity& volume,
                                const platform::FileFacts& files) {
    // A plain file sits on the volume already checked and needs no walk.
    auto values = files.values(platform::Place::at(path));
    if (!values) return false;
    if (!values->isDirectory) return true;
    // A folder that can't be read may hold anything, a mount among it: no promise.
    platform::DirectoryListing listing = files.list(platform::Place::at(path));
    if (!listing.ok()) return false;
    // Any folder the walk can't read clears this flag, which ends the loop and refuses.
    bool readable = true;
    platform::TreeEnumerator walk(files, path, std::move(listing), {},
                                  [&readable](const std::string&, int) { readable = false; });
    while (readable && walk.next()) {
        const auto& entry = walk.values();
        // An entry without readable values, or on a volume other than the item's, refuses at once.
        if (!entry || !(entry->volume == volume)) return false;
    }
    return readable;
}

} // namespace orvo

std::size_t std::hash<orvo::JunkLocation>::operator()(const orvo::JunkLocation& row) const noexcept {
    // Every field is folded into the seed in declaration order; enums are hashed by their integer
    // values.
    std::size_t seed = 0;
    orvo::hashField(seed, row.id);
    orvo::hashField(seed, row.category);
    orvo::hashField(seed, row.name);
    orvo::hashField(seed, row.path);
    orvo::hashField(seed, static_cast<int>(row.listing));
    orvo::hashField(seed, static_cast<int>(row.junkClass));
    orvo::hashField(seed, row.reason);
    orvo::hashField(seed, row.bundleID);
    orvo::hashField(seed, row.activeLink);
    orvo::hashField(seed, row.source);
    return seed;
}
