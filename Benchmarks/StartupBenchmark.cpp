// Start-up time of OrvoClean: from starting the process to its main window's
// first drawing, on the offscreen platform, over a temporary home. Prints the
// median of several runs (after one warm-up run that fills the caches).
//
//   build/release/Benchmarks/StartupBenchmark [RUNS] [PROGRAM]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One run: milliseconds until the program says "shown", or a negative number.
double oneRun(const std::string& program, const fs::path& home) {
    // The child's standard output goes into the write end; the parent reads the other.
    int out[2];
    if (pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The child closes its copy of the read end so only the parent holds it.
    posix_spawn_file_actions_addclose(&actions, out[0]);

    // The child gets only these variables plus PATH, LANG and LC_ALL when set, so its settings,
    // data and caches live under the temporary home rather than the user's.
    std::vector<std::string> variables{"QT_QPA_PLATFORM=offscreen",
                                       "HOME=" + home.string(),
                                       "XDG_DATA_HOME=" + (home / "data").string(),
                                       "XDG_CONFIG_HOME=" + (home / "config").string(),
                                       "XDG_CACHE_HOME=" + (home / "cache").string(),
                                       "XDG_RUNTIME_DIR=" + (home / "runtime").string()};
    for (const char* kept : {"PATH", "LANG", "LC_ALL"})
        if (const char* value = std::getenv(kept)) variables.push_back(std::string(kept) + "=" + value);
    std::vector<char*> environment;
    // These pointers point into the strings of variables, which must outlive the spawn call.
    for (auto& variable : variables) environment.push_back(variable.data());
    environment.push_back(nullptr);
    std::string option = "--quit-after-shown=0";
    std::vector<char*> arguments{const_cast<char*>(program.c_str()), option.data(), nullptr};

    // The clock starts before the spawn, so process creation counts in the time.
    auto start = Clock::now();
    pid_t child = 0;
    // posix_spawn returns an error number instead of setting errno, and does not search PATH, so
    // program must be a path.
    int failed = posix_spawn(&child, program.c_str(), &actions, nullptr, arguments.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its write end, or read would never see end of file if the child exited
    // without saying shown.
    close(out[1]);
    if (failed != 0) {
        close(out[0]);
        return -1;
    }
    std::string said;
    char buffer[64];
    double elapsed = -1;
    // Output is accumulated and the whole text searched, since the marker may be split across
    // reads; reading stops at its first appearance.
    for (;;) {
        ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got <= 0) break;
        said.append(buffer, static_cast<size_t>(got));
        if (said.find("shown\n") != std::string::npos) {
            elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
    }
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // Even a run that said shown is counted as failed unless the child exits normally with status
    // 0.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return elapsed;
}

} // namespace

int main(int argc, char** argv) {
    // Defaults to 15 runs; a non-numeric or non-positive count becomes 1.
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    std::string program = argc > 2 ? argv[2] : ORVO_PROGRAM;

    std::string pattern = (fs::temp_directory_path() / "orvo-startup-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    fs::path home = pattern;
    fs::create_directories(home / "runtime");
    // The runtime folder is made owner-only, mode 0700.
    fs::permissions(home / "runtime", fs::perms::owner_all);

    std::vector<double> times;
    // The warm-up time is discarded, but its failure still stops the benchmark.
    bool ok = oneRun(program, home) >= 0; // warm-up
    // The first failed run ends the loop, and no figures are printed at all.
    for (int i = 0; ok && i < runs; ++i) {
        double elapsed = oneRun(program, home);
        if (elapsed < 0) ok = false;
        else times.push_back(elapsed);
    }
    fs::remove_all(home);
    if (!ok) {
        std::fprintf(stderr, "StartupBenchmark: %s did not start and quit cleanly\n", program.c_str());
        return 1;
    }
    std::sort(times.begin(), times.end());
    // With an odd count the middle value, with an even count the mean of the two middle ones; 15
    // runs give times[7], 4 give (times[1] + times[2]) / 2. times is never empty here because runs
    // is at least 1.
    double median = times.size() % 2 ? times[times.size() / 2]
                                     : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
    std::printf("start to first shown window: median %.1f ms, min %.1f ms, max %.1f ms over %zu runs\n", median,
                times.front(), times.back(), times.size());
    return 0;
}
