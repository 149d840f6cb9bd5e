// The ignore-list pane with a large list, offscreen: importing a file of 30,000
// rules through the pane (its thread, the list shown again, the result) into
// an empty list, and one keystroke in its search over those rules with the
// list drawn after it. Targets: the import under 1 s, a keystroke under 50 ms.
//
//   cmake --preset release && cmake --build --preset release --target IgnoreListBenchmark
//   build/release/Benchmarks/IgnoreListBenchmark

#include "QuietAppState.hpp"

#include "OrvoCleanApp/Services/BackgroundWork.hpp"
#include "OrvoCleanApp/Settings/IgnoreListSettings.hpp"
#include "OrvoCleanApp/Shell/QtMainExecutor.hpp"
#include "OrvoCleanApp/State/AppStateObject.hpp"
#include "Platform/TextServices.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace orvo;
namespace fs = std::filesystem;

namespace {

constexpr int ruleCount = 30'000;

// A fresh folder of our own, never a fixed name in the shared temporary folder.
fs::path privateFolder() {
    std::string pattern = (fs::temp_directory_path() / "orvo-ignore-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern;
}

struct Fixture {
    std::shared_ptr<QtMainExecutor> main = std::make_shared<QtMainExecutor>();
    fs::path folder = privateFolder();
    fs::path exported = folder / "rules.json";
    std::shared_ptr<ActionLog> log;
    std::shared_ptr<BackgroundWork> work = std::make_shared<BackgroundWork>(main);
    int lists = 0;

    Fixture() {
        platform::setCurrentLocale("en_US");
        MainExecutor::setShared(main);
        // Rules of two kinds and every tool, as a list grown over years holds them.
        IgnoreList source(folder / "source.json");
        std::vector<IgnoreEntry> rules;
        const auto tools = ToolRegistry::tools();
        for (int i = 0; i < ruleCount; ++i) {
            const auto kind = i % 3 == 0 ? IgnoreEntry::Kind::exactPath : IgnoreEntry::Kind::folder;
            std::optional<std::string> module;
            if (i % 4 != 0) module = std::string(tools[static_cast<std::size_t>(i) % tools.size()].key);
            rules.push_back(IgnoreEntry::make(kind,
                                              "/home/user/Projects/client-" + std::to_string(i % 211) + "/module-" +
                                                  std::to_string(i) + "/build",
                                              module, "settings"));
        }
        source.add(rules);
        source.exportTo(exported);
        log = std::make_shared<ActionLog>(folder / "Logs", std::nullopt);
    }
    ~Fixture() {
        work.reset();
        fs::remove_all(folder);
    }
};

Fixture& fixture() {
    static Fixture made;
    return made;
}

// The pane over an empty list of its own, shown at the size it has in the settings window.
struct Pane {
    std::shared_ptr<IgnoreList> list;
    std::shared_ptr<AppState> state;
    std::unique_ptr<AppStateObject> stateObject;
    std::unique_ptr<IgnoreListSettings> pane;

    explicit Pane(Fixture& f) {
        list = std::make_shared<IgnoreList>(f.folder / ("list-" + std::to_string(f.lists++) + ".json"));
        state = bench::quietState(f.log, f.folder, f.main, list);
        stateObject = std::make_unique<AppStateObject>(state);
        SettingsServices services;
        services.chooseImport = [&f](QWidget*) -> std::optional<URL> { return f.exported; };
        services.work = f.work;
        pane = std::make_unique<IgnoreListSettings>(*stateObject, services);
        pane->resize(570, 520);
        pane->show();
        QApplication::processEvents();
    }
};

void paint(QWidget& widget) {
    QImage picture(widget.size(), QImage::Format_ARGB32_Premultiplied);
    widget.render(&picture);
    benchmark::DoNotOptimize(picture.constBits());
}

void BM_Import30000Rules(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        auto made = std::make_unique<Pane>(f);
        IgnoreListSettings& pane = *made->pane;
        state.ResumeTiming();
        pane.importFile();
        while (pane.importing()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        paint(pane);
        state.PauseTiming();
        if (static_cast<int>(pane.entries().size()) != ruleCount) state.SkipWithError("not every rule was imported");
        if (pane.message()) pane.message()->close();
        made.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["rules"] = ruleCount;
}

// The list's own part of the import, without the pane: read, check, add, save.
void BM_ImportIntoTheListAlone(benchmark::State& state) {
    auto& f = fixture();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        IgnoreList list(f.folder / ("alone-" + std::to_string(round++) + ".json"));
        state.ResumeTiming();
        benchmark::DoNotOptimize(list.importEntries(f.exported).added);
    }
    state.counters["rules"] = ruleCount;
}

void BM_SearchKeystroke(benchmark::State& state) {
    auto& f = fixture();
    auto made = std::make_unique<Pane>(f);
    made->list->importEntries(f.exported);
    IgnoreListSettings& pane = *made->pane;
    pane.hide();
    pane.show(); // shown again, it lists what the file holds now
    QApplication::processEvents();
    auto* search = pane.findChild<QLineEdit*>(QStringLiteral("ignoreSearch"));
    // Typing "client-12" and taking it back, one character at a time.
    const QString word = QStringLiteral("client-12");
    int at = 0;
    bool typing = true;
    double shown = 0;
    for (auto _ : state) {
        at += typing ? 1 : -1;
        if (at == word.size()) typing = false;
        if (at == 0) typing = true;
        search->setText(word.left(at));
        paint(pane);
        shown += pane.rows()->rowCount();
    }
    if (static_cast<int>(pane.entries().size()) != ruleCount) state.SkipWithError("the rules were not listed");
    state.counters["rules"] = ruleCount;
    state.counters["rowsShown"] = shown / static_cast<double>(state.iterations());
}

} // namespace

BENCHMARK(BM_Import30000Rules)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ImportIntoTheListAlone)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    fixture(); // the rules are written before anything is timed
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    MainExecutor::setShared(nullptr);
    return 0;
}
