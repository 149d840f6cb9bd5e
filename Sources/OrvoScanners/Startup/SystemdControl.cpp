// The launch operations over the freedesktop session: systemd units through
// systemctl, XDG autostart entries through their files.

#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoCore/Text/Fixed/Startup.hpp"
#include "OrvoCore/Text/S.hpp"
#include "OrvoScanners/Startup/LaunchControl.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/DesktopEntry.hpp"
#include "Platform/FileFacts.hpp"
#include "Platform/FileIO.hpp"

#include <algorithm>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace orvo {

namespace {

using platform::DesktopEntry;

// The group every key below is read from and written to.
constexpr std::string_view main = DesktopEntry::mainGroup;

// An autostart entry that keeps its program from starting at login.
bool isDisabledEntry(const DesktopEntry& entry) {
    // Either key alone turns the entry off; a key that is absent compares equal to neither true
    // nor false, so an entry with neither key counts as on.
    return entry.boolean(main, "Hidden") == true || entry.boolean(main, "X-GNOME-Autostart-enabled") == false;
}

// Everything the launch operations need, built once in LaunchControl::systemd and shared read-only
// by all of its closures.
struct Session {
    LinuxStartupPlaces places;
    std::string systemctl;
    platform::ProcessRunner runner;
    platform::FileOwnership ownership;

    LaunchControl::RunResult run(const std::string& domain, std::vector<std::string> args) const {
        // Only the user manager's units get "--user", put before the command; the system units
        // domain runs systemctl with the arguments as given.
        if (domain == LaunchControl::userUnitsDomain) args.insert(args.begin(), "--user");
        return LaunchControl::run(args, systemctl, runner);
    }

    static bool isUnitDomain(const std::string& domain) {
        return domain == LaunchControl::userUnitsDomain || domain == LaunchControl::systemUnitsDomain;
    }

    // The user's own unit: directly in one of the user's own unit folders, and the user's file.
    bool isOwnUnit(const URL& file) const {
        // Both must hold: the file lies directly in one of the user's own unit folders, not below
        // it, and the current user owns the file.
        return std::any_of(places.ownUnits.begin(), places.ownUnits.end(),
                           [&](const URL& folder) { return LaunchControl::isDirectlyIn(file, folder); }) &&
               ownership.isOwnedByCurrentUser(file);
    }
    bool isOwnEntry(const URL& file) const {
        return LaunchControl::isDirectlyIn(file, places.userAutostart) && ownership.isOwnedByCurrentUser(file);
    }

    std::vector<URL> autostartFolders() const {
        // The user's folder comes first, then the shared ones in their given order; countingEntry
        // relies on this order to let the user's entry win.
        std::vector<URL> folders{places.userAutostart};
        folders.insert(folders.end(), places.sharedAutostart.begin(), places.sharedAutostart.end());
        return folders;
    }

    // The entry the session starts for a file name: the first folder that has one
    // decides, the user's before the shared ones; absent when none has, or when
    // the one that decides cannot be read.
    std::optional<DesktopEntry> countingEntry(const std::string& name) const {
        // A name that is empty or contains '/' could point outside the autostart folders, so it
        // finds no entry.
        if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
        for (const auto& folder : autostartFolders()) {
            const URL file = folder / name;
            // A missing file, or a link leading nowhere, passes the decision on to the next
            // folder.
            if (!platform::existsFollowingLinks(file.native())) continue;
            auto entry = DesktopEntry::read(file);
            // The first existing file decides even when it cannot be read, so a broken user entry
            // still hides a shared one of the same name.
            if (!entry || !entry->hasGroup(main)) return std::nullopt;
            return entry;
        }
        return std::nullopt;
    }

    bool isLoaded(const std::string& domain, const std::string& label) const {
        // The exit status of "is-active" alone answers: zero means the unit is active.
        if (isUnitDomain(domain)) return run(domain, {"is-active", "--", label}).status == 0;
        // Any domain other than the two unit domains and autostart is never loaded.
        if (domain != LaunchControl::autostartDomain) return false;
        auto entry = countingEntry(label);
        return entry && !isDisabledEntry(*entry);
    }

    std::set<std::string> disabledLabels(const std::string& domain) const {
        if (isUnitDomain(domain))
            return LaunchControl::parseUnitFiles(
                run(domain, {"list-unit-files", "--type=service", "--no-legend", "--no-pager", "--full"}).out);
        std::set<std::string> labels;
        if (domain != LaunchControl::autostartDomain) return labels;
        // Names are gathered from every folder into one set, so a name found in several folders is
        // judged once, by its deciding entry.
        std::set<std::string> names;
        for (const auto& folder : autostartFolders()) {
            std::error_code error;
            // A folder that is missing or fails to list simply adds no names.
            for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
                if (it->path().extension() == ".desktop") names.insert(it->path().filename().native());
        }
        for (const auto& name : names)
            if (auto entry = countingEntry(name); entry && isDisabledEntry(*entry)) labels.insert(name);
        return labels;
    }

