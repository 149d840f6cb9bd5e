/*
 * Builds a LaunchControl for tests whose callbacks run `program` through `runner` with
 * launchctl-style arguments. Each callback that loads, unloads or enables a job first checks,
 * through mayChange, that the job's file lies directly in the home's Library/LaunchAgents. The
 * home is the given one or, if none, the current user's.
 */
#include "Support/Scanners/Launchctl.hpp"

#include "OrvoCore/Text/Fixed/Startup.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/Paths.hpp"

namespace orvo::test {

namespace {

// With no home given, the current platform home is read again on each call rather than once.
URL homeFolder(const std::optional<URL>& home) { return home ? *home : platform::Paths::current().home; }

} // namespace

// An empty result means the change is allowed; otherwise it holds the refusal text.
std::optional<std::string> mayChange(const URL& file, const std::optional<URL>& home) {
    if (LaunchControl::isDirectlyIn(file, homeFolder(home) / "Library" / "LaunchAgents")) return std::nullopt;
    return std::string(S::agentOnlyYours);
}

LaunchControl launchctl(std::string program, platform::ProcessRunner runner, std::optional<URL> home) {
    // Each callback captures its own copy of this closure, so the program and runner stay alive as
    // long as any callback does.
    auto launch = [program = std::move(program), runner = std::move(runner)](std::vector<std::string> args) {
        return LaunchControl::run(args, program, runner);
    };
    LaunchControl control;
    control.isLoaded = [launch](const std::string& domain, const std::string& label) {
        return launch({"print", domain + "/" + label}).status == 0;
    };
    control.disabledLabels = [launch](const std::string& domain) {
        return LaunchControl::parseDisabled(launch({"print-disabled", domain}).out);
    };
    // Unlike bootstrap and setDisabled, a refused bootout is silently skipped, and its exit status
    // is ignored.
    control.bootout = [launch, home](const std::string& domain, const URL& file) {
        if (mayChange(file, home)) return;
        launch({"bootout", domain, file.native()});
    };
    control.bootstrap = [launch, home](const std::string& domain, const URL& file) {
        if (auto refusal = mayChange(file, home)) throw LaunchControl::Refused(refusal);
        const int32_t status = launch({"bootstrap", domain, file.native()}).status;
        // 5, 17 and 37: the job was loaded already or is being loaded.
        if (status == 0 || status == 5 || status == 17 || status == 37) return;
        throw LaunchControl::Refused(S::launchdCouldntLoad(status));
    };
    control.setDisabled = [launch, home](const std::string& domain, const URL& file, const std::string& label,
                                         bool disabled) {
        if (auto refusal = mayChange(file, home)) throw LaunchControl::Refused(refusal);
        // The target is the label joined to the domain with a slash, as in isLoaded.
        const int32_t status = launch({disabled ? "disable" : "enable", domain + "/" + label}).status;
        if (status != 0) throw LaunchControl::Refused(S::launchdRefused(status));
    };
    return control;
}

} // namespace orvo::test
