#include "OrvoScanners/Photos/SimilarPhotosScanner.hpp"

#include "OrvoCore/Review/ReviewModel.hpp"
#include "OrvoCore/Scan/ContentKind.hpp"
#include "OrvoCore/Scan/FreedSpace.hpp"
#include "OrvoCore/Scan/ScanContext.hpp"
#include "OrvoCore/Text/Fixed/Duplicates.hpp"
#include "OrvoCore/Text/Fixed/SimilarPhotos.hpp"
#include "OrvoCore/Text/S.hpp"
#include "OrvoScanners/Duplicates/OrderedWorkerPool.hpp"
#include "Platform/FileDigest.hpp"
#include "Platform/Tasks.hpp"
#include "Platform/TextServices.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <thread>

namespace orvo {

namespace {

unsigned defaultThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

// Shortest text that reads back as the same double.
std::string shortestText(double value) {
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

// Joined sets: every index starts as its own root; finding halves the path.
class UnionFind {
public:
    explicit UnionFind(std::size_t n) : parent_(n) {
        for (std::size_t i = 0; i < n; ++i) parent_[i] = i;
    }
    std::size_t find(std::size_t i) {
        while (parent_[i] != i) {
            parent_[i] = parent_[parent_[i]];
            i = parent_[i];
        }
        return i;
    }
    void join(std::size_t i, std::size_t j) {
        const std::size_t a = find(i), b = find(j);
        if (a != b) parent_[a] = b;
    }

private:
    std::vector<std::size_t> parent_;
};

// The member "Keep the Suggested Photo" keeps, so that it is the one suggested:
// the highest score, and among equal scores (byte-identical copies, links to one
// file) the first in the order that settles every tie of the results.
std::size_t suggested(const std::vector<ScanItem>& members, const std::vector<double>& scores) {
    std::vector<std::size_t> order(members.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return ReviewModel::tieBreak(members[a], members[b]); });
    std::size_t best = order.front();
    for (std::size_t k : order)
        if (scores[k] > scores[best]) best = k;
    return best;
}

bool joins(std::optional<float> distance, float threshold) {
    return distance && !std::isnan(*distance) && *distance <= threshold;
}

// One view of one print: the points the index holds.
struct ViewPoint {
    std::size_t print = 0;
    std::size_t view = 0;
};

// A vantage-point tree over the views of a metric printer's prints. Each node
// splits the points below it by their distance to its vantage point: the nearer
// half inside (at most `radius`), the farther half outside (at least `radius`),
// so a search for every point within t of q enters only the halves the triangle
// inequality leaves possible. A failed distance rules nothing out.
class VantageTree {
public:
    VantageTree(const std::vector<const platform::FeaturePrint*>& prints, const platform::FeaturePrinter& printer)
        : prints_(prints), printer_(printer) {
        for (std::size_t i = 0; i < prints.size(); ++i) {
            const std::size_t views = std::max<std::size_t>(1, printer.views(*prints[i]));
            for (std::size_t v = 0; v < views; ++v) points_.push_back({i, v});
        }
        std::vector<std::size_t> order(points_.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        if (!order.empty()) root_ = build(order, 0, order.size());
    }

    // Calls `found(j)` for every print j other than `query` one of whose views
    // is within `threshold` of the query's first view (the whole picture).
    // A print may be found more than once.
    template <class Found>
    void within(std::size_t query, float threshold, Found found) const {
        if (root_ < 0) return;
        const ViewPoint whole{query, 0};
        std::vector<int> pending{root_};
        while (!pending.empty()) {
            const Node& node = nodes_[static_cast<std::size_t>(pending.back())];
            pending.pop_back();
            const ViewPoint& point = points_[node.point];
            const auto measured = distance(whole, point);
            if (point.print != query && joins(measured, threshold)) found(point.print);
            const bool known = measured && !std::isnan(*measured);
            const double d = known ? *measured : 0;
            // Rounding of single-precision distances may bend the inequality a little.
            const double slack = 1e-4 * (1 + d + node.radius + threshold);
            if (node.inside >= 0 && (!known || d - threshold <= node.radius + slack)) pending.push_back(node.inside);
            // An unbounded radius: the outside half holds points the vantage point could not measure.
            if (node.outside >= 0 && (!known || std::isinf(node.radius) || d + threshold + slack >= node.radius))
                pending.push_back(node.outside);
        }
    }

private:
    struct Node {
        std::size_t point = 0;
        double radius = 0;
        int inside = -1;
        int outside = -1;
    };

    std::optional<float> distance(const ViewPoint& a, const ViewPoint& b) const {
        return printer_.viewDistance(*prints_[a.print], a.view, *prints_[b.print], b.view);
    }

    // The subtree over order[begin, end): its first point is the vantage point.
    int build(std::vector<std::size_t>& order, std::size_t begin, std::size_t end) {
        chooseVantage(order, begin, end);
        const int at = static_cast<int>(nodes_.size());
        nodes_.push_back(Node{order[begin]});
        const std::size_t first = begin + 1;
        if (first == end) return at;
        const auto& vantage = points_[order[begin]];
        std::vector<std::pair<double, std::size_t>> byDistance;
        byDistance.reserve(end - first);
        for (std::size_t k = first; k < end; ++k) {
            auto d = distance(vantage, points_[order[k]]);
            // A point the vantage point cannot measure goes last with no bound:
            // the outside half is always searched when the radius is infinite.
            byDistance.emplace_back(d && !std::isnan(*d) ? double(*d) : INFINITY, order[k]);
        }
        const std::size_t half = byDistance.size() / 2;
        std::nth_element(byDistance.begin(), byDistance.begin() + std::ptrdiff_t(half), byDistance.end());
        double radius = byDistance[half].first;
        for (std::size_t k = 0; k < byDistance.size(); ++k) order[first + k] = byDistance[k].second;
        // Inside: the half up to the median, whose distances are all at most it.
        const std::size_t split = first + half;
        int inside = -1, outside = -1;
        if (split > first) inside = build(order, first, split);
        outside = build(order, split, end);
        nodes_[static_cast<std::size_t>(at)].radius = radius;
        nodes_[static_cast<std::size_t>(at)].inside = inside;
        nodes_[static_cast<std::size_t>(at)].outside = outside;
        return at;
    }

    // Moves to `begin` the point whose distances to a sample of the range spread
    // the most: its shells cut the range most cleanly, so searches prune more.
    void chooseVantage(std::vector<std::size_t>& order, std::size_t begin, std::size_t end) {
        constexpr std::size_t candidates = 8, samples = 24;
        const std::size_t size = end - begin;
        if (size <= 4 * samples) return;
        double bestSpread = -1;
        std::size_t best = begin;
        for (std::size_t c = 0; c < candidates; ++c) {
            const std::size_t candidate = begin + c * size / candidates;
            double sum = 0, squares = 0;
            std::size_t n = 0;
            for (std::size_t k = 0; k < samples; ++k) {
                const std::size_t other = begin + (k * size / samples + size / (2 * samples)) % size;
                if (other == candidate) continue;
                auto d = distance(points_[order[candidate]], points_[order[other]]);
                if (!d || std::isnan(*d)) continue;
                sum += *d;
                squares += double(*d) * *d;
                ++n;
            }
            if (n == 0) continue;
            const double spread = squares / double(n) - (sum / double(n)) * (sum / double(n));
            if (spread > bestSpread) {
                bestSpread = spread;
                best = candidate;
            }
        }
        std::swap(order[begin], order[best]);
    }

    const std::vector<const platform::FeaturePrint*>& prints_;
    const platform::FeaturePrinter& printer_;
    std::vector<ViewPoint> points_;
    std::vector<Node> nodes_;
    int root_ = -1;
};

} // namespace

ImageFiles ImageFiles::live() {
    return ImageFiles{.pixelSize = [](const URL& url) { return platform::readImagePixelSize(url); },
                      .thumbnail = [](const URL& url, int64_t side) { return platform::makeImageThumbnail(url, side); }};
}

SimilarPhotosScanner::SimilarPhotosScanner(SimilarPhotosOptions options,
                                           std::shared_ptr<const platform::FeaturePrinter> printer, ImageFiles images,
                                           const platform::FileFacts& files, unsigned analysisThreads)
    : options(options),
      printer_(printer ? std::move(printer) : defaultPrinter()),
      images_(std::move(images)),
      files_(files),
      analysisThreads_(analysisThreads == 0 ? defaultThreads() : analysisThreads) {}

std::shared_ptr<const platform::FeaturePrinter> SimilarPhotosScanner::defaultPrinter() {
    static const auto printer = std::make_shared<const platform::ImageFeaturePrinter>();
    return printer;
}

std::string SimilarPhotosScanner::name() const { return std::string(S::similarTool); }

bool SimilarPhotosScanner::isImage(const URL& url) {
    if (contentKind(url) == ContentKind::image) return true;
    std::string extension = platform::asciiLowercased(url.extension().native());
    if (extension.empty()) return false;
    extension.erase(0, 1);
    return std::find(rawExtensions.begin(), rawExtensions.end(), extension) != rawExtensions.end();
}

float SimilarPhotosScanner::threshold(SimilarStrictness strictness) {
    switch (strictness) {
    case SimilarStrictness::strict: return 0.2f;
    case SimilarStrictness::normal: return 0.4f;
    case SimilarStrictness::loose: return 0.6f;
    }
    return 0.4f;
}

std::optional<SimilarPhotosScanner::Analysis> SimilarPhotosScanner::analyse(const URL& url,
                                                                           const ResourceValues& values) const {
    auto size = images_.pixelSize(url);
    if (!size) return std::nullopt;
    Analysis analysis{.url = url, .values = values, .width = size->width, .height = size->height};
    if (size->width < options.minimumSide || size->height < options.minimumSide) return analysis;
    auto thumbnail = images_.thumbnail(url, options.analysisSide);
    if (!thumbnail) return std::nullopt;
    auto print = printer_->print(*thumbnail);
    if (!print) return std::nullopt;
    analysis.print = std::move(*print);
    analysis.sharpness = sharpness(*thumbnail);
    return analysis;
}

double SimilarPhotosScanner::sharpness(const platform::Bitmap& image) {
    if (image.width <= 0 || image.height <= 0) return 0;
    const double scale = double(SimilarPhotosOptions::sharpnessSide) / double(std::max(image.width, image.height));
    auto side = [scale](int64_t length) {
        const auto scaled = static_cast<int64_t>(scale * double(length));
        return scaled < 4 ? int64_t(3) : scaled;
    };
    const int64_t width = side(image.width), height = side(image.height);
    auto grey = platform::drawGrey(image, width, height);
    if (!grey) return 0;
    const auto& p = *grey;
    double sum = 0, squares = 0;
    int64_t n = 0;
    for (int64_t y = 1; y + 1 < height; ++y)
        for (int64_t x = 1; x + 1 < width; ++x) {
            auto at = [&](int64_t xx, int64_t yy) { return double(p[static_cast<std::size_t>(yy * width + xx)]); };
            const double laplacian = 4 * at(x, y) - at(x - 1, y) - at(x + 1, y) - at(x, y - 1) - at(x, y + 1);
            sum += laplacian;
            squares += laplacian * laplacian;
            ++n;
        }
    if (n == 0) return 0;
    const double mean = sum / double(n);
    return squares / double(n) - mean * mean;
}

std::vector<std::vector<std::size_t>> SimilarPhotosScanner::similarSets(
    const std::vector<const platform::FeaturePrint*>& prints, float threshold,
    const platform::FeaturePrinter& printer, unsigned threads) {
    const std::size_t n = prints.size();
    UnionFind sets(n);
    if (printer.isMetric()) {
        const VantageTree tree(prints, printer);
        // Searches only read the tree, so they run side by side; joining in
        // print order keeps the sets whatever the number of threads.
        std::vector<std::vector<std::size_t>> found(n);
        runInOrder(
            n, std::max(threads, 1u),
            [&](std::size_t i) {
                checkCancellation();
                // The whole of i against every view of j finds the pairs a view
                // of j joins; those a view of i joins are found from j's side.
                tree.within(i, threshold, [&](std::size_t j) { found[i].push_back(j); });
            },
            [&](std::size_t i) {
                for (std::size_t j : found[i]) sets.join(i, j);
                found[i] = {};
            });
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            checkCancellation();
            for (std::size_t j = i + 1; j < n; ++j)
                if (joins(printer.distance(*prints[i], *prints[j]), threshold)) sets.join(i, j);
        }
    }
    std::map<std::size_t, std::vector<std::size_t>> byRoot;
    for (std::size_t i = 0; i < n; ++i) byRoot[sets.find(i)].push_back(i);
    std::vector<std::vector<std::size_t>> out;
    for (auto& [root, members] : byRoot)
        if (members.size() >= 2) out.push_back(std::move(members));
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.front() < b.front(); });
    return out;
}

