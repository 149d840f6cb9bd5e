#pragma once
// The interface between the application and the privileged helper: the four
// records that travel as JSON, their coding, the categories a system junk item
// carries, and the ten operations. The service behind them runs as root and
// is the helper's own (Sources/OrvoHelper/HelperService.hpp).
//
// JSON of the records: one object per record, keys = the field names in field
// order, absent optionals left out (never null), dates as seconds since
// 2001-01-01 UTC in a JSON number, no pretty printing; "/" is written "\/" as
// the platform's default coder does. Readers ignore unknown keys, take a null or
// missing optional as absent, and are strict about everything else: a missing
// required key, a value of the wrong type, a number with a fraction where an
// integer belongs or one out of the field's range makes the whole document fail,
// never a partial list.

#include "OrvoCore/System/CommandResult.hpp"
#include "Platform/Date.hpp"
#include "Platform/Errors.hpp"
#include "Platform/Hashing.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

// One entry of the system junk list.
struct SystemJunkItem {
    std::string path;
    bool isDirectory = false;
    int64_t size = 0; // allocated bytes, of the whole tree for a folder; always > 0
    std::optional<Date> modified;
    std::string category;
    friend bool operator==(const SystemJunkItem&, const SystemJunkItem&) = default;
};

// What a system junk scan left out of its answer in one folder. The answer
// lists the largest items only, within bounds of the helper's own, so that it
// stays small whatever a folder holds.
struct SystemJunkLeftOut {
    // The folder that holds them, as the items' paths name it; absent for the
    // folders past those the answer names, summed.
    std::optional<std::string> folder;
    int64_t items = 0;       // items found and measured, not listed
    int64_t size = 0;        // their allocated bytes
    int64_t notExamined = 0; // entries whose names may be junk, never looked at
    bool unread = false;     // the folder holds more entries than were read at all
    // Items whose measure stopped at the helper's bound of entries read, so
    // that their size isn't known. Written only when there are some: a reader
    // that doesn't know it ignores it, and misses only that it says so.
    int64_t unmeasured = 0;
    friend bool operator==(const SystemJunkLeftOut&, const SystemJunkLeftOut&) = default;
};

// What a system junk scan answers: the items, largest first, and what of the
// items found was left out, where; `leftOut` is empty when nothing was.
struct SystemJunkList {
    std::vector<SystemJunkItem> items;
    std::vector<SystemJunkLeftOut> leftOut;
    friend bool operator==(const SystemJunkList&, const SystemJunkList&) = default;
};

// The categories a system junk item travels with.
namespace SystemJunkCatalog {
inline constexpr std::string_view cachesCategory = "System caches";
inline constexpr std::string_view logsCategory = "System logs";
inline constexpr std::string_view rotatedCategory = "Rotated system logs";
} // namespace SystemJunkCatalog

// One item the application asks the service to move into the holding area.
struct HoldRequest {
    std::string path;
    int64_t size = 0;
    std::optional<Date> modified; // absent: dates are not compared
    friend bool operator==(const HoldRequest&, const HoldRequest&) = default;
};

// The result of holding or putting back one item.
struct HoldOutcome {
    std::string path;
    bool ok = false;
    std::optional<std::string> reason;   // absent when ok
    std::optional<std::string> heldPath; // only on a successful hold
    // The bytes a successful hold moved, as the helper measured them; absent
    // otherwise and from a helper that does not say.
    std::optional<int64_t> size;
    friend bool operator==(const HoldOutcome&, const HoldOutcome&) = default;
};

namespace HelperJSON {

// The compact JSON of a reply value; absent when it cannot be encoded (a text
// that is not UTF-8, a date or duration that is not a finite number).
std::optional<std::string> encode(const std::vector<SystemJunkItem>& items);
// A list with nothing left out is the array of its items, as it always was;
// one with something left out is {"items": [...], "leftOut": [...]}, which a
// reader of the array alone refuses whole rather than take for all there is.
std::optional<std::string> encode(const SystemJunkList& list);
std::optional<std::string> encode(const std::vector<HoldRequest>& requests);
std::optional<std::string> encode(const std::vector<HoldOutcome>& outcomes);
std::optional<std::string> encode(const std::vector<CommandResult>& results);
std::optional<std::string> encode(const CommandResult& result);

// A JSON array of records (or the one object of a CommandResult); absent when
// the text is not that, by the strict rules above. A hold request whose path
// holds a NUL fails the whole array too.
//
// A system junk list: either form encode(SystemJunkList) writes.
std::optional<SystemJunkList> decodeSystemJunkList(std::string_view json);
// Hold requests come from a peer of the root service, so their text is taken
// only in the shape they have: an array of objects, whose values nest no
// deeper than a few levels, with at most holdRequestValues arrays, objects
// and separated elements in all (room for a few thousand requests); anything
// else fails before it is parsed.
inline constexpr std::size_t holdRequestNesting = 8;
inline constexpr std::size_t holdRequestValues = 16 * 1024;
std::optional<std::vector<HoldRequest>> decodeHoldRequests(std::string_view json);
std::optional<std::vector<HoldOutcome>> decodeHoldOutcomes(std::string_view json);
std::optional<std::vector<CommandResult>> decodeCommandResults(std::string_view json);
std::optional<CommandResult> decodeCommandResult(std::string_view json);

} // namespace HelperJSON

