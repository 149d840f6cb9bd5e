/*
 * Turns the helper's records into JSON text and back. Each record type has an object() that builds
 * its JSON object and a decode() that fills it from one, field by field. arrayOf and encodeArray
 * wrap lists, and the encoders answer absent when recordjson throws NotEncodable. The decoders
 * answer absent on unparseable text, a wrong shape or any field that decode rejects.
 */
#include "OrvoCore/HelperProtocol/HelperProtocol.hpp"

#include "OrvoCore/HelperProtocol/RecordJson.hpp"

namespace orvo::HelperJSON {

namespace {

using recordjson::Json;
using recordjson::Object;
using recordjson::read;
using recordjson::readOptional;

Object object(const SystemJunkItem& v) {
    Object o = Object::object();
    o["path"] = v.path;
    o["isDirectory"] = v.isDirectory;
    o["size"] = v.size;
    recordjson::putOptionalDate(o, "modified", v.modified);
    o["category"] = v.category;
    return o;
}

Object object(const SystemJunkLeftOut& v) {
    Object o = Object::object();
    recordjson::putOptional(o, "folder", v.folder);
    o["items"] = v.items;
    o["size"] = v.size;
    o["notExamined"] = v.notExamined;
    o["unread"] = v.unread;
    // Zero is left out of the text; decode reads a missing unmeasured as 0, so both forms come
    // back as the same value.
    if (v.unmeasured != 0) o["unmeasured"] = v.unmeasured;
    return o;
}

Object object(const HoldRequest& v) {
    Object o = Object::object();
    o["path"] = v.path;
    o["size"] = v.size;
    recordjson::putOptionalDate(o, "modified", v.modified);
    return o;
}

Object object(const HoldOutcome& v) {
    Object o = Object::object();
    o["path"] = v.path;
    o["ok"] = v.ok;
    recordjson::putOptional(o, "reason", v.reason);
    recordjson::putOptional(o, "heldPath", v.heldPath);
    recordjson::putOptional(o, "size", v.size);
    return o;
}

Object object(const CommandResult& v) {
    Object o = Object::object();
    o["command"] = v.command;
    o["status"] = v.status;
    recordjson::putNumber(o, "seconds", v.seconds);
    o["output"] = v.output;
    return o;
}

// The && chain stops at the first field that read rejects, so later fields stay unread and the
// whole decode answers false.
bool decode(const Json& o, SystemJunkItem& v) {
    return read(o, "path", v.path) && read(o, "isDirectory", v.isDirectory) && read(o, "size", v.size) &&
           readOptional(o, "modified", v.modified) && read(o, "category", v.category);
}

bool decode(const Json& o, SystemJunkLeftOut& v) {
    // unmeasured is a plain number in the record, so the optional field is read into a local
    // first.
    std::optional<int64_t> unmeasured;
    if (!readOptional(o, "folder", v.folder) || !read(o, "items", v.items) || !read(o, "size", v.size) ||
        !read(o, "notExamined", v.notExamined) || !read(o, "unread", v.unread) ||
        !readOptional(o, "unmeasured", unmeasured))
        return false;
    v.unmeasured = unmeasured.value_or(0);
    return true;
}

bool decode(const Json& o, HoldRequest& v) {
    // A NUL would cut the path short for every system call, after the holding
    // rules checked it whole.
    return read(o, "path", v.path) && v.path.find('\0') == std::string::npos && read(o, "size", v.size) &&
           readOptional(o, "modified", v.modified);
}

bool decode(const Json& o, HoldOutcome& v) {
    return read(o, "path", v.path) && read(o, "ok", v.ok) && readOptional(o, "reason", v.reason) &&
           readOptional(o, "heldPath", v.heldPath) && readOptional(o, "size", v.size);
}

bool decode(const Json& o, CommandResult& v) {
    return read(o, "command", v.command) && read(o, "status", v.status) && read(o, "seconds", v.seconds) &&
           read(o, "output", v.output);
}

// Each element goes through the object() overload for Record, so any type that has one can be
// listed.
template <class Record>
Object arrayOf(const std::vector<Record>& records) {
    Object array = Object::array();
    for (const auto& r : records) array.push_back(object(r));
    return array;
}

template <class Record>
std::optional<std::string> encodeArray(const std::vector<Record>& records) {
    try {
        return recordjson::toText(arrayOf(records));
    } catch (const recordjson::NotEncodable&) {
        return std::nullopt;
    }
}

// The elements of `array`, each an object `decode` takes; false otherwise.
template <class Record>
bool decodeElements(const Json& array, std::vector<Record>& records) {
    if (!array.is_array()) return false;
    records.reserve(array.size());
    for (const auto& element : array) {
        // A fresh Record per element, so nothing from an earlier element carries over into one
        // that lacks an optional field.
        Record record;
        // One element that is not an object, or that decode rejects, fails the whole array.
        if (!element.is_object() || !decode(element, record)) return false;
        records.push_back(std::move(record));
    }
    return true;
}

// Nesting defaults to json::maxNesting and the value count to no limit; only hold requests pass
// tighter limits.
template <class Record>
std::optional<std::vector<Record>> decodeArray(std::string_view json, std::size_t nesting = orvo::json::maxNesting,
                                               std::size_t values = SIZE_MAX) {
    return recordjson::decodeArray<Record>(
        json, [](const Json& o, Record& r) { return decode(o, r); }, nesting, values);
}

} // namespace

std::optional<std::string> encode(const std::vector<SystemJunkItem>& items) { return encodeArray(items); }
std::optional<std::string> encode(const std::vector<HoldRequest>& requests) { return encodeArray(requests); }

std::optional<std::string> encode(const SystemJunkList& list) {
    // With nothing left out, the list is written as a bare array of items, so two items give
    // [{...},{...}]; otherwise it is written as an object with items and leftOut.
    if (list.leftOut.empty()) return encodeArray(list.items);
    try {
        Object o = Object::object();
        o["items"] = arrayOf(list.items);
        o["leftOut"] = arrayOf(list.leftOut);
        return recordjson::toText(o);
    } catch (const recordjson::NotEncodable&) {
        return std::nullopt;
    }
}
std::optional<std::string> encode(const std::vector<HoldOutcome>& outcomes) { return encodeArray(outcomes); }
std::optional<std::string> encode(const std::vector<CommandResult>& results) { return encodeArray(results); }

// One result is written as a lone object, not as a one-element array.
std::optional<std::string> encode(const CommandResult& result) {
    try {
        return recordjson::toText(object(result));
    } catch (const recordjson::NotEncodable&) {
        return std::nullopt;
    }
}

std::optional<SystemJunkList> decodeSystemJunkList(std::string_view json) {
    auto document = recordjson::parse(json);
    if (!document) return std::nullopt;
    SystemJunkList list;
    // A bare array is the shape encode writes when nothing was left out, so leftOut stays empty.
    if (document->is_array()) {
        if (!decodeElements(*document, list.items)) return std::nullopt;
        return list;
    }
    if (!document->is_object()) return std::nullopt;
    const auto items = document->find("items");
    const auto leftOut = document->find("leftOut");
    // The object shape needs both keys, each an array of valid records; other keys are not looked
    // at.
    if (items == document->end() || leftOut == document->end() || !decodeElements(*items, list.items) ||
        !decodeElements(*leftOut, list.leftOut))
        return std::nullopt;
    return list;
}
std::optional<std::vector<HoldRequest>> decodeHoldRequests(std::string_view json) {
    // Hold requests are read under holdRequestNesting and holdRequestValues rather than the
    // defaults.
    return decodeArray<HoldRequest>(json, holdRequestNesting, holdRequestValues);
}
std::optional<std::vector<HoldOutcome>> decodeHoldOutcomes(std::string_view json) {
    return decodeArray<HoldOutcome>(json);
}
std::optional<std::vector<CommandResult>> decodeCommandResults(std::string_view json) {
    return decodeArray<CommandResult>(json);
}

std::optional<CommandResult> decodeCommandResult(std::string_view json) {
    auto document = recordjson::parse(json);
    CommandResult result;
    // A parse failure, a non-object document and a rejected field all answer absent.
    if (!document || !document->is_object() || !decode(*document, result)) return std::nullopt;
    return result;
}

} // namespace orvo::HelperJSON
