// How the detail pane keeps up with the highlight: on the results screen over
// 100,000 generated findings, offscreen, each figure is one press of the Down
// key in the table, ending with the screen painted and the pane showing the
// next finding. A frame at 60 Hz is 16 ms; the figure should stay well below.
//
//   cmake --preset release && cmake --build --preset release --target DetailPaneBenchmark
//   build/release/Benchmarks/DetailPaneBenchmark

#include "GeneratedResult.hpp"
#include "OrvoCleanApp/Results/DetailPane.hpp"
#include "OrvoCleanApp/Results/ResultsView.hpp"
#include "OrvoCleanApp/Shell/QtMainExecutor.hpp"
#include "OrvoCore/Removal/JunkCatalog.hpp"
#include "Platform/TextServices.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTableView>

#include <cstdlib>
#include <memory>

using namespace orvo;

namespace {

// Reports the generated findings, as a scan would, with the facts a pane
// shows (dates, fingerprints, tags) on every one.
class GeneratedScanner final : public ModuleScanner {
public:
    std::string name() const override { return "Generated"; }
    void scan(ScanContext& context) const override {
        int i = 0;
        for (auto& item : bench::generatedResult().items) {
            item.created = item.modified;
            item.lastOpened = item.modified;
            item.contentHash = "4f2a9c0d1e7b3a5582c6d0f9e1a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4";
            item.reason = "Generated for the benchmark: a finding with every fact the pane can show.";
            if (++i % 3 == 0) item.tags["contents"] = "a.txt, b.txt, c.txt";
            context.add(std::move(item));
        }
    }
};

struct Fixture {
    std::shared_ptr<QtMainExecutor> main = std::make_shared<QtMainExecutor>();
    std::filesystem::path folder = std::filesystem::temp_directory_path() / "OrvoDetailPaneBenchmark";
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

std::unique_ptr<Fixture> made;

// The Down key through the table, as the user presses it, then the paint.
void BM_ArrowDown(benchmark::State& state) {
    if (!made) made = std::make_unique<Fixture>(); // the scan itself is not timed
    ResultsServices services;
    services.now = [] { return Date::now(); };
    services.home = URL("/home/user");
    auto view = std::make_unique<ResultsView>(ToolId::junk, made->session, services);
    view->resize(1180, 720);
    view->show();
    QTableView* table = view->table();
    table->setFocus();
    table->selectRow(0);
    view->repaint();
    const int rows = table->model()->rowCount();
    int moved = 0;
    for (auto _ : state) {
        if (table->currentIndex().row() >= rows - 1) {
            state.PauseTiming();
            table->selectRow(0);
            view->repaint();
            state.ResumeTiming();
        }
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QCoreApplication::sendEvent(table, &press);
        view->repaint();
        ++moved;
    }
    const auto& shown = view->detailPane()->shown();
    const QModelIndex current = table->currentIndex();
    if (!shown || !current.isValid() || current.row() == 0 ||
        shown->url.native() != view->visible()[static_cast<std::size_t>(current.row())].native())
        state.SkipWithError("the pane does not show the highlighted finding");
    state.counters["row"] = current.row();
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["moves"] = static_cast<double>(moved);
}

} // namespace

BENCHMARK(BM_ArrowDown)->Unit(benchmark::kMillisecond)->Iterations(500);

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
