/*
 * Builds a scan result of itemCount items from a fixed-seed xorshift generator kept inside the
 * function, so each call yields an identical list. About four draws in ten turn the current index
 * into a copy group whose copies share the size, date and name but sit under different folders.
 * Other items either take a category and become the latest top item, or about one in twenty link
 * to that top item through relatedTo.
 */
#pragma once
// A large scan result for the benchmarks of the review and the results screen:
// 100,000 generated items with copy groups, categories, related items and some
// accented names, the same on every run.

#include "OrvoCore/Scan/ScanModel.hpp"

#include <cstdint>
#include <string>

namespace orvo::bench {

constexpr int itemCount = 100'000;

inline ScanResult generatedResult() {
    static const char* const categories[] = {"Logs", "Caches", "Downloads", "Mail", "Xcode", "Trash", "Developer", "Other"};
    uint64_t state = 0x2545F4914F6CDD1DULL;
    // Every draw advances the one state, so adding or reordering a draw changes every item after
    // it.
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    ScanResult result;
    result.finishedAt = Date{700'000'000};
    result.items.reserve(itemCount);
    std::string lastTop;
    int copyGroup = 0;
    while (static_cast<int>(result.items.size()) < itemCount) {
        const int i = static_cast<int>(result.items.size());
        // For example, i = 1000 gives "/home/user/Folder 3/Sub12/", and since 1000 % 50 == 0 its
        // name is an accented one.
        const std::string folder = "/home/user/Folder " + std::to_string(i % 997) + "/Sub" + std::to_string(i % 13) + "/";
        const std::string name = i % 50 == 0 ? "Caf\xC3\xA9 " + std::to_string(i) + ".txt"
                                             : (i % 7 == 0 ? "Report" : "file") + std::to_string(i) + ".dat";
        const int64_t size = static_cast<int64_t>(next() % 50'000'000);
        ScanItem item{.url = folder + name, .logicalSize = size, .allocatedSize = size + 4096};
        item.modified = Date{static_cast<double>(next() % 700'000'000)};
        if (next() % 10 < 4) {
            // A copy group of two to four copies in different folders.
            const int copies = 2 + static_cast<int>(next() % 3);
            const std::string group = "h" + std::to_string(copyGroup++);
            // The count check can cut the last group short, even to a single copy, so the total
            // stays exactly itemCount.
            for (int c = 0; c < copies && static_cast<int>(result.items.size()) < itemCount; ++c) {
                ScanItem copy = item;
                copy.url = "/home/user/Copies " + std::to_string(c) + "/" + std::to_string(i) + "/" + name;
                copy.copyGroup = group;
                if (next() % 20 == 0) copy.sharing = StorageSharing::hardLinked;
                result.items.push_back(std::move(copy));
            }
            continue;
        }
        // lastTop stays empty until the first categorized item, so no item can link back before
        // one exists.
        if (!lastTop.empty() && next() % 20 == 0) {
            item.relatedTo = URL(lastTop);
            item.includeWithParent = next() % 2 == 0;
        } else {
            item.category = categories[next() % 8];
            lastTop = item.url.native();
        }
        result.items.push_back(std::move(item));
    }
    return result;
}

} // namespace orvo::bench
