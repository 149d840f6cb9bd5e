#include "Platform/FeaturePrint.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace orvo::platform {

namespace {

// One source pixel's share of one target pixel along an axis.
struct Share {
    int64_t source;
    int target;
    double weight;
};

// Each target pixel as the weighted mean of the source pixels it covers
// (weights of a target add up to 1): the overlap of the two when reducing,
// bilinear filtering at pixel centres when enlarging.
std::vector<Share> shares(int64_t sourceSize, int64_t targetSize) {
    std::vector<Share> out;
    const double ratio = double(sourceSize) / double(targetSize);
    for (int64_t t = 0; t < targetSize; ++t) {
        if (ratio >= 1) {
            const double from = t * ratio, to = (t + 1) * ratio;
            for (auto s = int64_t(from); s < sourceSize && double(s) < to; ++s) {
                const double overlap = std::min(to, double(s + 1)) - std::max(from, double(s));
                if (overlap > 0) out.push_back({s, int(t), overlap / ratio});
            }
        } else {
            const double centre = std::clamp((t + 0.5) * ratio - 0.5, 0.0, double(sourceSize - 1));
            const auto low = int64_t(centre);
            const double fraction = centre - double(low);
            out.push_back({low, int(t), 1 - fraction});
            if (fraction > 0 && low + 1 < sourceSize) out.push_back({low + 1, int(t), fraction});
        }
    }
    return out;
}

// The image's channels (each computed from a pixel laid on black) resampled to
// width x height, channel-major. Rows are taken one at a time and added into the
// target rows they cover, so that only the target is held, not a copy of the
// image at the target's width.
template <int Channels, class Pixel>
std::vector<double> resample(const Bitmap& image, int64_t width, int64_t height, Pixel pixel) {
    const auto across = shares(image.width, width), down = shares(image.height, height);
    std::vector<std::vector<std::pair<int, double>>> targets(static_cast<std::size_t>(image.height));
    for (const auto& share : down) targets[static_cast<std::size_t>(share.source)].emplace_back(share.target, share.weight);
    std::vector<double> row(static_cast<std::size_t>(width * Channels));
    std::vector<double> out(static_cast<std::size_t>(Channels * width * height), 0.0);
    std::array<double, Channels> values{};
    for (int64_t y = 0; y < image.height; ++y) {
        const auto& into = targets[static_cast<std::size_t>(y)];
        if (into.empty()) continue;
        std::fill(row.begin(), row.end(), 0.0);
        for (const auto& share : across) {
            const uint8_t* p = &image.rgba[static_cast<std::size_t>((y * image.width + share.source) * 4)];
            const double alpha = p[3] / 255.0;
            pixel(p[0] * alpha, p[1] * alpha, p[2] * alpha, values);
            for (int c = 0; c < Channels; ++c) row[static_cast<std::size_t>(share.target * Channels + c)] += share.weight * values[c];
        }
        for (const auto& [target, weight] : into)
            for (int64_t x = 0; x < width; ++x)
                for (int c = 0; c < Channels; ++c)
                    out[static_cast<std::size_t>((c * height + target) * width + x)] +=
                        weight * row[static_cast<std::size_t>(x * Channels + c)];
    }
    return out;
}

double luma(double r, double g, double b) { return 0.299 * r + 0.587 * g + 0.114 * b; }

bool hasPixels(const Bitmap& image) {
    return image.width > 0 && image.height > 0 &&
           image.rgba.size() >= static_cast<std::size_t>(image.width * image.height * 4);
}

} // namespace

namespace {

// Each target cell as the mean of the source cells it covers between `from` and
// `to` (in source cells, fractions allowed); the range spans at least one source
// cell per target cell.
std::vector<Share> spanShares(int64_t sourceSize, double from, double to, int targetSize) {
    std::vector<Share> out;
    const double ratio = (to - from) / targetSize;
    for (int t = 0; t < targetSize; ++t) {
        const double start = from + t * ratio, end = start + ratio;
        for (auto s = int64_t(start); s < sourceSize && double(s) < end; ++s) {
            const double overlap = std::min(end, double(s + 1)) - std::max(start, double(s));
            if (overlap > 0) out.push_back({s, t, overlap / ratio});
        }
    }
    return out;
}

// The parts a print looks at, as the kept share of each side: the whole; 7 % or
// 14 % cut from the start or from the end; 5 % from each end. Between two of
// them a crop is off by at most 3.5 % of a side, which the shape still takes.
constexpr std::array<std::array<double, 2>, 6> spans{
    {{0, 1}, {0.07, 1}, {0, 0.93}, {0.14, 1}, {0, 0.86}, {0.05, 0.95}}};

// Fine enough that the parts' edges fall within a cell of where they should.
constexpr int baseSide = 128;

// Keeps the logarithms of dark colours from swinging with noise.
constexpr double colourFloor = 10;

// Sets the normal threshold (0.4, 0.48 unscaled) between what the MATE set and
// its crops (make-photo-set.py --transforms crops) measure unscaled: 99 % of the
// pairs of near copies joined from 0.39 (0.49 for the crops), the two nearest
// different pictures 0.56 apart. It leans to the different pictures' side: a
// photo wrongly put in a set costs more than a copy left out.
constexpr double scale = 0.83;

void printView(const std::vector<double>& base, double left, double right, double top, double bottom,
               std::vector<float>& out) {
    constexpr int G = ImageFeaturePrinter::gridSide, S = ImageFeaturePrinter::shapeSide,
                  C = ImageFeaturePrinter::colourSide;
    constexpr int B = baseSide;
    const auto across = spanShares(B, left * B, right * B, G), down = spanShares(B, top * B, bottom * B, G);
    // Red, green and blue over the part, channel-major.
    std::array<double, 3 * G * B> rows{};
    for (int c = 0; c < 3; ++c)
        for (const auto& share : down)
            for (int x = 0; x < B; ++x)
                rows[std::size_t((c * G + share.target) * B + x)] +=
                    share.weight * base[std::size_t((c * B + share.source) * B + x)];
    std::array<double, 3 * G * G> grid{};
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < G; ++y)
            for (const auto& share : across)
                grid[std::size_t((c * G + y) * G + share.target)] +=
                    share.weight * rows[std::size_t((c * G + y) * B + share.source)];

