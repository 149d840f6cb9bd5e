// How the results screen copes with a large result: 100,000 generated findings
// (copy groups, categories, related items) shown offscreen. Each figure ends
// with the screen painted: the first paint of a new screen, a sort by size
// from a sort by name, a search typed into an unfiltered list, and a tick.
//
//   cmake --preset release && cmake --build --preset release --target ResultsBenchmark
//   build/release/Benchmarks/ResultsBenchmark

#include "GeneratedResult.hpp"
#include "OrvoCleanApp/Results/ResultsView.hpp"
#include "OrvoCleanApp/Shell/QtMainExecutor.hpp"
#include "OrvoCore/Removal/JunkCatalog.hpp"
#include "Platform/TextServices.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTableView>

#include <cstdlib>
#include <memory>

using namespace orvo;

namespace {

// The scanner reports the generated findings, as a scan would.
class GeneratedScanner final : public ModuleScanner {
public:
    std::string name() const override { return "Generated"; }
    void scan(ScanContext& context) const override {
        for (auto& item : bench::generatedResult().items) context.add(std::move(item));
    }
};

struct Fixture {
    std::shared_ptr<QtMainExecutor> main = std::make_shared<QtMainExecutor>();
    std::filesystem::path folder = std::filesystem::temp_directory_path() / "OrvoResultsBenchmark";
    std::shared_ptr<Session> session;

    Fixture() {
        platform::setCurrentLocale("en_US");
        MainExecutor::setShared(main);
        std::filesystem::create_directories(folder);
        ExecutorEnvironment environment{[](const URL&) { return true; }, [](const URL&) { return false; },
                                        [](const std::string&) { return false; }, [](const std::string&) {}};
        RemovalSettings settings{.permanentlyDeleteRegenerableCaches = false,
                                 .catalogHome = folder,
                                 .catalog = std::make_shared<JunkCatalog>()};
        session = Session::make(std::make_shared<GeneratedScanner>(),
                                std::make_shared<ActionLog>(folder / "Logs", std::nullopt),
                                std::make_shared<ActivityGate>(), environment, settings, main);
        session->setScope({URL("/home/user")});
        session->startScan();
        while (session->isBusy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    ~Fixture() { std::filesystem::remove_all(folder); }
};

// Made on first use and gone before the application object.
std::unique_ptr<Fixture> made;
Fixture& fixture() {
    if (!made) made = std::make_unique<Fixture>();
    return *made;
}

ResultsServices services() {
    ResultsServices made;
    made.now = [] { return Date::now(); };
    return made;
}

std::unique_ptr<ResultsView> shownView() {
    auto view = std::make_unique<ResultsView>(ToolId::junk, fixture().session, services());
    view->resize(1180, 720);
    view->show();
    view->repaint();
    return view;
}

// A new screen over the result, laid out and painted once.
void BM_FirstPaint(benchmark::State& state) {
    fixture(); // the scan itself is not timed
    for (auto _ : state) {
        auto view = shownView();
        state.PauseTiming();
        view.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(fixture().session->review()->items().size());
}

void BM_SortBySize(benchmark::State& state) {
    auto view = shownView();
    for (auto _ : state) {
        state.PauseTiming();
        view->setSort(SortKey::name(), true);
        view->repaint();
        state.ResumeTiming();
        view->setSort(SortKey::size(), false);
        view->repaint();
    }
}

void BM_Search(benchmark::State& state) {
    auto view = shownView();
    std::size_t shown = 0;
    for (auto _ : state) {
        state.PauseTiming();
        view->setSearch("");
        view->repaint();
        state.ResumeTiming();
        view->setSearch("cafe");
        view->repaint();
        shown = view->tableModel()->rows().size();
    }
    state.counters["shown"] = static_cast<double>(shown);
}

// One tick box flipped on the painted screen: the table, the sidebar's count
// and the footer follow, nothing is worked out again from the items.
void BM_Tick(benchmark::State& state) {
    auto view = shownView();
    const URL url = view->visible().front();
    for (auto _ : state) {
        view->toggle({url});
        view->repaint();
    }
}

} // namespace

BENCHMARK(BM_FirstPaint)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SortBySize)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Tick)->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    made.reset();
    MainExecutor::setShared(nullptr);
    return 0;
}
