/*
 * Turns a SnapshotListing into the helper's JSON text and back. encode builds ordered objects
 * volume by volume, each snapshot through object(), then the failures, and hands the document to
 * recordjson::toText. decode parses the text, then decodeList walks each array with the decode
 * overload that matches its record type. Decoding is all or nothing: one bad element, missing key
 * or wrong kind makes the whole listing absent.
 */
#include "OrvoCore/HelperProtocol/SnapshotRecords.hpp"

#include "OrvoCore/HelperProtocol/RecordJson.hpp"

namespace orvo::SnapshotJSON {

namespace {

using recordjson::Json;
using recordjson::Object;
using recordjson::read;
using recordjson::readOptional;

// Keys go in this order; an absent date or size is left out rather than written as null.
Object object(const LocalSnapshot& s) {
    Object o = Object::object();
    o["name"] = s.name;
    recordjson::putOptionalDate(o, "date", s.date);
    o["tool"] = std::string(rawValue(s.tool));
    o["config"] = s.config;
    recordjson::putOptional(o, "size", s.size);
    o["description"] = s.description;
    return o;
}

bool readTool(const Json& o, SnapshotTool& tool) {
    std::string name;
    if (!read(o, "tool", name)) return false;
    // Only a name that fromRawValue maps to a SnapshotTool is taken, so an unknown tool fails the
    // record.
    auto known = fromRawValue<SnapshotTool>(name);
    if (!known) return false;
    tool = *known;
    return true;
}

bool decode(const Json& o, LocalSnapshot& s) {
    // Stops at the first field that fails, which may leave `s` partly filled; the caller then
    // drops it. date and size may be missing or null.
    return o.is_object() && read(o, "name", s.name) && readOptional(o, "date", s.date) && readTool(o, s.tool) &&
           read(o, "config", s.config) && readOptional(o, "size", s.size) && read(o, "description", s.description);
}

bool decode(const Json& o, SnapshotVolume& v) {
    if (!o.is_object() || !read(o, "path", v.path)) return false;
    auto snapshots = o.find("snapshots");
    // The array must be present even when empty; its snapshots are appended to v.snapshots.
    if (snapshots == o.end() || !snapshots->is_array()) return false;
    for (const auto& element : *snapshots) {
        LocalSnapshot snapshot;
        if (!decode(element, snapshot)) return false;
        v.snapshots.push_back(std::move(snapshot));
    }
    return true;
}

bool decode(const Json& o, SnapshotToolFailure& f) {
    return o.is_object() && readTool(o, f.tool) && read(o, "error", f.error);
}

template <class Record>
bool decodeList(const Json& document, const char* key, std::vector<Record>& out) {
    // Both lists are required: {"volumes":[]} alone decodes to nothing, while
    // {"volumes":[],"failures":[]} gives an empty listing.
    auto list = document.find(key);
    if (list == document.end() || !list->is_array()) return false;
    for (const auto& element : *list) {
        Record record;
        if (!decode(element, record)) return false;
        out.push_back(std::move(record));
    }
    return true;
}

} // namespace

std::optional<std::string> encode(const SnapshotListing& listing) {
    try {
        Object volumes = Object::array();
        for (const auto& volume : listing.volumes) {
            Object snapshots = Object::array();
            for (const auto& snapshot : volume.snapshots) snapshots.push_back(object(snapshot));
            Object v = Object::object();
            v["path"] = volume.path;
            v["snapshots"] = std::move(snapshots);
            volumes.push_back(std::move(v));
        }
        Object failures = Object::array();
        for (const auto& failure : listing.failures) {
            Object f = Object::object();
            f["tool"] = std::string(rawValue(failure.tool));
            f["error"] = failure.error;
            failures.push_back(std::move(f));
        }
        Object document = Object::object();
        document["volumes"] = std::move(volumes);
        document["failures"] = std::move(failures);
        return recordjson::toText(document);
    } catch (const recordjson::NotEncodable&) {
        return std::nullopt;
    }
}

std::optional<SnapshotListing> decode(std::string_view json) {
    auto document = recordjson::parse(json);
    SnapshotListing listing;
    if (!document || !document->is_object() || !decodeList(*document, "volumes", listing.volumes) ||
        !decodeList(*document, "failures", listing.failures))
        return std::nullopt;
    return listing;
}

} // namespace orvo::SnapshotJSON