// A call the service refused whole, having changed nothing, where its reply
// value has no room for the words (an emptying answers a number): what() says
// why. It travels as a refusal in place of the reply.
class HelperRefusal : public UserError {
public:
    using UserError::UserError;
};

// The ten operations of the privileged service, in slot order. Each answers
// exactly once, with its reply value, before it returns, and throws nothing
// but HelperRefusal: refusals and failures travel inside the value ("[]", a
// refused outcome, a command result with status -1) where it can say them. Data arguments and replies are bytes of
// UTF-8 JSON; an argument that does not decode is answered, not rejected.
class OrvoHelperProtocol {
public:
    using Data = std::string;

    virtual ~OrvoHelperProtocol() = default;

    // 1: the protocol version, "1".
    virtual std::string version() = 0;
    // 2: a SystemJunkList as HelperJSON encodes it: the JSON array of
    // SystemJunkItem, largest first, or, when the scan left something out,
    // an object holding that array and what was left out where.
    virtual Data scanSystemJunk() = 0;
    // 3: JSON array of HoldOutcome, one per HoldRequest of `requests`, in order.
    virtual Data hold(const Data& requests, const std::string& actionID) = 0;
    // 4: JSON array of HoldOutcome, one per entry of the action's manifest.
    virtual Data putBack(const std::string& actionID) = 0;
    // 5: the number of action folders removed.
    virtual int64_t emptyHolding(int64_t olderThanDays) = 0;
    // 6: one JSON CommandResult object. Where the snapshot tools are
    // Timeshift and snapper, `date` is SnapshotLister::requestText: the
    // snapshot's name, then a blank and the date it was listed with, which
    // must still be its date (a bare snapper number is refused; a bare
    // Timeshift name, which is its date, is taken).
    virtual Data deleteSnapshot(const std::string& volume, const std::string& date) = 0;
    // 7: JSON array of CommandResult, one per command line of the task.
    virtual Data maintenance(const std::string& task) = 0;
    // 8: the allocated bytes of the holding area. The holding folder is the
    // service's own and closed to everyone else, so the application cannot
    // measure it itself and asks.
    virtual int64_t heldSize() = 0;
    // 9: the local snapshots the system's snapshot tools keep, as the JSON of
    // SnapshotJSON. Only root may ask the tools, so the application asks here.
    virtual Data listSnapshots() = 0;
    // 10: JSON array of HoldOutcome, one per item of the action that is in the
    // holding area now (ok, its path as asked, its held path and size): what a
    // put back would return. Answers only `HoldingArea::stillMoving` (a refused
    // outcome with no path) while a hold of the action is still under way, so
    // that "nothing held" is never said of a move that will yet land.
    virtual Data heldOf(const std::string& actionID) = 0;
};

using HelperProtocol = OrvoHelperProtocol;

} // namespace orvo

template <>
struct std::hash<orvo::SystemJunkItem> {
    std::size_t operator()(const orvo::SystemJunkItem& v) const noexcept {
        std::size_t seed = 0;
        orvo::hashField(seed, v.path);
        orvo::hashField(seed, v.isDirectory);
        orvo::hashField(seed, v.size);
        orvo::hashField(seed, v.modified ? std::optional(v.modified->secondsSinceReferenceDate) : std::nullopt);
        orvo::hashField(seed, v.category);
        return seed;
    }
};

template <>
struct std::hash<orvo::HoldRequest> {
    std::size_t operator()(const orvo::HoldRequest& v) const noexcept {
        std::size_t seed = 0;
        orvo::hashField(seed, v.path);
        orvo::hashField(seed, v.size);
        orvo::hashField(seed, v.modified ? std::optional(v.modified->secondsSinceReferenceDate) : std::nullopt);
        return seed;
    }
};

template <>
struct std::hash<orvo::HoldOutcome> {
    std::size_t operator()(const orvo::HoldOutcome& v) const noexcept {
        std::size_t seed = 0;
        orvo::hashField(seed, v.path);
        orvo::hashField(seed, v.ok);
        orvo::hashField(seed, v.reason);
        orvo::hashField(seed, v.heldPath);
        orvo::hashField(seed, v.size);
        return seed;
    }
};

