#pragma once
// What the system junk and maintenance screens reach outside themselves: the
// helper client, the main thread their background work reports to, and the
// Open With and search index rebuilds, which the application runs itself, as
// the user.

#include "OrvoCleanApp/Helper/HelperClient.hpp"
#include "OrvoCore/System/CommandRun.hpp"
#include "Platform/MainExecutor.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

struct AdminServices {
    std::shared_ptr<HelperClient> helper;
    std::shared_ptr<MainExecutor> main;
    using CommandLines = std::vector<std::vector<std::string>>;
    // The Open With rebuild's command lines, in the order they run.
    std::function<CommandLines()> openWithCommands;
    // The search index rebuild's command lines, in the order they run; absent
    // where no indexer runs for the user. Asked on a worker thread.
    std::function<std::optional<CommandLines>()> searchIndexCommands;
    // Runs one of them; called on a worker thread.
    CommandRunner runCommand;
    // Whether a command line's first word names a program that can start
    // here (the helper's tasks name theirs by absolute path, as the helper
    // runs them on this computer).
    std::function<bool(const std::string& program)> canStart;
    // The time of day, by which the helper's words of a wait are counted
    // down; absent: the system's clock.
    std::function<Date()> now;

    // `helper` (the application's one), the shared main executor, the rebuild
    // of this user's desktop-entry and MIME caches, and of the file search index
    // of the indexer that runs for this user.
    static AdminServices live(std::shared_ptr<HelperClient> helper);
};

// The desktop's "Open With" lists come from the desktop-entry cache of the
// user's applications folder (`dataHome`/applications), and from the MIME cache
// of the user's MIME folder where there is one (and the tool that builds it).
// The tools are looked for in the absolute folders of `searchPath` (PATH's
// form); the desktop-entry one, when not found, by its bare name, which never
// starts.
std::vector<std::vector<std::string>> openWithCommandLines(const std::filesystem::path& dataHome,
                                                           std::string_view searchPath,
                                                           const std::function<bool(const std::filesystem::path&)>& exists);

// The user's file search index, reset and started again: Tracker 3's
// file-system index ("tracker3 reset --filesystem", which stops the miners and
// deletes their data, then "tracker3 daemon --start") and Baloo's ("balooctl
// purge", which stops the indexer, deletes its index and starts it again), each
// where its control program is in one of the absolute folders of `searchPath`
// (PATH's form) and its indexer runs (`runs` is asked for the indexer's program
// name: "tracker-miner-fs-3", "baloo_file"). Absent when neither.
std::optional<std::vector<std::vector<std::string>>>
searchIndexCommandLines(std::string_view searchPath, const std::function<bool(std::string_view program)>& runs);

} // namespace orvo
