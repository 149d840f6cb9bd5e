#include "Platform/FeaturePrint.hpp"

#include <algorithm>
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
// width x height, channel-major.
template <int Channels, class Pixel>
std::vector<double> resample(const Bitmap& image, int64_t width, int64_t height, Pixel pixel) {
    const auto across = shares(image.width, width), down = shares(image.height, height);
    std::vector<double> rows(static_cast<std::size_t>(image.height * width * Channels), 0.0);
    std::array<double, Channels> values{};
    for (int64_t y = 0; y < image.height; ++y) {
        double* row = &rows[static_cast<std::size_t>(y * width * Channels)];
        for (const auto& share : across) {
            const uint8_t* p = &image.rgba[static_cast<std::size_t>((y * image.width + share.source) * 4)];
            const double alpha = p[3] / 255.0;
            pixel(p[0] * alpha, p[1] * alpha, p[2] * alpha, values);
            for (int c = 0; c < Channels; ++c) row[share.target * Channels + c] += share.weight * values[c];
        }
    }
    std::vector<double> out(static_cast<std::size_t>(Channels * width * height), 0.0);
    for (const auto& share : down)
        for (int64_t x = 0; x < width; ++x)
            for (int c = 0; c < Channels; ++c)
                out[static_cast<std::size_t>((c * height + share.target) * width + x)] +=
                    share.weight * rows[static_cast<std::size_t>((share.source * width + x) * Channels + c)];
    return out;
}

double luma(double r, double g, double b) { return 0.299 * r + 0.587 * g + 0.114 * b; }

bool hasPixels(const Bitmap& image) {
    return image.width > 0 && image.height > 0 &&
           image.rgba.size() >= static_cast<std::size_t>(image.width * image.height * 4);
}

} // namespace

std::optional<FeaturePrint> ImageFeaturePrinter::print(const Bitmap& image) const {
    if (!hasPixels(image)) return std::nullopt;
    constexpr int G = gridSide;
    // Luma, then blue and red chroma.
    const auto grid = resample<3>(image, G, G, [](double r, double g, double b, std::array<double, 3>& out) {
        out = {luma(r, g, b), -0.168736 * r - 0.331264 * g + 0.5 * b, 0.5 * r - 0.418688 * g - 0.081312 * b};
    });

    FeaturePrint print;
    print.values.reserve(length);

    // The cosine transform's lowest frequencies of the luma grid.
    std::array<double, G * shapeSide> cosines{};
    for (int k = 0; k < shapeSide; ++k)
        for (int n = 0; n < G; ++n) cosines[k * G + n] = std::cos(std::numbers::pi * (2 * n + 1) * k / (2.0 * G));
    std::array<double, shapeSide * G> columns{}; // [v][x]: each column transformed
    for (int v = 0; v < shapeSide; ++v)
        for (int x = 0; x < G; ++x) {
            double sum = 0;
            for (int y = 0; y < G; ++y) sum += grid[y * G + x] * cosines[v * G + y];
            columns[v * G + x] = sum;
        }
    std::vector<double> shape;
    for (int v = 0; v < shapeSide; ++v)
        for (int u = 0; u < shapeSide; ++u) {
            if (u == 0 && v == 0) continue;
            double sum = 0;
            for (int x = 0; x < G; ++x) sum += columns[v * G + x] * cosines[u * G + x];
            shape.push_back(sum);
        }
    double norm = 0;
    for (double c : shape) norm += c * c;
    norm = std::sqrt(norm);
    // A flat picture has no shape: all zeros.
    for (double c : shape) print.values.push_back(norm > 1e-9 ? float(c / norm) : 0.0f);

    constexpr int cell = G / colourSide;
    const double colourWeight = std::sqrt(2.0);
    for (int cy = 0; cy < colourSide; ++cy)
        for (int cx = 0; cx < colourSide; ++cx) {
            double y = 0, cb = 0, cr = 0;
            for (int dy = 0; dy < cell; ++dy)
                for (int dx = 0; dx < cell; ++dx) {
                    const int at = (cy * cell + dy) * G + cx * cell + dx;
                    y += grid[at];
                    cb += grid[G * G + at];
                    cr += grid[2 * G * G + at];
                }
            const double area = cell * cell;
            y /= area;
            print.values.push_back(float(colourWeight * (cb / area) / (y + 30)));
            print.values.push_back(float(colourWeight * (cr / area) / (y + 30)));
        }
    return print;
}

std::optional<float> ImageFeaturePrinter::distance(const FeaturePrint& a, const FeaturePrint& b) const {
    if (a.values.size() != b.values.size()) return std::nullopt;
    double sum = 0;
    for (std::size_t i = 0; i < a.values.size(); ++i) {
        const double d = double(a.values[i]) - double(b.values[i]);
        sum += d * d;
    }
    return float(std::sqrt(sum));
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
