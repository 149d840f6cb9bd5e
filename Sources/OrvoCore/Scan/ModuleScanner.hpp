#pragma once
// The interface every scan tool implements, and the small records through which
// a tool shapes its results screen.

#include "OrvoCore/Scan/ScanModel.hpp"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvo {

class MoveJournal;
class ScanContext;

// Extra output of a scan beyond its items (the storage map's tree). After an
// action the session hands it the paths it dropped from the result.
class ScanPayload {
public:
    virtual ~ScanPayload() = default;
    virtual void itemsRemoved(const std::set<std::string>& paths) = 0;
};

struct ReviewFacet {
    struct Bucket {
        std::string id;
        std::string title;
        std::function<bool(const ScanItem&)> contains; // safe on any thread
    };
    std::string title;
    std::vector<Bucket> buckets;
};

struct QuickSelection {
    std::string title;
    std::function<bool(const ScanItem&)> matches; // safe on any thread
};

struct SourceRule {
    std::string title;
    std::string key;
    friend bool operator==(const SourceRule&, const SourceRule&) = default;
};

// A scan tool. It is shared between the session, its scan and its action
// (hence const members); a tool that keeps state between calls guards it itself.
// Everything but name() and scan() has a default.
class ModuleScanner {
public:
    virtual ~ModuleScanner() = default;

    virtual std::string name() const = 0;
    virtual std::string moduleID() const { return name(); }
    virtual SizeMeasure sizeMeasure() const { return SizeMeasure::onDisk; }
    virtual DateField dateColumn() const { return DateField::modified; }
    // Reports everything it finds, counts or cannot examine through `context`.
    // May throw; CancellationError means it stopped because the task was cancelled.
    virtual void scan(ScanContext& context) const = 0;
    virtual std::vector<ReviewFacet> facets(Date /*now*/) const { return {}; }
    virtual bool singleLocation() const { return false; }
    // A text means the item changed since the scan; it is skipped with that reason.
    virtual std::optional<std::string> recheck(const ScanItem&) const { return std::nullopt; }
    virtual bool fixedScope() const { return false; }
    virtual std::optional<std::string> prepareRemoval(const ScanItem&) const { return std::nullopt; }
    // The same in a run whose moves `journal` writes down: a scanner that leaves
    // something of its own on disk until the item's removal is done writes it down
    // there first, so that a kill can't leave it behind.
    virtual std::optional<std::string> prepareRecordedRemoval(const ScanItem& item, MoveJournal& /*journal*/) const {
        return prepareRemoval(item);
    }
    // Enables (true) or disables the item; returns a note for the log.
    virtual std::string setEnabled(const ScanItem& item, bool enable) const;
    virtual bool canToggle() const { return false; }
    virtual std::optional<std::string> removalVerb() const { return std::nullopt; }
    virtual std::vector<ScanItem> actionItems(const std::vector<ScanItem>& items) const { return items; }
    virtual bool rescansAfterAction() const { return false; }
    virtual bool quarantines() const { return false; }
    virtual bool evicts() const { return false; }
    virtual std::optional<std::string> afterRemoval(const ScanItem&) const { return std::nullopt; }
    // The same in a run whose moves `journal` writes down: a scanner that puts
    // something in the item's place writes it down there first, so that a kill
    // right after still leaves the item's line saying what it is.
    virtual std::optional<std::string> afterRecordedRemoval(const ScanItem& item, MoveJournal& /*journal*/) const {
        return afterRemoval(item);
    }
    // The item prepared for its removal was not moved after all: what the
    // preparation left on disk goes at once.
    virtual void abandonRemoval(const ScanItem&) const {}
    // The suffixes of files beside the item that belong to it and move with it.
    virtual std::vector<std::string> sideFiles(const ScanItem&) const { return {}; }
    // Files elsewhere that belong to the item and go into quarantine and come back with it.
    virtual std::vector<URL> companions(const ScanItem&) const { return {}; }
    virtual std::vector<QuickSelection> quickSelections() const { return {}; }
    virtual std::vector<SourceRule> ignorableSources(const ScanItem&) const { return {}; }
};

} // namespace orvo

template <>
struct std::hash<orvo::SourceRule> {
    std::size_t operator()(const orvo::SourceRule& r) const noexcept {
        return std::hash<std::string>{}(r.title) * 31 + std::hash<std::string>{}(r.key);
    }
};