SimilarPhotosScanner::Marks SimilarPhotosScanner::marks(const std::vector<Member>& members) {
    Marks marks;
    double bestSharpness = 0;
    double mostPixels = 0;
    for (std::size_t k = 0; k < members.size(); ++k) {
        const auto& m = members[k];
        const double pixels = double(m.width) * double(m.height);
        marks.scores.push_back((m.sharpness > 1 ? m.sharpness : 1) * pixels);
        if (marks.scores[k] > marks.scores[marks.keeper]) marks.keeper = k;
        bestSharpness = std::max(bestSharpness, m.sharpness);
        mostPixels = std::max(mostPixels, pixels);
    }
    for (const auto& m : members) {
        const double pixels = double(m.width) * double(m.height);
        marks.blurry.push_back(bestSharpness > 0 && m.sharpness < bestSharpness / 2 && 2 * pixels >= mostPixels);
    }
    return marks;
}

std::string SimilarPhotosScanner::setID(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    std::string joined;
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (k > 0) joined += '\x01';
        joined += names[k];
    }
    const auto digest = platform::sha256Of(joined);
    return "similar:" + platform::hexString(digest.data(), 8);
}

void SimilarPhotosScanner::scan(ScanContext& context) const {
    std::vector<std::pair<URL, ResourceValues>> candidates;
    FileWalker::walk(
        context, {}, false,
        [&](const URL& url, FileWalker::Entry entry, const ResourceValues& values) {
            if (entry != FileWalker::Entry::file || !isImage(url)) return;
            if (values.isDataless) context.count(ScanCount::cloudPlaceholdersSkipped, 1);
            else if (candidates.size() < std::size_t(options.maxImages)) candidates.emplace_back(url, values);
            else context.count(ScanCount::notCompared, 1);
        },
        files_);

    // Decoding dominates, so images are analysed side by side and taken in
    // candidate order: the analyses are the same as one after another.
    std::vector<std::optional<Analysis>> pending(candidates.size());
    std::vector<Analysis> analyses;
    runInOrder(
        candidates.size(), analysisThreads_,
        [&](std::size_t k) {
            checkCancellation();
            pending[k] = analyse(candidates[k].first, candidates[k].second);
        },
        [&](std::size_t k) {
            context.examining(candidates[k].first);
            auto analysis = std::move(pending[k]);
            pending[k].reset();
            if (!analysis) return;
            if (analysis->width < options.minimumSide || analysis->height < options.minimumSide) {
                context.count(ScanCount::smallImagesSkipped, 1);
                return;
            }
            analyses.push_back(std::move(*analysis));
        });

    std::vector<const platform::FeaturePrint*> prints;
    prints.reserve(analyses.size());
    for (const auto& a : analyses) prints.push_back(&a.print);
    const auto sets = similarSets(prints, threshold(options.strictness), *printer_, analysisThreads_);

    for (const auto& set : sets) {
        std::vector<std::string> paths;
        std::vector<Member> members;
        for (std::size_t index : set) {
            const auto& a = analyses[index];
            paths.push_back(a.url.string());
            members.push_back({a.sharpness, a.width, a.height});
        }
        const std::string id = setID(paths);
        const Marks marks = SimilarPhotosScanner::marks(members);

        // Byte-for-byte copies can only be among members of one size. Each file
        // is read at most once per set, and streamed: a file shortened meanwhile
        // reads short or fails, and is then simply not compared.
        std::map<int64_t, std::vector<std::size_t>> bySize;
        for (std::size_t k = 0; k < set.size(); ++k)
            bySize[analyses[set[k]].values.fileSize.value_or(-1)].push_back(k);
        std::map<std::size_t, std::optional<std::string>> digests;
        auto digest = [&](std::size_t k) -> const std::optional<std::string>& {
            auto found = digests.find(k);
            if (found != digests.end()) return found->second;
            std::optional<std::string> hex;
            try {
                hex = platform::sha256HexOfFile(analyses[set[k]].url);
            } catch (const std::exception&) {
            }
            return digests.emplace(k, std::move(hex)).first->second;
        };

        // Members that are one file under two paths (a folder mounted twice).
        std::map<std::pair<uint64_t, uint64_t>, int> pathsOfFile;
        for (std::size_t index : set)
            ++pathsOfFile[{analyses[index].values.volume.device, analyses[index].values.inode}];

        std::vector<ScanItem> items;
        for (std::size_t k = 0; k < set.size(); ++k) {
            const auto& a = analyses[set[k]];
            ScanItem item = ScanItem::from(a.url, FileWalker::Entry::file, a.values,
                                           S::similarReason(int64_t(set.size()) - 1), std::nullopt, std::nullopt,
                                           files_);
            item.copyGroup = id;
            item.tags["dimensions"] = std::to_string(a.width) + " \u00d7 " + std::to_string(a.height);
            item.tags["score"] = shortestText(marks.scores[k]);
            // A second link to one file is no second photo: removing it frees nothing.
            noteLinks(item, a.values, files_);
            if (const int paths = pathsOfFile[{a.values.volume.device, a.values.inode}]; paths > 1)
                notePathsFound(item, a.values.volume.device, a.values.inode, paths, files_);
            items.push_back(std::move(item));
        }
        const std::size_t keeper = suggested(items, marks.scores);

        for (std::size_t k = 0; k < set.size(); ++k) {
            const auto& a = analyses[set[k]];
            ScanItem& item = items[k];
            std::vector<std::string_view> badges;
            if (k == keeper) badges.push_back(S::badgeSuggested);
            if (marks.blurry[k]) badges.push_back(S::badgeBlurry);
            const auto& bucket = bySize[a.values.fileSize.value_or(-1)];
            if (bucket.size() >= 2) {
                if (const auto& own = digest(k)) {
                    for (std::size_t other : bucket) {
                        if (other == k) continue;
                        const auto& theirs = digest(other);
                        if (theirs && *theirs == *own) {
                            badges.push_back(S::badgeIdenticalCopy);
                            item.contentHash = *own;
                            break;
                        }
                    }
                }
            }
            if (!badges.empty()) {
                std::string text;
                for (auto badge : badges) text += (text.empty() ? "" : " \u00b7 ") + std::string(badge);
                item.badge = std::move(text);
            }
            context.add(std::move(item));
        }
    }
}

std::optional<std::string> SimilarPhotosScanner::recheck(const ScanItem& item) const {
    if (!item.contentHash) return std::nullopt;
    try {
        if (platform::sha256HexOfFile(item.url) != *item.contentHash) return std::string(S::dupChanged);
    } catch (const std::exception&) {
        return std::string(S::dupUnreadable);
    }
    return std::nullopt;
}

} // namespace orvo
