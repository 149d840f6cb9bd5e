/*
 * Simulates launchd with loaded and disabled job sets kept in a JSON file, and serves them through
 * login, isLoaded and the LaunchControl hooks. Every operation goes through cycle: it takes the
 * lock, reads the file, runs a change on a copy of the state, and writes the file atomically only
 * when the sets differ. A missing, unreadable or malformed file reads as an empty launchd. Jobs
 * are keyed domain + "/" + label everywhere. The control lambdas hold the shared state, so they
 * keep the file and the lock usable after the SimulatedLaunchd itself is gone.
 */
#include "Support/Scanners/SimulatedLaunchd.hpp"

#include "Platform/AtomicFile.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/Json.hpp"
#include "Platform/PlistReader.hpp"

#include <filesystem>

namespace fs = std::filesystem;

namespace orvo {

namespace {

// The simulated state is a few labels; a file far larger is none of ours.
constexpr std::size_t stateLimit = 16 * 1024 * 1024;

// Both keys must hold arrays. A non-string element makes get throw, and the catch then discards
// the whole file rather than part of it.
std::optional<SimulatedLaunchd::State> decode(const std::string& text) {
    try {
        const auto json = json::Json::parse(text);
        if (!json.is_object() || !json.contains("loaded") || !json.contains("disabled")) return std::nullopt;
        if (!json.at("loaded").is_array() || !json.at("disabled").is_array()) return std::nullopt;
        SimulatedLaunchd::State state;
        for (const auto& element : json.at("loaded")) state.loaded.insert(element.get<std::string>());
        for (const auto& element : json.at("disabled")) state.disabled.insert(element.get<std::string>());
        return state;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Any read failure, or text that decode rejects, gives an empty state. A fresh file therefore
// starts with nothing loaded or disabled.
SimulatedLaunchd::State readState(const URL& file) {
    int error = 0;
    auto text = platform::readRegularFile(file, true, error, stateLimit);
    if (!text) return {};
    return decode(*text).value_or(SimulatedLaunchd::State{});
}

// The trailing slash stops domain "gui/501" from matching jobs of "gui/5012". With label "a.b",
// the key is "gui/501/a.b".
std::string prefixOf(const std::string& domain) { return domain + "/"; }

} // namespace

SimulatedLaunchd::SimulatedLaunchd(URL file) : shared_(std::make_shared<Shared>()) { shared_->file = std::move(file); }

template <class Result>
Result SimulatedLaunchd::cycle(Shared& shared, const std::function<Result(State&)>& change) {
    // The lock orders cycles only among copies that share this Shared. A second instance on the
    // same file has a lock of its own.
    std::lock_guard guard(shared.lock);
    const State before = readState(shared.file);
    State state = before;
    Result result = change(state);
    // Queries leave the file untouched. If change throws, the exception leaves before this point,
    // so nothing is written.
    if (!(state == before)) {
        try {
            json::Json json = json::Json::object();
            json["loaded"] = state.loaded;
            json["disabled"] = state.disabled;
            platform::writeFileAtomically(shared.file, json::toText(json));
        } catch (const std::exception&) {
            // The previous file stays; a simulation does not report its own trouble.
        }
    }
    return result;
}

std::optional<std::string> SimulatedLaunchd::label(const URL& file) {
    // Returns nothing when the file does not read as a property list or has no "Label" text.
    auto dictionary = platform::PlistReader::read(file);
    return dictionary ? dictionary->text("Label") : std::nullopt;
}

void SimulatedLaunchd::login(const URL& folder, const std::string& domain) const {
    std::vector<URL> entries;
    std::error_code error;
    // The folder is listed outside the lock. A listing error empties the list, so login then only
    // unloads the domain.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    if (error) entries.clear();
    cycle<bool>(*shared_, [&](State& state) {
        const std::string prefix = prefixOf(domain);
        // Dropping the domain's jobs first unloads job files removed since the last login.
        std::erase_if(state.loaded, [&](const std::string& job) { return job.starts_with(prefix); });
        for (const auto& entry : entries) {
            if (entry.extension() != ".plist") continue;
            auto jobLabel = label(entry);
            if (!jobLabel) continue;
            const std::string job = prefix + *jobLabel;
            // A disabled job stays out, even though its file is present.
            if (!state.disabled.contains(job)) state.loaded.insert(job);
        }
        return true;
    });
}

bool SimulatedLaunchd::isLoaded(const std::string& label, const std::string& domain) const {
    return cycle<bool>(*shared_, [&](State& state) { return state.loaded.contains(prefixOf(domain) + label); });
}

LaunchControl SimulatedLaunchd::control() const {
    std::shared_ptr<Shared> shared = shared_;
    LaunchControl control;
    control.isLoaded = [shared](const std::string& domain, const std::string& label) {
        return cycle<bool>(*shared, [&](State& state) { return state.loaded.contains(prefixOf(domain) + label); });
    };
    control.disabledLabels = [shared](const std::string& domain) {
        return cycle<std::set<std::string>>(*shared, [&](State& state) {
            std::set<std::string> labels;
            const std::string prefix = prefixOf(domain);
            for (const auto& job : state.disabled)
                if (job.starts_with(prefix)) labels.insert(job.substr(prefix.size()));
            return labels;
        });
    };
    control.bootout = [shared](const std::string& domain, const URL& file) {
        auto jobLabel = label(file);
        // Booting out a file without a label does nothing and reports nothing.
        if (!jobLabel) return;
        cycle<bool>(*shared, [&](State& state) { return state.loaded.erase(prefixOf(domain) + *jobLabel) > 0; });
    };
    control.bootstrap = [shared](const std::string& domain, const URL& file) {
        auto jobLabel = label(file);
        // Both refusals are thrown before anything is written. The second one leaves cycle without
        // a write.
        if (!jobLabel) throw LaunchControl::Refused("no label");
        cycle<bool>(*shared, [&](State& state) {
            const std::string job = prefixOf(domain) + *jobLabel;
            if (state.disabled.contains(job)) throw LaunchControl::Refused("it is disabled");
            // Bootstrapping a job that is already loaded changes nothing, so the file is not
            // rewritten.
            return state.loaded.insert(job).second;
        });
    };
    // The file argument is ignored; the label given keys the job.
    control.setDisabled = [shared](const std::string& domain, const URL&, const std::string& label, bool disabled) {
        cycle<bool>(*shared, [&](State& state) {
            const std::string job = prefixOf(domain) + label;
            return disabled ? state.disabled.insert(job).second : state.disabled.erase(job) > 0;
        });
    };
    return control;
}

} // namespace orvo