    std::map<std::string, LaunchControl::JobState> jobStates(const std::string& domain,
                                                            const std::vector<std::string>& labels) const {
        std::map<std::string, LaunchControl::JobState> states;
        // With no labels there is nothing to ask, and no process is started.
        if (labels.empty()) return states;
        if (isUnitDomain(domain)) {
            // One question for the whole folder: a call per unit costs a process
            // and a round trip to the manager each, seconds for a full folder.
            std::vector<std::string> args{"show", "--property=Id,ActiveState,UnitFileState", "--no-pager", "--"};
            args.insert(args.end(), labels.begin(), labels.end());
            const auto answer = run(domain, std::move(args));
            // A failed query leaves the map empty, so every label in this folder reads as not
            // loaded.
            if (answer.status != 0) return states;
            return LaunchControl::parseUnitStates(answer.out, labels);
        }
        if (domain != LaunchControl::autostartDomain) return states;
        for (const auto& label : labels) {
            auto entry = countingEntry(label);
            if (!entry) continue;
            const bool off = isDisabledEntry(*entry);
            // The pair is {loaded, disabled}: a deciding entry that is on counts as loaded. A
            // label with no deciding entry is left out and so reads as not loaded.
            states[label] = {!off, off};
        }
        return states;
    }

    void bootout(const std::string& domain, const URL& file) const {
        // An autostart entry's program is not ours to stop; the session started it.
        if (domain != LaunchControl::userUnitsDomain || !isOwnUnit(file)) return;
        // The unit is named by its file name, e.g. "sync.service".
        run(domain, {"stop", "--", file.filename().native()});
    }

    void bootstrap(const std::string& domain, const URL& file) const {
        if (domain == LaunchControl::autostartDomain) {
            // Starting an autostart entry only checks that it is the user's own; no process is
            // run.
            if (!isOwnEntry(file)) throw LaunchControl::Refused(std::string(S::agentOnlyYours));
            return; // the session starts it at the next login
        }
        if (domain != LaunchControl::userUnitsDomain || !isOwnUnit(file))
            throw LaunchControl::Refused(std::string(S::agentOnlyYours));
        const int32_t status = run(domain, {"start", "--", file.filename().native()}).status;
        // A nonzero exit status from "start" is reported as a refusal that carries that status.
        if (status != 0) throw LaunchControl::Refused(S::launchdCouldntLoad(status));
    }

    void setDisabled(const std::string& domain, const URL& file, const std::string& label, bool disabled) const {
        // Autostart entries are switched by editing the file; the label is not used for them.
        if (domain == LaunchControl::autostartDomain) return setEntryDisabled(file, disabled);
        if (domain != LaunchControl::userUnitsDomain || !isOwnUnit(file))
            throw LaunchControl::Refused(std::string(S::agentOnlyYours));
        const int32_t status = run(domain, {disabled ? "disable" : "enable", "--", label}).status;
        if (status != 0) throw LaunchControl::Refused(S::launchdRefused(status));
    }

    // The XDG way: the user's entry of the same name decides, so Hidden goes
    // there. A shared entry is first copied into the user's folder whole, so that
    // turning it on again later leaves a working entry, not an empty override.
    void setEntryDisabled(const URL& file, bool disabled) const {
        // Whether the file lies directly in one of the shared autostart folders.
        const bool shared = std::any_of(places.sharedAutostart.begin(), places.sharedAutostart.end(),
                                        [&](const URL& folder) { return LaunchControl::isDirectlyIn(file, folder); });
        // The name becomes a path in the user's folder: only an entry's own name will do.
        if ((!shared && !LaunchControl::isDirectlyIn(file, places.userAutostart)) || file.extension() != ".desktop")
            throw LaunchControl::Refused(std::string(S::agentOnlyYours));
        // The user's entry of the same name; for an entry already in the user's folder this is the
        // file itself.
        const URL target = places.userAutostart / file.filename();
        struct stat st {};
        // lstat does not follow a link, so a directory at the target is seen as such and refused
        // below.
        const bool targetExists = ::lstat(target.c_str(), &st) == 0;
        if (targetExists && (!ownership.isOwnedByCurrentUser(target) || S_ISDIR(st.st_mode)))
            throw LaunchControl::Refused(std::string(S::agentOnlyYours));
        // An entry in the user's folder that no longer exists gives nothing to copy.
        if (!targetExists && !shared) throw LaunchControl::Refused(std::string(S::agentHasNoLabel));

        // An existing user entry is edited in place so its own keys are kept; otherwise the shared
        // entry is copied whole.
        const URL source = targetExists ? target : file;
        auto entry = DesktopEntry::read(source);
        if (!entry || !entry->hasGroup(main)) throw LaunchControl::Refused(std::string(S::agentHasNoLabel));
        // For example, disabling an entry that already has Hidden=true returns here, and the
        // file's time and mode stay as they are.
        if (isDisabledEntry(*entry) == disabled) return; // already so: nothing is written
        entry->set(main, "Hidden", disabled ? "true" : "false");
        // Turning on must also clear X-GNOME-Autostart-enabled=false, or Hidden=false alone would
        // leave the entry off.
        if (!disabled && entry->boolean(main, "X-GNOME-Autostart-enabled") == false)
            entry->set(main, "X-GNOME-Autostart-enabled", "true");
        try {
            platform::createFolders(places.userAutostart);
            // A regular file that already exists keeps its permission bits, e.g. 0600 stays 0600;
            // a new file, or anything else at the target, gets 0644.
            const mode_t mode = targetExists && S_ISREG(st.st_mode) ? (st.st_mode & 0777) : 0644;
            platform::writeFileAtomically(target, entry->text(), mode);
        } catch (const UserError& failure) {
            // Failures to create the folder or to write the file reach the caller as a refusal
            // with the same message.
            throw LaunchControl::Refused(std::string(failure.what()));
        }
    }
};

} // namespace

