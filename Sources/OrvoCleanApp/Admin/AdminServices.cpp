/*
 * Builds the command lines for the Open With and search index rebuilds from a PATH-style search,
 * and wires the live AdminServices. openWithCommandLines always returns the desktop-entry line
 * first, and adds the MIME line only when both the folder and its tool exist.
 * searchIndexCommandLines adds Tracker's lines, then Baloo's, for each indexer that is both found
 * and running. live() binds these to the process's PATH and running programs, adds a ten-minute
 * command runner, and stores the given helper.
 */
#include "OrvoCleanApp/Admin/AdminServices.hpp"

#include "OrvoCleanApp/Services/DesktopServices.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Processes.hpp"

#include <cstdlib>

namespace fs = std::filesystem;

namespace orvo {

std::vector<std::vector<std::string>> openWithCommandLines(const fs::path& dataHome, std::string_view searchPath,
                                                           const std::function<bool(const fs::path&)>& exists) {
    const std::string desktopDatabase = "update-desktop-database";
    std::vector<std::vector<std::string>> lines{
        {findProgram({desktopDatabase}, searchPath).value_or(desktopDatabase), (dataHome / "applications").string()}};
    const fs::path mime = dataHome / "mime";
    // `exists` is passed in; the live one treats a failed check as absent.
    if (exists(mime))
        if (auto tool = findProgram({"update-mime-database"}, searchPath)) lines.push_back({*tool, mime.string()});
    return lines;
}

std::optional<std::vector<std::vector<std::string>>>
searchIndexCommandLines(std::string_view searchPath, const std::function<bool(std::string_view program)>& runs) {
    std::vector<std::vector<std::string>> lines;
    // Both conditions are needed: a tracker3 on the path adds nothing unless its miner is running.
    // The reset line comes before the start line, so the daemon starts on the cleared index.
    if (auto tracker = findProgram({"tracker3"}, searchPath); tracker && runs("tracker-miner-fs-3")) {
        lines.push_back({*tracker, "reset", "--filesystem"});
        lines.push_back({*tracker, "daemon", "--start"});
    }
    // Either control program name counts, paired with the one indexer name "baloo_file".
    if (auto baloo = findProgram({"balooctl", "balooctl6"}, searchPath); baloo && runs("baloo_file"))
        lines.push_back({*baloo, "purge"});
    // Returning nullopt rather than an empty list lets callers tell "no indexer here" apart from a
    // list of commands.
    if (lines.empty()) return std::nullopt;
    return lines;
}

AdminServices AdminServices::live(std::shared_ptr<HelperClient> helper) {
    AdminServices services;
    services.helper = std::move(helper);
    services.main = MainExecutor::shared();
    services.openWithCommands = [] {
        // PATH is read on each call, not once in live(). When PATH is unset, the search is empty,
        // so no tool is found and only the bare-name desktop line remains.
        const char* path = std::getenv("PATH");
        return openWithCommandLines(platform::Paths::current().dataHome, path ? path : "", [](const fs::path& folder) {
            std::error_code ec;
            return fs::exists(folder, ec);
        });
    };
    services.searchIndexCommands = [] {
        const char* path = std::getenv("PATH");
        return searchIndexCommandLines(path ? path : "", [](std::string_view program) {
            // Only the last path component of each running executable is compared with the
            // indexer's name.
            for (const auto& executable : platform::runningExecutables())
                if (executable.filename() == program) return true;
            return false;
        });
    };
    // A rebuild the user runs (Open With, the search index) is stopped with its
    // process group after ten minutes, as the helper stops its own: a tool that
    // never ends can't hold the page, or quitting, for good.
    services.runCommand = [](const std::vector<std::string>& commandLine) {
        return orvo::runCommand(commandLine, platform::ProcessRunner::live(), std::chrono::seconds(600));
    };
    services.canStart = [](const std::string& program) { return isProgram(program); };
    // `now` is left empty, which means the system's clock is used.
    return services;
}

} // namespace orvo
