// The overview page over an action log of 1,000,000 lines, offscreen: the time
// from making the page to its first paint, which must not wait for the log, and
// the time until the log's figures are drawn in by the worker.
//
//   cmake --preset release && cmake --build --preset release --target OverviewScreenBenchmark
//   build/release/Benchmarks/OverviewScreenBenchmark

#include "OrvoCleanApp/Overview/OverviewView.hpp"
#include "OrvoCleanApp/Services/BackgroundWork.hpp"
#include "OrvoCleanApp/Shell/Announcer.hpp"
#include "OrvoCleanApp/Shell/QtMainExecutor.hpp"
#include "OrvoCleanApp/State/AppStateObject.hpp"
#include "OrvoCleanApp/State/ToolRegistry.hpp"
#include "OrvoCore/Removal/JunkCatalog.hpp"
#include "Platform/TextServices.hpp"
#include "ScreenBenchmark.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QThreadPool>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace orvo;

namespace {

constexpr int entryCount = 1'000'000;

// Finds nothing and only carries a name; each tool's session below gets one named with the tool's
// title, the same string the generated log entries carry as their module.
class NamedScanner final : public ModuleScanner {
public:
    explicit NamedScanner(std::string name) : name_(std::move(name)) {}
    std::string name() const override { return name_; }
    void scan(ScanContext&) const override {}

private:
    std::string name_;
};

// Made once through fixture(), in a private folder, so every round of BM_FirstPaint shares one
// state, one log file and one set of tools.
struct Fixture {
    std::shared_ptr<QtMainExecutor> main = std::make_shared<QtMainExecutor>();
    std::filesystem::path folder = bench::privateFolder("orvo-overview-bench");
    std::shared_ptr<AppState> state;
    std::unique_ptr<AppStateObject> stateObject;
    bench::QuietAnnouncer announcer;
    ScreenFactory screens;

    Fixture() {
        platform::setCurrentLocale("en_US");
        // The shared main executor is set before the state and sessions are made, and is cleared
        // again in main only after the benchmarks have run.
        MainExecutor::setShared(main);
        std::filesystem::create_directories(folder / "home");
        auto log = std::make_shared<ActionLog>(folder / "Logs", std::nullopt);
        {
            // Entries of the last 60 days, every tool's, a put-back in ten.
            std::ofstream out(log->file, std::ios::binary);
            // The entries start 60 days back at 5 s apart, so the last (i = 999,999) lands
            // 4,999,995 s later, about 184,000 s (roughly two days) before now.
            const Date start = Date::now().addingSeconds(-60 * 86400.0);
            const auto tools = ToolRegistry::tools();
            UUID action = UUID::random();
            for (int i = 0; i < entryCount; ++i) {
                // A new action every 200 entries, and i / 200 picks the tool, so each action
                // belongs to one tool and the tools take turns: entries 0 to 199 go to the first
                // tool, 200 to 399 to the second.
                if (i % 200 == 0) action = UUID::random();
                const auto& tool = tools[static_cast<std::size_t>(i / 200) % tools.size()];
                // The put-back test comes first, so i = 49 is a put-back although 49 % 7 == 0,
                // while i = 63 (63 % 10 == 3) is skipped as in use.
                const Outcome outcome = i % 10 == 9 ? Outcome::putBack
                                      : i % 7 == 0  ? Outcome::skippedInUse
                                                    : Outcome::movedToTrash;
                LogEntry entry(action, start.addingSeconds(i * 5.0), std::string(tool.title), Destination::trash,
                               "/home/user/Folder " + std::to_string(i % 997) + "/file " + std::to_string(i / 2),
                               4096 + i, std::nullopt, outcome, std::nullopt, std::nullopt);
                // The stream's scope ends after this loop, so the file is flushed and closed
                // before the state is made over the log.
                out << encodeLogLine(entry) << '\n';
            }
        }
        // Defaults are kept in memory, and the photos library, menu bar and reminders are the
        // benchmark's quiet ones.
        AppState::Dependencies made;
        made.defaults = platform::UserDefaults::inMemory();
        made.log = log;
        made.home = folder / "home";
        made.photosLibrary = std::make_shared<bench::NoPhotos>();
        made.menuBar = std::make_shared<bench::QuietMenuBar>();
        made.reminders = std::make_shared<bench::QuietReminders>();
        made.mainExecutor = main;
        state = AppState::make(made);
        auto gate = std::make_shared<ActivityGate>();
        ExecutorEnvironment environment{[](const URL&) { return true; }, [](const URL&) { return false; },
                                        [](const std::string&) { return false; }, [](const std::string&) {}};
        std::vector<AppState::Tool> tools;
        for (const auto& row : ToolRegistry::tools()) {
            // Each tool's settings get a catalog of their own, homed in the fixture's folder.
            RemovalSettings settings{.permanentlyDeleteRegenerableCaches = false,
                                     .catalogHome = folder,
                                     .catalog = std::make_shared<JunkCatalog>()};
            tools.push_back({std::string(row.key), std::string(row.title), std::string(row.note), std::string(row.symbol),
                             Session::make(std::make_shared<NamedScanner>(std::string(row.title)), log, gate,
                                           environment, settings, main)});
        }
        state->installTools(std::move(tools));
        stateObject = std::make_unique<AppStateObject>(state);
    }
    // The global pool is drained before the folder goes, so no task still running reads the log
    // while it is removed.
    ~Fixture() {
        QThreadPool::globalInstance()->waitForDone();
        std::filesystem::remove_all(folder);
    }
};

Fixture& fixture() {
    static Fixture made;
    return made;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Made, shown and painted once: the page's first frame. Then, untimed, the wait
// until the worker has drawn the log's figures in.
void BM_FirstPaint(benchmark::State& state) {
    auto& f = fixture();
    ScreenContext context{*f.stateObject, f.announcer, f.screens};
    double filledIn = 0;
    auto work = std::make_shared<BackgroundWork>();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The timed part is only this: making the page, sizing it, showing it and grabbing one
        // frame.
        OverviewView view(context, OverviewServices::live(work));
        view.resize(1100, 900);
        view.show();
        benchmark::DoNotOptimize(view.grab());
        state.PauseTiming();
        // Figures already filled in here would mean making the page waited for the log; otherwise
        // events are run, 20 ms at a time, until the worker has drawn them in.
        if (view.stats().handled != 0) state.SkipWithError("the log was read before the first paint");
        while (view.stats().handled == 0) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        // Counted from the same start as the first paint, so figures_ms includes the timed part as
        // well as the wait.
        filledIn += millisecondsSince(start);
        // The pool and the event queue are emptied before the view is destroyed, so no work left
        // from this round reaches the next one.
        QThreadPool::globalInstance()->waitForDone();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    // The mean over rounds, in milliseconds.
    state.counters["figures_ms"] = benchmark::Counter(filledIn / static_cast<double>(state.iterations()));
}

} // namespace

BENCHMARK(BM_FirstPaint)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
    // The page is drawn off screen unless a platform is asked for.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    fixture(); // the log is written before anything is timed
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    MainExecutor::setShared(nullptr);
    return 0;
}
