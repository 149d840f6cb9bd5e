// The walk on the calling thread alone, driven by the platform's tree enumerator.

#include "OrvoCore/Scan/FileWalkerInternals.hpp"

#include <optional>
#include <utility>

namespace orvo::walker_detail {

namespace {

// The current entry of a one-thread walk, which the tree enumerator reads and
// enters; folders without values are entered by the enumerator itself, which
// reports those it can't list.
class EnumeratedEntry {
public:
    EnumeratedEntry(ScanContext& context, platform::TreeEnumerator& entries, const std::unordered_set<std::string>& nested,
                    const FileWalker::SkipTest& skip, bool includeFolders, const Sink& sink, FileWalker::ErrorBox& box)
        : exclusions_(context.exclusions), systemWalked_(context.entersSystemFolders()),
          asksIgnore_(!exclusions_.ignoresNothing()), entries_(entries),
          nested_(nested), skip_(skip), includeFolders_(includeFolders), sink_(sink), box_(box) {}

    // Moves to the next entry; false at the end of the walk.
    bool next() {
        url_.reset();
        return entries_.next();
    }

    const std::string& path() const { return entries_.path(); }
    void countExamined(ScanContext& context) const { context.examiningPath(path()); }
    const std::optional<ResourceValues>& values() const { return entries_.values(); }
    bool listedAsFolder() const { return false; }
    Decision decide(const ResourceValues& values) {
        const Decision decision = walker_detail::decide(exclusions_, systemWalked_, asksIgnore_, nested_, skip_, path(), entries_.name(),
                                               values, [this]() -> const URL& { return url(); });
        if (decision != Decision::folder) entries_.skipDescendants(); // the enumerator never enters packages
        return decision;
    }
    void visit(FileWalker::Entry kind, const ResourceValues& values) { sink_(path(), url_.ifMade(), kind, values); }
    // The listing read here is the one the walk goes on with.
    int openFolder() { return entries_.listCurrent(); }
    void enter(const ResourceValues* values) {
        if (values && includeFolders_) visit(FileWalker::Entry::folder, *values);
    }
    void unreadable(std::optional<std::error_code> error) {
        entries_.skipDescendants();
        box_.add(url(), error);
    }

private:
    const URL& url() { return url_.following(entries_.path(), entries_.name()); }

    const Exclusions& exclusions_;
    const bool systemWalked_;
    const bool asksIgnore_;
    platform::TreeEnumerator& entries_;
    const std::unordered_set<std::string>& nested_;
    const FileWalker::SkipTest& skip_;
    const bool includeFolders_;
    const Sink& sink_;
    FileWalker::ErrorBox& box_;
    LazyURL url_;
};

} // namespace

void walkFolder(ScanContext& context, const std::string& rootPath, platform::DirectoryListing listing,
                const std::unordered_set<std::string>& nested, const FileWalker::SkipTest& skip, bool includeFolders,
                const Sink& visit, const platform::FileFacts& files) {
    FileWalker::ErrorBox box;
    platform::TreeEnumerator entries(files, rootPath, std::move(listing), {.skipsPackageDescendants = true},
                                     [&box](const std::string& path, int error) {
                                         box.add(URL(path), std::error_code(error, std::system_category()));
                                     });
    EnumeratedEntry entry(context, entries, nested, skip, includeFolders, visit, box);
    while (entry.next()) handleEntry(context, entry);
    for (const auto& [place, error] : box.items()) context.notChecked(place, FileWalker::reason(place, error, files));
}

} // namespace orvo::walker_detail
