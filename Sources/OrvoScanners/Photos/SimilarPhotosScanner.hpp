#pragma once
// The similar photos tool: photos in the chosen folders that are near copies of
// one another (resized, re-saved, lightly edited, burst shots), gathered into
// sets with one photo suggested to keep, the clearly blurrier ones and the
// byte-for-byte copies marked. Removal is the pipeline's ordinary move to the Trash.
//
// The grouping rule (thresholds, sets as connected components, keeper, blurry
// test) and the sharpness measure are shared with the photos-library similarity.

#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Scan/ModuleScanner.hpp"
#include "OrvoCore/Scan/SimilarStrictness.hpp"
#include "Platform/Bitmap.hpp"
#include "Platform/FeaturePrint.hpp"
#include "Platform/FileFacts.hpp"
#include "Platform/ImageDecoder.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace orvo {

struct SimilarPhotosOptions {
    SimilarStrictness strictness = SimilarStrictness::normal;

    static constexpr int minimumSide = SmallImage::side;
    static constexpr int maxImages = SmallImage::maxImages;
    static constexpr int analysisSide = 1024;
    static constexpr int sharpnessSide = 1024;

    friend bool operator==(const SimilarPhotosOptions&, const SimilarPhotosOptions&) = default;
};

// How the scanner reads image files: the platform decoder, or a test's fake.
struct ImageFiles {
    // The stored pixel size of the first image; only its header is read.
    std::function<std::optional<platform::ImagePixelSize>(const URL&)> pixelSize;
    // An upright thumbnail at most `side` pixels on its longer side.
    std::function<std::shared_ptr<const platform::Bitmap>(const URL&, int64_t side)> thumbnail;

    static ImageFiles live();
};

class SimilarPhotosScanner final : public ModuleScanner {
public:
    struct Analysis {
        URL url;
        ResourceValues values;
        int64_t width = 0;  // as stored in the file
        int64_t height = 0; // as stored in the file
        platform::FeaturePrint print;
        double sharpness = 0;
    };

    // What the grouping rule needs of one member of a set.
    struct Member {
        double sharpness = 0;
        int64_t width = 0;
        int64_t height = 0;
    };
    // The rule's verdict on one set, members in the order given.
    struct Marks {
        std::vector<double> scores;
        std::size_t keeper = 0;
        std::vector<bool> blurry;
    };

    // Extensions (lowercase) that count as photos whatever their content kind.
    static constexpr std::array<std::string_view, 15> rawExtensions{
        "raw", "dng", "cr2", "cr3", "nef", "arw", "orf", "rw2", "raf", "pef", "srw", "heic", "heif", "webp", "avif"};

    const SimilarPhotosOptions options;

    // `analysisThreads` 0: one per processor, at most eight; any count gives the
    // same sets in the same order, and 1 analyses on the scanning thread alone.
    explicit SimilarPhotosScanner(SimilarPhotosOptions options,
                                  std::shared_ptr<const platform::FeaturePrinter> printer = defaultPrinter(),
                                  ImageFiles images = ImageFiles::live(),
                                  const platform::FileFacts& files = platform::FileFacts::live(),
                                  unsigned analysisThreads = 0);

    std::string name() const override;
    std::string moduleID() const override { return "similar"; }
    SizeMeasure sizeMeasure() const override { return SizeMeasure::onDisk; }
    DateField dateColumn() const override { return DateField::created; }
    void scan(ScanContext& context) const override;
    // An identical copy (one with a content hash) is read again: S::dupChanged
    // when its content differs from the scan's, S::dupUnreadable when it can't
    // be read. Never throws.
    std::optional<std::string> recheck(const ScanItem& item) const override;

    const std::shared_ptr<const platform::FeaturePrinter>& printer() const { return printer_; }
    const ImageFiles& images() const { return images_; }
    const platform::FileFacts& files() const { return files_; }
    unsigned analysisThreads() const { return analysisThreads_; }

    static bool isImage(const URL& url);
    // Absent when the image cannot be read or printed. An image under the
    // minimum side is not decoded: its analysis has the sizes only.
    std::optional<Analysis> analyse(const URL& url, const ResourceValues& values) const;
    // The variance of the 4-neighbour Laplacian of the image drawn in grey at
    // 1024 pixels on its longer side.
    static double sharpness(const platform::Bitmap& image);

    // The largest distance that still joins two photos.
    static float threshold(SimilarStrictness strictness);
    // The sets of two or more prints joined by chains of distances at most
    // `threshold` (a failed or NaN distance never joins): indices ascending within
    // a set, sets by their first index. A metric printer's prints are indexed view
    // by view, so that only pairs the index cannot rule out are measured; any
    // other printer's are compared pair by pair. Checks for cancellation once per
    // print. The index is searched on up to `threads` threads (the printer's
    // distances must allow that); any count gives the same sets.
    static std::vector<std::vector<std::size_t>> similarSets(const std::vector<const platform::FeaturePrint*>& prints,
                                                             float threshold,
                                                             const platform::FeaturePrinter& printer,
                                                             unsigned threads = 1);
    // Scores, keeper (the highest score, the earliest on a tie) and the blurry
    // members of one set.
    static Marks marks(const std::vector<Member>& members);
    // "similar:" and the first 8 bytes of SHA-256 over the sorted names joined by U+0001.
    static std::string setID(std::vector<std::string> names);

    static std::shared_ptr<const platform::FeaturePrinter> defaultPrinter();

private:
    std::shared_ptr<const platform::FeaturePrinter> printer_;
    ImageFiles images_;
    const platform::FileFacts& files_;
    unsigned analysisThreads_;
};

} // namespace orvo

template <>
struct std::hash<orvo::SimilarPhotosOptions> {
    std::size_t operator()(const orvo::SimilarPhotosOptions& o) const noexcept {
        return std::hash<int>{}(static_cast<int>(o.strictness));
    }
};
