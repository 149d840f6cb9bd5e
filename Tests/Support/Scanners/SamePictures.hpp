#pragma once
// Pictures that the similar-photos tool takes for one picture: every print
// the same, every image the same size and thumbnail.

#include "OrvoScanners/Photos/SimilarPhotosScanner.hpp"

#include <memory>
#include <vector>

namespace orvo::test {

// Every picture is the same picture.
class OnePicture final : public platform::FeaturePrinter {
public:
    std::optional<platform::FeaturePrint> print(const platform::Bitmap&) const override {
        return platform::FeaturePrint{{0.0f}};
    }
    std::optional<float> distance(const platform::FeaturePrint&, const platform::FeaturePrint&) const override {
        return 0.0f;
    }
    bool isMetric() const override { return true; }
};

inline ImageFiles sameSizedImages() {
    auto bitmap = std::make_shared<platform::Bitmap>(platform::Bitmap{4, 4, std::vector<uint8_t>(64, 128)});
    return ImageFiles{.pixelSize = [](const URL&) -> std::optional<platform::ImagePixelSize> {
                          return platform::ImagePixelSize{1000, 800};
                      },
                      .thumbnail = [bitmap](const URL&, int64_t) -> std::shared_ptr<const platform::Bitmap> {
                          return bitmap;
                      }};
}

} // namespace orvo::test
