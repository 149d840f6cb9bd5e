#pragma once
// A picture's visual fingerprint and the distance between two of them: small for
// near copies of one picture (resized, re-encoded, lightly cropped, brightened,
// straightened), large for different pictures. This system has no service that
// prints images, so the similar-photos tools get their prints from here.

#include "Platform/Bitmap.hpp"

#include <optional>
#include <vector>

namespace orvo::platform {

struct FeaturePrint {
    std::vector<float> values;
    friend bool operator==(const FeaturePrint&, const FeaturePrint&) = default;
};

class FeaturePrinter {
public:
    virtual ~FeaturePrinter() = default;
    // Absent when the image has no pixels to print.
    virtual std::optional<FeaturePrint> print(const Bitmap& image) const = 0;
    // 0 for the same picture; absent when the two prints cannot be compared.
    virtual std::optional<float> distance(const FeaturePrint& a, const FeaturePrint& b) const = 0;
    // True when the distance between views answers every pair of views of this
    // printer's prints, is symmetric and keeps the triangle inequality, so that an
    // index may leave out the pairs it proves too far apart.
    virtual bool isMetric() const { return false; }

    // A print may hold several views of its picture: the whole picture first, then
    // parts of it, so that a crop of a photo meets the photo's own view of that
    // part. The distance of two prints is then the least distance between the
    // first view of either and any view of the other. A printer of one view
    // measures its prints as they are.
    virtual std::size_t views(const FeaturePrint&) const { return 1; }
    virtual std::optional<float> viewDistance(const FeaturePrint& a, std::size_t, const FeaturePrint& b,
                                              std::size_t) const {
        return distance(a, b);
    }
};

// Our own descriptor, chosen and weighted by measuring near copies against
// different pictures (Benchmarks/make-photo-set.py): the picture, laid on black by
// its alpha, is averaged down to a 32 x 32 grid of luma and colour, once over the
// whole picture and once over each of 35 parts of it, those a crop of up to a
// seventh off any sides keeps, so that a cropped copy is measured against the
// matching part of its original.
//   - Shape: the 63 lowest-frequency cosine-transform coefficients of the luma
//     grid (an 8 x 8 corner without the mean), scaled to unit length, so that a
//     change of brightness or contrast leaves them alone.
//   - Colour: on a 4 x 4 grid, each cell's logarithms of red over green and blue
//     over green, less their means over the grid: a change of white balance or
//     exposure multiplies each channel by a factor, which this takes away.
// The distance of two views is the Euclidean one between their vectors: near
// copies mostly land under 0.3, different pictures mostly above 0.5.
class ImageFeaturePrinter final : public FeaturePrinter {
public:
    std::optional<FeaturePrint> print(const Bitmap& image) const override;
    // Absent for prints of different lengths (not made by this printer).
    std::optional<float> distance(const FeaturePrint& a, const FeaturePrint& b) const override;
    bool isMetric() const override { return true; }
    std::size_t views(const FeaturePrint& print) const override { return print.values.size() / viewLength; }
    std::optional<float> viewDistance(const FeaturePrint& a, std::size_t viewA, const FeaturePrint& b,
                                      std::size_t viewB) const override;

    static constexpr int gridSide = 32;
    static constexpr int shapeSide = 8;
    static constexpr int colourSide = 4;
    static constexpr std::size_t viewLength = shapeSide * shapeSide - 1 + colourSide * colourSide * 2;
    static constexpr std::size_t viewCount = 36;
    static constexpr std::size_t length = viewLength * viewCount;
};

// The image drawn into a width x height grey bitmap (one byte a pixel, rows top to
// bottom): laid on black by its alpha, luma of its colours, scaled with bilinear
// filtering when enlarged and by averaging the covered pixels when reduced. Null
// when either size is under 1 or the image has no pixels.
std::optional<std::vector<uint8_t>> drawGrey(const Bitmap& image, int64_t width, int64_t height);

} // namespace orvo::platform
