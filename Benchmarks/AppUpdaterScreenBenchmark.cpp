// The app updates page over 300 apps, offscreen: from making the page until
// the listing is shown, and from asking for a check until its result is shown.
// The listing and the check run on workers and answer at once here, so what
// is timed is the page's own work; the counters say how long the main thread
// was held at most, by one report (longest_report_ms) and between two turns
// of its event loop, layout and painting included (longest_gap_ms).
//
//   cmake --preset release && cmake --build --preset release --target AppUpdaterScreenBenchmark
//   build/release/Benchmarks/AppUpdaterScreenBenchmark

#include "OrvoCleanApp/Services/BackgroundWork.hpp"
#include "OrvoCleanApp/SelfUpdate/SelfUpdateManager.hpp"
#include "OrvoCleanApp/Updates/AppUpdaterView.hpp"
#include "Platform/Errors.hpp"
#include "ScreenBenchmark.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <memory>
#include <string>
#include <vector>

using namespace orvo;

namespace {

constexpr int appCount = 300;

std::vector<InstalledApp> manyApps() {
    std::vector<InstalledApp> apps;
    for (int i = 0; i < appCount; ++i) {
        InstalledApp app;
        app.name = "App" + std::to_string(1000 + i);
        app.url = "/usr/share/applications/" + app.name + ".desktop";
        app.bundleID = "org.example." + app.name;
        app.version = "2." + std::to_string(i);
        app.feed = "https://" + app.name + ".example/appcast.xml";
        apps.push_back(std::move(app));
    }
    return apps;
}

// The application's own updater with nothing to fetch and nothing it may run.
std::shared_ptr<SelfUpdateManager> quietUpdater(std::shared_ptr<MainExecutor> main) {
    SelfUpdateManager::Environment e;
    e.feedURL = [] { return std::optional<std::string>(); };
    e.fetch = [](const std::string&) -> std::string { throw UserError("nothing is fetched here"); };
    e.bundleVersion = [] { return std::optional<std::string>("1.0"); };
    e.runningBundle = [] { return URL("/nowhere/OrvoClean.app"); };
    e.temporaryDirectory = [] { return URL("/nowhere/tmp"); };
    e.downloadsFolder = [] { return std::optional<URL>(); };
    e.placement.isWritable = [](const URL&) { return false; };
    e.placement.isOnReadOnlyMount = [](const URL&) { return true; };
    e.placement.isInstalledByPackageManager = [](const URL&) { return false; };
    e.run.run = [](const std::vector<std::string>&, const platform::ProcessOptions&) -> platform::ProcessResult {
        throw UserError("nothing runs here");
    };
    e.openURL = [](const std::string&) {};
    e.openFile = [](const URL&) {};
    e.terminate = [] {};
    e.launchSwap = [](int, const URL&, const URL&, const URL&) {};
    e.processID = [] { return 1; };
    return SelfUpdateManager::make(std::move(e), std::move(main));
}

struct Page {
    bench::ScreenSandbox sandbox{"orvo-updates-bench", [](AppState::Dependencies& made) {
                                     made.selfUpdater = quietUpdater(made.mainExecutor);
                                 }};
    const std::vector<InstalledApp> apps = manyApps();
    UpdateCheckResult result;
    bench::MainThreadWatch watch{sandbox.main};
    std::shared_ptr<BackgroundWork> work = std::make_shared<BackgroundWork>(watch.executor());

    Page() {
        result.updates = {AppUpdate{apps[3], "3.0", "https://App1003.example/", std::nullopt, UpdateSource::feed}};
        result.upToDate.assign(apps.begin() + 4, apps.end());
    }

    std::unique_ptr<AppUpdaterView> make() {
        UpdaterServices services{
            .installed = [this] { return apps; },
            .check = [this](const std::vector<InstalledApp>&) { return result; },
            .openWebPage = [](const std::string&) {},
            .places = DesktopPlaces{.placeOf = [](SystemPane) { return std::optional<DesktopPlace>(); },
                                    .open = [](const DesktopPlace&) {}},
            .work = work,
        };
        auto view = std::make_unique<AppUpdaterView>(sandbox.context(), services);
        view->resize(900, 800);
        view->show();
        return view;
    }
};

void reportWatch(benchmark::State& state, const bench::MainThreadWatch& watch) {
    state.counters["longest_report_ms"] = watch.longestReport();
    state.counters["longest_gap_ms"] = watch.longestGap();
}

void BM_ThreeHundredAppsListed(benchmark::State& state) {
    Page page;
    for (auto _ : state) {
        page.watch.start();
        auto view = page.make();
        if (!bench::MainThreadWatch::runUntil([&] { return !view->loadingApps(); })) {
            state.SkipWithError("the apps were not listed");
            break;
        }
        QCoreApplication::processEvents(); // the list's first paint
        page.watch.stop();
        if (view->apps().size() != appCount) state.SkipWithError("the apps were not listed");
        state.PauseTiming();
        view.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    reportWatch(state, page.watch);
}

void BM_CheckOfThreeHundredShown(benchmark::State& state) {
    Page page;
    auto view = page.make();
    if (!bench::MainThreadWatch::runUntil([&] { return !view->loadingApps(); })) state.SkipWithError("no apps");
    for (auto _ : state) {
        page.watch.start();
        view->check();
        if (!bench::MainThreadWatch::runUntil([&] { return !view->checking(); })) {
            state.SkipWithError("the check did not end");
            break;
        }
        QCoreApplication::processEvents(); // the result's first paint
        page.watch.stop();
    }
    if (!view->result() || view->result()->upToDate.size() != appCount - 4) state.SkipWithError("no result shown");
    reportWatch(state, page.watch);
}

} // namespace

BENCHMARK(BM_ThreeHundredAppsListed)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_CheckOfThreeHundredShown)->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char** argv) { return orvo::bench::runOffscreen(argc, argv); }
