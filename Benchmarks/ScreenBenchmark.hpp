#pragma once
// What the benchmarks of one screen share: an application state over quiet
// stand-ins in a private folder of its own, a watch on the main thread that
// notes how long it was kept from its event loop, and main().

#include "OrvoCleanApp/Services/AppServices.hpp"
#include "OrvoCleanApp/Shell/Announcer.hpp"
#include "OrvoCleanApp/Shell/QtMainExecutor.hpp"
#include "OrvoCleanApp/Shell/ScreenFactory.hpp"
#include "OrvoCleanApp/State/AppStateObject.hpp"
#include "Platform/TextServices.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace orvo::bench {

struct QuietMenuBar final : MenuBarControl {
    void refresh() override {}
    void restartTimer() override {}
    void watchTrash() override {}
    void applyWatches() override {}
    void stop() override {}
};

struct QuietReminders final : ReminderService {
    void requestPermission(std::function<void(bool)> answer) override { answer(false); }
    void apply(ReminderInterval, std::optional<Date>, Done done) override {
        if (done) done();
    }
};

struct QuietAnnouncer final : Announcer {
    void announce(const std::string&) override {}
};

// A library that never grants access, for screens that only need the state.
struct NoPhotos final : PhotosLibraryAccess {
    PhotosAccess requestAccess() override { return PhotosAccess::denied; }
    std::vector<std::string> albums() override { return {}; }
    std::vector<LibraryAsset> assets(const std::optional<std::string>&) override { return {}; }
    LibraryImage analysisImage(const std::string&) override { return nullptr; }
    void delete_(const std::vector<std::string>&) override {}
};

// A fresh folder of our own, never a fixed name in the shared temporary folder.
inline std::filesystem::path privateFolder(const std::string& name) {
    std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern;
}

// The application state a screen is made over, on the Qt main executor: an
// in-memory settings store, an action log and a home in a private folder,
// removed at the end. `adjust` fills in what the screen needs beyond that.
struct ScreenSandbox {
    std::shared_ptr<QtMainExecutor> main = std::make_shared<QtMainExecutor>();
    std::filesystem::path folder;
    std::shared_ptr<AppState> state;
    std::unique_ptr<AppStateObject> stateObject;
    QuietAnnouncer announcer;
    ScreenFactory screens;

    explicit ScreenSandbox(const std::string& name,
                           const std::function<void(AppState::Dependencies&)>& adjust = {})
        : folder(privateFolder(name)) {
        platform::setCurrentLocale("en_US");
        MainExecutor::setShared(main);
        std::filesystem::create_directories(folder / "home");
        AppState::Dependencies made;
        made.defaults = platform::UserDefaults::inMemory();
        made.log = std::make_shared<ActionLog>(folder / "Logs", std::nullopt);
        made.home = folder / "home";
        made.menuBar = std::make_shared<QuietMenuBar>();
        made.reminders = std::make_shared<QuietReminders>();
        made.photosLibrary = std::make_shared<NoPhotos>();
        made.mainExecutor = main;
        if (adjust) adjust(made);
        state = AppState::make(made);
        stateObject = std::make_unique<AppStateObject>(state);
    }
    ~ScreenSandbox() {
        stateObject.reset();
        state.reset();
        MainExecutor::setShared(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    ScreenSandbox(const ScreenSandbox&) = delete;
    ScreenSandbox& operator=(const ScreenSandbox&) = delete;

    ScreenContext context() { return ScreenContext{*stateObject, announcer, screens}; }
};

// How long the main thread is kept from its event loop while it watches: each
// report a worker posts through executor() is timed as it runs, and a precise
// 1 ms timer notes the longest wait between two of its turns (a report, and
// the layout and painting it causes, hold the loop alike).
class MainThreadWatch {
public:
    explicit MainThreadWatch(std::shared_ptr<MainExecutor> main)
        : executor_(std::make_shared<Timed>(std::move(main), longestReport_)) {
        beat_.setTimerType(Qt::PreciseTimer);
        beat_.setInterval(1);
        QObject::connect(&beat_, &QTimer::timeout, [this] {
            const double now = static_cast<double>(clock_.nsecsElapsed()) / 1e6;
            longestGap_ = std::max(longestGap_, now - last_);
            last_ = now;
        });
    }

    // Where the screen's workers post their reports.
    std::shared_ptr<MainExecutor> executor() const { return executor_; }

    void start() {
        clock_.start();
        last_ = 0;
        beat_.start();
    }
    void stop() { beat_.stop(); }
    // Runs the event loop until `done`; false when a minute passed first.
    static bool runUntil(const std::function<bool()>& done) {
        QElapsedTimer waited;
        waited.start();
        while (!done()) {
            if (waited.elapsed() > 60'000) return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        return true;
    }

    // In milliseconds, the longest since the watch was made.
    double longestGap() const { return longestGap_; }
    double longestReport() const { return *longestReport_; }

private:
    class Timed final : public MainExecutor {
    public:
        Timed(std::shared_ptr<MainExecutor> inner, std::shared_ptr<double> longest)
            : inner_(std::move(inner)), longest_(std::move(longest)) {}
        void post(std::function<void()> work) override { inner_->post(timed(std::move(work))); }
        void postAfter(double seconds, std::function<void()> work) override {
            inner_->postAfter(seconds, timed(std::move(work)));
        }
        double monotonicNow() const override { return inner_->monotonicNow(); }

    private:
        std::function<void()> timed(std::function<void()> work) const {
            return [work = std::move(work), longest = longest_] {
                const auto start = std::chrono::steady_clock::now();
                work();
                const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
                *longest = std::max(*longest, took.count());
            };
        }
        std::shared_ptr<MainExecutor> inner_;
        std::shared_ptr<double> longest_;
    };

    std::shared_ptr<double> longestReport_ = std::make_shared<double>(0);
    std::shared_ptr<MainExecutor> executor_;
    QElapsedTimer clock_;
    QTimer beat_;
    double last_ = 0, longestGap_ = 0;
};

// The main() of a screen's benchmark: the application object, then the
// registered benchmarks. Pages are drawn off screen unless a platform is asked for.
inline int runOffscreen(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace orvo::bench
