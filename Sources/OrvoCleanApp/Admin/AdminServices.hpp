#pragma once
// What the system junk and maintenance screens reach outside themselves: the
// helper client, the main thread their background work reports to, and the
// Open With rebuild, which the application runs itself, as the user.

#include "OrvoCleanApp/Helper/HelperClient.hpp"
#include "OrvoCleanApp/Shell/ScreenFactory.hpp"
#include "OrvoCore/Helper/HelperService.hpp"
#include "Platform/MainExecutor.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvo {

struct AdminServices {
    std::shared_ptr<HelperClient> helper;
    std::shared_ptr<MainExecutor> main;
    // The Open With rebuild's command lines, in the order they run.
    std::function<std::vector<std::vector<std::string>>()> openWithCommands;
    // Runs one of them; called on a worker thread.
    HelperService::Runner runCommand;

    // `helper` (the application's one), the shared main executor, and the
    // rebuild of this user's desktop-entry and MIME caches.
    static AdminServices live(std::shared_ptr<HelperClient> helper);
};

// The desktop's "Open With" lists come from the desktop-entry cache of the
// user's applications folder (`dataHome`/applications), and from the MIME cache
// of the user's MIME folder where there is one (and the tool that builds it).
std::vector<std::vector<std::string>> openWithCommandLines(const std::filesystem::path& dataHome,
                                                           const std::function<bool(const std::filesystem::path&)>& exists);

// Registers the system junk and maintenance screens; `services` is asked each
// time one is made.
void registerAdminScreens(ScreenFactory& screens, std::function<AdminServices()> services);

} // namespace orvo
