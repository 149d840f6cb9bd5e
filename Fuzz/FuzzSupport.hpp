#pragma once
// What every fuzz target shares: a private folder for the files it writes, and
// an environment that keeps the code under test inside it.

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace orvo::fuzz {

// Removes the folders of earlier runs whose process is gone: libFuzzer ends a
// run without the handlers that would have removed them.
inline void removeAbandonedSandboxes(const std::filesystem::path& temporary) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(temporary, ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("orvo-fuzz-")) continue;
        const long pid = std::strtol(name.c_str() + 10, nullptr, 10);
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            std::filesystem::remove_all(entry.path(), ec);
    }
}

// A folder of this process's own (orvo-fuzz-<pid>-XXXXXX in the temporary
// folder). HOME and the XDG folders point into it, so code that finds its places
// through them (our data folder, the Trash, the settings) never touches the real ones.
inline const std::filesystem::path& sandbox() {
    static const std::filesystem::path folder = [] {
        const std::filesystem::path temporary = std::filesystem::temp_directory_path();
        removeAbandonedSandboxes(temporary);
        std::string pattern = (temporary / ("orvo-fuzz-" + std::to_string(::getpid()) + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("no private folder");
        std::filesystem::path made = std::filesystem::canonical(pattern);
        for (const char* name : {"home", "home/.local/share", "home/.config", "home/.cache"})
            std::filesystem::create_directories(made / name);
        ::setenv("HOME", (made / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (made / "home/.local/share").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (made / "home/.config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (made / "home/.cache").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (made / "data-dirs").c_str(), 1);
        ::setenv("TMPDIR", made.c_str(), 1);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(sandbox(), ec);
        });
        return made;
    }();
    return folder;
}

// Scripts a user's line may name that can't be looked at, made once in the
// sandbox's home: ~/loop is a folder that is a link to itself (so
// ~/loop/x.sh can't be), ~/self.sh a link to itself, and ~/nnn….sh a name
// longer than a file system allows.
inline void makeUnlookableScripts() {
    static const bool made = [] {
        const std::filesystem::path home = sandbox() / "home";
        std::error_code ec;
        std::filesystem::create_directory_symlink(home / "loop", home / "loop", ec);
        std::filesystem::create_symlink(home / "self.sh", home / "self.sh", ec);
        return true;
    }();
    (void)made;
}
inline std::string tooLongScriptName() { return "~/" + std::string(300, 'n') + ".sh"; }

inline std::string_view text(const uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Writes the bytes at `relative` in the sandbox (making its folders) and returns its path.
inline std::filesystem::path writeFile(const std::filesystem::path& relative, std::string_view bytes) {
    const std::filesystem::path path = sandbox() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
    return path;
}

} // namespace orvo::fuzz
