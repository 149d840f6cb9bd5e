// The apps tool on this system's layout over a generated home: 300 apps (Flatpak
// exports, the user's desktop entries, AppImages in ~/Applications, entries of
// the system's folder) and 20,000 data folders in ~/.config, ~/.cache,
// ~/.local/share, ~/.local/state and ~/.var/app, of which some belong to the
// apps by identifier or by name, some to removed programs and the rest to no
// app; a Downloads folder holds installers. The questions to the system (running,
// installed elsewhere, package ownership) are answered at once, so this measures
// the tool's own work and the disk reads. The first run warms the page cache.
//
//   cmake --preset release && cmake --build --preset release --target AppsBenchmark
//   build/release/Benchmarks/AppsBenchmark

#include "OrvoCore/Scan/ScanContext.hpp"
#include "OrvoScanners/Apps/AppsScanner.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace orvo;
namespace fs = std::filesystem;

namespace {

constexpr int appCount = 300;
constexpr int folderCount = 20'000;

const char* const words[] = {"Spark", "Ledger", "Harbor", "Quill", "Orbit", "Canvas", "Pixel", "Relay",
                             "Summit", "Beacon", "Vertex", "Prism", "Willow", "Falcon", "Cobalt", "Aster"};

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

struct Home {
    fs::path root;
    fs::path home;
    AppsOptions options;
    AppsScanner::Desktop desktop;

    Home() {
        std::string pattern = (fs::temp_directory_path() / "orvo-apps-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        root = fs::canonical(pattern);
        home = root / "home";
        const fs::path userEntries = home / ".local/share/applications";
        const fs::path flatpak = home / ".local/share/flatpak/exports/share/applications";
        const fs::path system = root / "usr/share/applications";
        const fs::path applications = home / "Applications";
        const std::vector<fs::path> data{home / ".config", home / ".cache", home / ".local/share", home / ".local/state",
                                         home / ".var/app"};

        std::vector<std::string> ids, names;
        for (int i = 0; i < appCount; ++i) {
            const std::string name = std::string(words[i % 16]) + " " + words[(i / 16) % 16] + " " + std::to_string(i);
            std::string id;
            std::string entry = "[Desktop Entry]\nType=Application\nName=" + name + "\n";
            if (i % 3 == 0) {
                id = "org.vendor" + std::to_string(i) + ".App" + std::to_string(i);
                write(flatpak / (id + ".desktop"), entry + "Exec=/usr/bin/flatpak run " + id + "\nX-Flatpak=" + id + "\n");
            } else if (i % 3 == 1) {
                id = "tool" + std::to_string(i);
                write(system / (id + ".desktop"), entry + "Exec=" + id + " %f\n");
            } else {
                id = "image" + std::to_string(i);
                const fs::path image = applications / (name + ".AppImage");
                write(image, std::string(4096, 'x'));
                write(userEntries / (id + ".desktop"), entry + "Exec=\"" + image.native() + "\"\n");
            }
            ids.push_back(id);
            names.push_back(name);
        }
        // Each app has a folder named by its identifier; of the others a tenth
        // continue an identifier after a dot, a tenth hold an app's name, a
        // tenth are named like a removed app's identifier, a tenth are named
        // after a removed package, and the rest belong to no app.
        for (int i = 0; i < folderCount; ++i) {
            const fs::path& place = data[i % data.size()];
            const std::string n = std::to_string(i);
            std::string folder;
            if (i < appCount) {
                folder = ids[i];
            } else {
                switch (i % 10) {
                case 0: folder = ids[i % appCount] + "." + n; break;
                case 1: folder = names[i % appCount] + " data " + n; break;
                case 2: folder = "org.gone" + n + ".Thing"; break;
                case 3: folder = "gone-" + n; break;
                default: folder = "library-" + n + (i % 2 ? ".0" : "");
                }
            }
            write(place / folder / "settings", std::string(512, 's'));
        }
        for (int i = 0; i < 100; ++i) {
            const char* extensions[] = {".deb", ".rpm", ".AppImage", ".flatpakref", ".pdf"};
            write(home / "Downloads" / ("file" + std::to_string(i) + extensions[i % 5]), "bytes");
        }

        options.appRoots = {userEntries, flatpak, system, applications};
        options.home = home;
        options.launchRoots = {home / ".config/autostart", home / ".config/systemd/user"};
        desktop.userApplications = applications;
        desktop.jobFolders = options.launchRoots;
        desktop.packaged = [](const URL&) { return std::optional<AppsScanner::Desktop::Package>(AppsScanner::Desktop::Package{}); };
        desktop.removedPrograms = [] {
            std::vector<std::string> removed;
            for (int i = 3; i < folderCount; i += 10) removed.push_back("gone-" + std::to_string(i));
            return removed;
        };
    }
    ~Home() {
        std::error_code error;
        fs::remove_all(root, error);
    }
};

void appsScan(benchmark::State& state) {
    static Home generated;
    std::atomic<int64_t> asked{0};
    AppsScanner scanner(
        generated.options, [] { return AppsScanner::LastOpened(AppsScanner::noDate); },
        [](const std::string&) { return false; },
        [&asked](const std::string&) {
            ++asked;
            return false;
        },
        [](const URL&) {}, generated.desktop);
    std::size_t items = 0;
    for (auto _ : state) {
        ScanContext context(Scope({generated.home / "Downloads"}), Exclusions());
        scanner.scan(context);
        items = context.snapshot().items.size();
        benchmark::DoNotOptimize(items);
    }
    state.counters["items"] = static_cast<double>(items);
    std::size_t folders = 0;
    for (const char* place : {".config", ".cache", ".local/share", ".local/state", ".var/app"})
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(generated.home / place)) ++folders;
    state.counters["dataFolders"] = static_cast<double>(folders);
    state.counters["elsewhereAsked"] = static_cast<double>(asked.load()) / static_cast<double>(state.iterations());
}
BENCHMARK(appsScan)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
