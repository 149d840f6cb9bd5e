#pragma once
// The "Large & old files" tool: the user's biggest files and packages with the
// date each was last used, so the user can decide what to keep. The home
// folder's Library, its Trash and the home's own data folders are never
// entered; apps are listed but protected, since the apps tool removes them with
// their leftovers.

#include "OrvoCore/Scan/ModuleScanner.hpp"
#include "OrvoCore/Services/RecentlyUsed.hpp"
#include "Platform/Date.hpp"
#include "Platform/EnumNames.hpp"
#include "Platform/FileFacts.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace orvo {

struct LargeOldOptions {
    enum class AgeSource {
        lastOpened, // the desktop's last-used date, else the modification date
        modified    // the modification date only
    };
    // The smallest logical size listed; the settings own its default.
    int64_t threshold = 0;
    AgeSource ageSource = AgeSource::lastOpened;
    // When set, only items not used for at least this many months are listed.
    std::optional<int> minimumAgeMonths;

    friend bool operator==(const LargeOldOptions&, const LargeOldOptions&) = default;
};

template <>
struct EnumNames<LargeOldOptions::AgeSource> {
    static constexpr std::array<std::string_view, 2> names{"lastOpened", "modified"};
};

class LargeOldScanner final : public ModuleScanner {
public:
    // When the item at a URL was last used; absent when nobody knows.
    using LastOpened = std::function<std::optional<Date>(const URL&)>;
    // Reads the record of last-used dates once, at the start of a scan, and
    // answers from what it read for the rest of that scan.
    using LastUsedRecord = std::function<LastOpened()>;
    using Clock = std::function<Date()>;

    LargeOldOptions options;
    URL home; // with links resolved
    LastUsedRecord lastOpened;
    Clock now; // the time the minimum age is measured back from
    // The freedesktop Trash of the user, not entered like the home's .Trash.
    URL homeTrash;
    const platform::FileFacts* files; // never null; outlives the scanner

    // Every function is called from the scan's task, off the main thread.
    LargeOldScanner(LargeOldOptions options, const URL& home, LastUsedRecord lastOpened = RecentlyUsed::desktop,
                    Clock now = Date::now, std::optional<URL> homeTrash = std::nullopt,
                    const platform::FileFacts& files = platform::FileFacts::live());

    std::string name() const override;
    std::string moduleID() const override { return "largeOld"; }
    SizeMeasure sizeMeasure() const override { return SizeMeasure::logical; }
    // The age the user chose to go by: without the last-opened date, the
    // results head their date column as the modification date it is.
    DateField dateColumn() const override {
        return options.ageSource == LargeOldOptions::AgeSource::modified ? DateField::modified : DateField::age;
    }
    // Fails when a package cannot be summarised (only by cancellation); what was
    // added before stays in the context.
    void scan(ScanContext& context) const override;
    // By kind, by size, by age, measured back from `now`.
    std::vector<ReviewFacet> facets(Date now) const override;


    // The folders the scan never enters or lists anything from: the home's
    // Library, its .Trash, the freedesktop Trash and the home's own data
    // folders (.cache, .local, .config).
    std::vector<URL> foldersNotEntered() const;

private:
    // A file too small to list: under the threshold, or of no known size while
    // the threshold is above 0.
    bool belowThreshold(const platform::ResourceValues& values) const;
};

} // namespace orvo

template <>
struct std::hash<orvo::LargeOldOptions> {
    std::size_t operator()(const orvo::LargeOldOptions& o) const noexcept {
        std::size_t h = std::hash<int64_t>{}(o.threshold);
        h = h * 31 + static_cast<std::size_t>(o.ageSource);
        h = h * 31 + (o.minimumAgeMonths ? std::hash<int>{}(*o.minimumAgeMonths) + 1 : 0);
        return h;
    }
};
