#pragma once
// A feature printer whose prints are positions on a line, looked up by the image
// handed out, so that which photos are alike is the test's choice: two images are
// as far apart as their positions. An image with no position has no print.

#include "Platform/FeaturePrint.hpp"

#include <cmath>
#include <map>
#include <optional>

namespace orvo::test {

class LinePrinter final : public platform::FeaturePrinter {
public:
    std::map<const platform::Bitmap*, float> at;

    std::optional<platform::FeaturePrint> print(const platform::Bitmap& image) const override {
        auto found = at.find(&image);
        if (found == at.end()) return std::nullopt;
        return platform::FeaturePrint{{found->second}};
    }
    std::optional<float> distance(const platform::FeaturePrint& a, const platform::FeaturePrint& b) const override {
        return std::abs(a.values[0] - b.values[0]);
    }
    bool isMetric() const override { return true; }
};

} // namespace orvo::test