// Each line is split on spaces and tabs; the first word is the unit and the second its file state.
// For example, "foo.service  masked  enabled" adds "foo.service", while a line with fewer than two
// words is skipped.
std::set<std::string> LaunchControl::parseUnitFiles(std::string_view output) {
    std::set<std::string> units;
    std::size_t start = 0;
    while (start < output.size()) {
        // When no newline follows, find returns npos and the line runs to the end of the output.
        std::size_t end = std::min(output.find('\n', start), output.size());
        std::string_view line = output.substr(start, end - start);
        start = end + 1;
        std::vector<std::string_view> words;
        for (std::size_t at = 0; at < line.size();) {
            while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
            std::size_t wordEnd = at;
            while (wordEnd < line.size() && line[wordEnd] != ' ' && line[wordEnd] != '\t') ++wordEnd;
            if (wordEnd > at) words.push_back(line.substr(at, wordEnd - at));
            at = wordEnd;
        }
        if (words.size() < 2) continue;
        if (words[1] == "disabled" || words[1] == "masked" || words[1] == "masked-runtime") units.emplace(words[0]);
    }
    return units;
}

std::map<std::string, LaunchControl::JobState> LaunchControl::parseUnitStates(std::string_view output,
                                                                              const std::vector<std::string>& labels) {
    struct Block {
        std::string id;
        JobState state;
    };
    std::vector<Block> blocks;
    bool open = false;
    std::size_t start = 0;
    // "<=" lets a final line without a newline be read; reaching the end always ends on an empty
    // line and breaks there.
    while (start <= output.size()) {
        const std::size_t end = std::min(output.find('\n', start), output.size());
        const std::string_view line = output.substr(start, end - start);
        start = end + 1;
        // A blank line closes the current block, because each unit's properties are printed as one
        // block.
        if (line.empty()) {
            open = false;
            if (end == output.size()) break;
            continue;
        }
        // The first non-empty line after a blank line, or at the start, opens a new block.
        if (!open) {
            blocks.emplace_back();
            open = true;
        }
        const std::size_t equals = line.find('=');
        // A line without '=' stays in the open block but sets nothing.
        if (equals == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, equals), value = line.substr(equals + 1);
        Block& block = blocks.back();
        if (key == "Id")
            block.id = value;
        else if (key == "ActiveState")
            block.state.loaded = value == "active" || value == "reloading";
        else if (key == "UnitFileState")
            block.state.disabled = value == "disabled" || value == "masked" || value == "masked-runtime";
    }
    std::map<std::string, JobState> states;
    // When the counts match, blocks are paired with labels by position, even where a block's Id
    // differs from the label asked. Otherwise a block counts only when its Id is one of the
    // labels, and any unmatched label is missing from the map.
    if (blocks.size() == labels.size()) {
        for (std::size_t i = 0; i < labels.size(); ++i) states[labels[i]] = blocks[i].state;
        return states;
    }
    const std::set<std::string> asked(labels.begin(), labels.end());
    for (const auto& block : blocks)
        if (asked.contains(block.id)) states[block.id] = block.state;
    return states;
}

LaunchControl LaunchControl::systemd(LinuxStartupPlaces places, std::string systemctl, platform::ProcessRunner runner,
                                     const platform::FileOwnership& ownership) {
    // The session is held through a shared pointer captured by every closure, so it lives as long
    // as any copy of the returned control.
    auto session =
        std::make_shared<const Session>(Session{std::move(places), std::move(systemctl), std::move(runner), ownership});
    LaunchControl control;
    control.isLoaded = [session](const std::string& domain, const std::string& label) {
        return session->isLoaded(domain, label);
    };
    control.disabledLabels = [session](const std::string& domain) { return session->disabledLabels(domain); };
    control.jobStates = [session](const std::string& domain, const std::vector<std::string>& labels) {
        return session->jobStates(domain, labels);
    };
    control.bootout = [session](const std::string& domain, const URL& file) { session->bootout(domain, file); };
    control.bootstrap = [session](const std::string& domain, const URL& file) { session->bootstrap(domain, file); };
    control.setDisabled = [session](const std::string& domain, const URL& file, const std::string& label,
                                    bool disabled) { session->setDisabled(domain, file, label, disabled); };
    return control;
}

} // namespace orvo