    static const auto cosines = [] {
        std::array<double, G * S> table{};
        for (int k = 0; k < S; ++k)
            for (int n = 0; n < G; ++n) table[k * G + n] = std::cos(std::numbers::pi * (2 * n + 1) * k / (2.0 * G));
        return table;
    }();
    std::array<double, G * G> luma{};
    for (int i = 0; i < G * G; ++i) luma[i] = 0.299 * grid[i] + 0.587 * grid[G * G + i] + 0.114 * grid[2 * G * G + i];
    std::array<double, S * G> columns{}; // [v][x]: each column transformed
    for (int v = 0; v < S; ++v)
        for (int x = 0; x < G; ++x) {
            double sum = 0;
            for (int y = 0; y < G; ++y) sum += luma[y * G + x] * cosines[v * G + y];
            columns[v * G + x] = sum;
        }
    std::array<double, S * S - 1> shape{};
    std::size_t k = 0;
    double norm = 0;
    for (int v = 0; v < S; ++v)
        for (int u = 0; u < S; ++u) {
            if (u == 0 && v == 0) continue;
            double sum = 0;
            for (int x = 0; x < G; ++x) sum += columns[v * G + x] * cosines[u * G + x];
            // Natural pictures' coefficients fall off about as 1 / frequency:
            // weighted by the frequency, each band has a like say, where the
            // lowest would otherwise decide alone and tell apart little.
            sum *= double(u + v);
            shape[k++] = sum;
            norm += sum * sum;
        }
    norm = std::sqrt(norm);
    // A flat picture has no shape: all zeros.
    for (double c : shape) out.push_back(norm > 1e-9 ? float(scale * c / norm) : 0.0f);

    constexpr int cell = G / C;
    std::array<double, 2 * C * C> colour{};
    double meanRed = 0, meanBlue = 0;
    for (int cy = 0; cy < C; ++cy)
        for (int cx = 0; cx < C; ++cx) {
            double rgb[3] = {0, 0, 0};
            for (int c = 0; c < 3; ++c)
                for (int dy = 0; dy < cell; ++dy)
                    for (int dx = 0; dx < cell; ++dx) rgb[c] += grid[std::size_t((c * G + cy * cell + dy) * G + cx * cell + dx)];
            const double area = cell * cell;
            const double green = rgb[1] / area + colourFloor;
            const double red = std::log((rgb[0] / area + colourFloor) / green);
            const double blue = std::log((rgb[2] / area + colourFloor) / green);
            colour[std::size_t(2 * (cy * C + cx))] = red;
            colour[std::size_t(2 * (cy * C + cx) + 1)] = blue;
            meanRed += red / (C * C);
            meanBlue += blue / (C * C);
        }
    for (std::size_t i = 0; i < colour.size(); ++i)
        out.push_back(float(scale * (colour[i] - (i % 2 == 0 ? meanRed : meanBlue))));
}

} // namespace

std::optional<FeaturePrint> ImageFeaturePrinter::print(const Bitmap& image) const {
    if (!hasPixels(image)) return std::nullopt;
    const auto base = resample<3>(image, baseSide, baseSide,
                                  [](double r, double g, double b, std::array<double, 3>& out) { out = {r, g, b}; });
    FeaturePrint print;
    print.values.reserve(length);
    for (const auto& across : spans)
        for (const auto& down : spans) printView(base, across[0], across[1], down[0], down[1], print.values);
    return print;
}

std::optional<float> ImageFeaturePrinter::viewDistance(const FeaturePrint& a, std::size_t viewA, const FeaturePrint& b,
                                                       std::size_t viewB) const {
    if (a.values.size() != length || b.values.size() != length || viewA >= viewCount || viewB >= viewCount)
        return std::nullopt;
    const float* p = a.values.data() + viewA * viewLength;
    const float* q = b.values.data() + viewB * viewLength;
    double sum = 0;
    for (std::size_t i = 0; i < viewLength; ++i) {
        const double d = double(p[i]) - double(q[i]);
        sum += d * d;
    }
    return float(std::sqrt(sum));
}

std::optional<float> ImageFeaturePrinter::distance(const FeaturePrint& a, const FeaturePrint& b) const {
    if (a.values.size() != length || b.values.size() != length) return std::nullopt;
    float least = *viewDistance(a, 0, b, 0);
    for (std::size_t v = 1; v < viewCount; ++v) {
        least = std::min(least, *viewDistance(a, 0, b, v));
        least = std::min(least, *viewDistance(a, v, b, 0));
    }
    return least;
}

std::optional<std::vector<uint8_t>> drawGrey(const Bitmap& image, int64_t width, int64_t height) {
    if (width < 1 || height < 1 || !hasPixels(image)) return std::nullopt;
    const auto grey = resample<1>(image, width, height, [](double r, double g, double b, std::array<double, 1>& out) {
        out[0] = luma(r, g, b);
    });
    std::vector<uint8_t> out(grey.size());
    for (std::size_t i = 0; i < grey.size(); ++i) out[i] = uint8_t(std::clamp(std::lround(grey[i]), 0L, 255L));
    return out;
}

} // namespace orvo::platform
