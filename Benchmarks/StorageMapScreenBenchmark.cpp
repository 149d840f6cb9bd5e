// The storage map screen over a map of a million entries, offscreen: entering
// a folder of 100,000 children with the list and the treemap painted, a
// repaint of the treemap at 1440 × 900, sorting that folder by name, and the
// memory the screen adds over the tree, per entry of the map.
//
//   cmake --preset release && cmake --build --preset release --target StorageMapScreenBenchmark
//   build/release/Benchmarks/StorageMapScreenBenchmark DIR
//
// DIR is made on the first run (about 400 MB): "wide" holds 100,000 files of
// one byte, "rest" 900 folders of 1,000 empty files each.

#include "OrvoCleanApp/Shell/QtMainExecutor.hpp"
#include "OrvoCleanApp/StorageMap/StorageListModel.hpp"
#include "OrvoCleanApp/StorageMap/StorageMapView.hpp"
#include "OrvoCleanApp/StorageMap/TreemapView.hpp"
#include "OrvoCore/Removal/JunkCatalog.hpp"
#include "OrvoScanners/StorageMap/StorageMapScanner.hpp"
#include "Platform/TextServices.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QTableView>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

using namespace orvo;
namespace fs = std::filesystem;

namespace {

std::string treePath;

void makeTree(const fs::path& root) {
    const fs::path done = root / ".made";
    if (fs::exists(done)) return;
    std::fprintf(stderr, "making the tree in %s...\n", root.c_str());
    auto touch = [](const fs::path& file, bool oneByte) {
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return;
        if (oneByte) (void)!::write(fd, "x", 1);
        ::close(fd);
    };
    fs::create_directories(root / "wide");
    for (int i = 0; i < 100'000; ++i) touch(root / "wide" / ("file" + std::to_string(i)), true);
    for (int d = 0; d < 900; ++d) {
        const fs::path folder = root / "rest" / ("folder" + std::to_string(d));
        fs::create_directories(folder);
        for (int i = 0; i < 1000; ++i) touch(folder / ("item" + std::to_string(i)), false);
    }
    std::ofstream(done) << "made\n";
}

long residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// A fresh folder of our own for the action log, never a fixed name in the shared temporary folder.
fs::path privateFolder() {
    std::string pattern = (fs::temp_directory_path() / "orvo-map-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern;
}

struct Fixture {
    std::shared_ptr<QtMainExecutor> main = std::make_shared<QtMainExecutor>();
    fs::path folder = privateFolder();
    std::shared_ptr<Session> session;
    std::shared_ptr<StorageTree> tree;
    std::unique_ptr<StorageMapView> view;
    long screenBytes = 0;

    Fixture() {
        platform::setCurrentLocale("en_US");
        MainExecutor::setShared(main);
        makeTree(treePath);
        ExecutorEnvironment environment{[](const URL&) { return true; }, [](const URL&) { return false; },
                                        [](const std::string&) { return false; }, [](const std::string&) {}};
        RemovalSettings settings{.permanentlyDeleteRegenerableCaches = false,
                                 .catalogHome = folder,
                                 .catalog = std::make_shared<JunkCatalog>()};
        auto scanner = std::make_shared<StorageMapScanner>(StorageProtection("/nonexistent-home", {}, {}));
        session = Session::make(scanner, std::make_shared<ActionLog>(folder / "Logs", std::nullopt),
                                std::make_shared<ActivityGate>(), environment, settings, main);
        session->setScope({URL(treePath)});
        session->startScan();
        while (session->isBusy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        tree = std::dynamic_pointer_cast<StorageTree>(session->result()->payload);
        const long before = residentBytes();
        view = std::make_unique<StorageMapView>(session, tree, StorageMapServices{});
        view->resize(1440, 900);
        view->show();
        QCoreApplication::processEvents();
        view->open(*wide());
        paint();
        screenBytes = residentBytes() - before;
        view->goBack();
        paint();
    }
    ~Fixture() { fs::remove_all(folder); }

    StorageNode* wide() const { return tree->node((fs::path(treePath) / "wide").string()); }
    // The whole screen painted into a picture: an offscreen window that was
    // never exposed would skip a repaint().
    void paint() const {
        QImage picture(view->size(), QImage::Format_ARGB32_Premultiplied);
        view->render(&picture);
        benchmark::DoNotOptimize(picture.constBits());
    }
};

// Made on first use and gone before the application object.
std::unique_ptr<Fixture> made;
Fixture& fixture() {
    if (!made) made = std::make_unique<Fixture>();
    return *made;
}

void BM_EnterWideFolder(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        f.view->open(*f.wide());
        f.paint();
        state.PauseTiming();
        f.view->goBack();
        f.paint();
        state.ResumeTiming();
    }
    state.counters["children"] = static_cast<double>(f.wide()->children().size());
}

void BM_TreemapRepaint(benchmark::State& state) {
    auto& f = fixture();
    f.view->open(*f.wide());
    // A treemap of the same children at the size of a large window.
    TreemapView treemap;
    treemap.resize(1440, 900);
    treemap.setNodes(f.view->visibleChildren());
    QImage picture(treemap.size(), QImage::Format_ARGB32_Premultiplied);
    treemap.render(&picture);
    for (auto _ : state) {
        treemap.render(&picture);
        benchmark::DoNotOptimize(picture.constBits());
    }
    state.counters["tiles"] = static_cast<double>(treemap.tiles().size());
    f.view->goBack();
}

void BM_SortWideFolderByName(benchmark::State& state) {
    auto& f = fixture();
    f.view->open(*f.wide());
    for (auto _ : state) {
        f.view->setSortKey(SortKey::name());
        f.paint();
        state.PauseTiming();
        f.view->setSortKey(SortKey::size());
        state.ResumeTiming();
    }
    f.view->goBack();
}

void BM_ScreenMemory(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.screenBytes);
    const double entries = static_cast<double>(f.tree->root().count()) + 1;
    state.counters["entries"] = entries;
    state.counters["screenBytes"] = static_cast<double>(f.screenBytes);
    state.counters["bytesPerEntry"] = static_cast<double>(f.screenBytes) / entries;
}

} // namespace

BENCHMARK(BM_EnterWideFolder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreemapRepaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortWideFolderByName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreenMemory)->Iterations(1);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR [--benchmark_... flags]\n", argv[0]);
        return 2;
    }
    fs::create_directories(argv[1]);
    treePath = fs::canonical(argv[1]).string();
    benchmark::RunSpecifiedBenchmarks();
    made.reset();
    benchmark::Shutdown();
    return 0;
}
