// The photos library page scanning a library of 5,000 photos in 2,500 pairs,
// offscreen: from pressing Scan until the sets are shown. The images have no
// pixels and a printer places each on a line, so what is timed is the scan's
// bookkeeping and the page; the counters say how long the main thread was held
// at most, by one report (longest_report_ms) and between two turns of its
// event loop, layout and painting included (longest_gap_ms).
//
//   cmake --preset release && cmake --build --preset release --target PhotosLibraryScreenBenchmark
//   build/release/Benchmarks/PhotosLibraryScreenBenchmark

#include "OrvoCleanApp/PhotosLibrary/PhotosLibraryView.hpp"
#include "OrvoCleanApp/Services/BackgroundWork.hpp"
#include "ScreenBenchmark.hpp"
#include "Support/LinePrinter.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPushButton>

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace orvo;
using test::LinePrinter;

namespace {

constexpr int photoCount = 5000;

// Every photo one of a pair, allowed, in no album.
class PairedLibrary final : public PhotosLibraryAccess {
public:
    explicit PairedLibrary(LinePrinter& printer) {
        for (int k = 0; k < photoCount; ++k) {
            const std::string id = "IMG_" + std::to_string(10000 + k);
            assets_.push_back(LibraryAsset{.id = id, .name = id + ".JPG", .width = 4032, .height = 3024});
            auto image = std::make_shared<platform::Bitmap>();
            printer.at[image.get()] = float(k / 2) * 10.0f + float(k % 2) * 0.1f;
            images_[id] = std::move(image);
        }
    }
    PhotosAccess requestAccess() override { return PhotosAccess::allowed; }
    std::vector<std::string> albums() override { return {}; }
    std::vector<LibraryAsset> assets(const std::optional<std::string>&) override { return assets_; }
    LibraryImage analysisImage(const std::string& id) override {
        auto found = images_.find(id);
        return found == images_.end() ? nullptr : found->second;
    }
    void delete_(const std::vector<std::string>&) override {}

private:
    std::vector<LibraryAsset> assets_;
    std::map<std::string, LibraryImage> images_;
};

void BM_FiveThousandPhotosScanned(benchmark::State& state) {
    auto printer = std::make_shared<LinePrinter>();
    auto library = std::make_shared<PairedLibrary>(*printer);
    bench::ScreenSandbox sandbox{"orvo-photos-bench",
                                 [&](AppState::Dependencies& made) { made.photosLibrary = library; }};
    bench::MainThreadWatch watch{sandbox.main};
    auto work = std::make_shared<BackgroundWork>(watch.executor());
    std::size_t sets = 0;
    for (auto _ : state) {
        state.PauseTiming();
        PhotosLibraryServices services;
        services.main = watch.executor();
        services.work = work;
        services.places.placeOf = [](SystemPane) { return std::optional<DesktopPlace>(); };
        services.places.open = [](const DesktopPlace&) {};
        services.openLog = [] {};
        services.printer = printer;
        auto view = std::make_unique<PhotosLibraryView>(sandbox.context(), services);
        view->resize(900, 680);
        view->show();
        // The page draws its controls anew as the access answer comes in: find the button each time.
        auto scan = [&] { return view->findChild<QPushButton*>(QStringLiteral("photosScan")); };
        if (!bench::MainThreadWatch::runUntil([&] { return scan() && scan()->isEnabled(); })) {
            state.SkipWithError("the page offers no scan");
            break;
        }
        state.ResumeTiming();

        watch.start();
        scan()->click();
        const bool ended =
            bench::MainThreadWatch::runUntil([&] { return view->phase() == PhotosLibraryView::Phase::results; });
        QCoreApplication::processEvents(); // the first cards' paint
        watch.stop();

        state.PauseTiming();
        if (!ended) {
            state.SkipWithError("the scan did not end");
            break;
        }
        sets = view->result() ? view->result()->sets.size() : 0;
        view.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    if (sets != photoCount / 2) state.SkipWithError("the pairs were not found");
    state.counters["longest_report_ms"] = watch.longestReport();
    state.counters["longest_gap_ms"] = watch.longestGap();
    work.reset(); // the workers end before the library goes
}

} // namespace

BENCHMARK(BM_FiveThousandPhotosScanned)->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char** argv) { return orvo::bench::runOffscreen(argc, argv); }
