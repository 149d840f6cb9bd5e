/*
 * Answers the update check's questions by running dpkg-query, apt-cache and flatpak and parsing
 * their text output: which package installed each desktop entry, which version of it is installed,
 * and which newer version is offered. owners maps entries to packages, checking Flatpak
 * deployments first and asking dpkg-query for the rest in one call. installedVersions and offers
 * then split those packages by kind and run at most one command per kind. Every name handed on as
 * an argument is checked first, so none can read as an option. Debian version checking and
 * comparison are done here, following dpkg's rules.
 */
#include "OrvoScanners/Apps/PackageUpdates.hpp"

#include "OrvoCore/Text/Fixed/SelfUpdate.hpp"
#include "Platform/Collation.hpp"
#include "Platform/Flatpak.hpp"

#include <algorithm>
#include <set>

namespace fs = std::filesystem;

namespace orvo {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// dpkg's weight of one character of a non-digit run: "~" sorts before the end of
// the text, letters before everything else.
int order(char c) {
    // The end of the text weighs 0, the same as a digit, so "~" at -1 sorts before the end. For
    // example, "1.0~rc1" against "1.0" meets '~' against the end, and the first sorts lower.
    if (isDigit(c)) return 0;
    if (isLetter(c)) return c;
    if (c == '~') return -1;
    if (c) return static_cast<unsigned char>(c) + 256;
    return 0;
}

// Alternates a non-digit run, compared character by character by weight, with a digit run,
// compared as a number. For example, "1.10" against "1.9" ties on "1" and ".", then the run "10"
// outlasts "9", so the result is 1.
int compareParts(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    auto at = [](std::string_view s, std::size_t k) { return k < s.size() ? s[k] : '\0'; };
    while (i < a.size() || j < b.size()) {
        // Runs while either side is still in non-digits; a side that has run out reads as '\0'.
        while ((i < a.size() && !isDigit(a[i])) || (j < b.size() && !isDigit(b[j]))) {
            const int ac = order(at(a, i)), bc = order(at(b, j));
            if (ac != bc) return ac - bc;
            ++i;
            ++j;
        }
        while (at(a, i) == '0') ++i;
        while (at(b, j) == '0') ++j;
        // The first differing digit decides only when both runs turn out to be the same length.
        int firstDifference = 0;
        while (isDigit(at(a, i)) && isDigit(at(b, j))) {
            if (!firstDifference) firstDifference = at(a, i) - at(b, j);
            ++i;
            ++j;
        }
        // A run that is still going is the longer, so it is the larger number.
        if (isDigit(at(a, i))) return 1;
        if (isDigit(at(b, j))) return -1;
        if (firstDifference) return firstDifference;
    }
    return 0;
}

struct DebianVersion {
    std::string_view epoch, upstream, revision;
};

// The epoch is the text before the first colon and the revision the text after the last dash, so
// the upstream part may keep dashes. For example, "1:2.3-4-5" gives "1", "2.3-4" and "5". Missing
// parts stay empty.
DebianVersion split(std::string_view version) {
    DebianVersion parts;
    if (auto colon = version.find(':'); colon != std::string_view::npos) {
        parts.epoch = version.substr(0, colon);
        version.remove_prefix(colon + 1);
    }
    if (auto dash = version.rfind('-'); dash != std::string_view::npos) {
        parts.revision = version.substr(dash + 1);
        version = version.substr(0, dash);
    }
    parts.upstream = version;
    return parts;
}

// Compares digit strings without converting them, so long epochs cannot overflow. For example,
// "010" against "9" leaves "10", which is longer, giving 1. An empty epoch equals "0".
int compareEpochs(std::string_view a, std::string_view b) {
    while (!a.empty() && a.front() == '0') a.remove_prefix(1);
    while (!b.empty() && b.front() == '0') b.remove_prefix(1);
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

// A name dpkg or apt may be handed as one argument: a Debian package name with
// an optional architecture, nothing that could read as an option.
bool isPackageName(std::string_view name) {
    // The first character must be a digit or a lowercase letter, so the name never starts with
    // "-".
    if (name.empty() || !(isDigit(name[0]) || (name[0] >= 'a' && name[0] <= 'z'))) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return isDigit(c) || (c >= 'a' && c <= 'z') || c == '+' || c == '-' || c == '.' || c == ':';
    });
}

// A Flatpak app id as flatpak takes one: letters, digits, "_", "-" and ".".
bool isAppID(std::string_view id) {
    // A leading "-" could read as an option.
    if (id.empty() || id.front() == '-' || id.front() == '.') return false;
    return std::all_of(id.begin(), id.end(),
                       [](char c) { return isDigit(c) || isLetter(c) || c == '_' || c == '-' || c == '.'; });
}

// A final newline adds no empty line, while an empty line in the middle is kept: "a\n\nb" gives
// "a", "", "b".
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> found;
    while (!text.empty()) {
        // find's npos is clamped to the text's end.
        std::size_t end = std::min(text.find('\n'), text.size());
        found.push_back(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return found;
}

// The columns of one line of flatpak's listing: separated by tabs when it writes
// to no terminal.
std::vector<std::string> columns(std::string_view line) {
    // Each column is trimmed. A line without tabs gives a single column, and an empty line gives
    // one empty column.
    std::vector<std::string> found;
    for (;;) {
        std::size_t tab = line.find('\t');
        found.emplace_back(platform::trimmingWhitespace(line.substr(0, tab)));
        if (tab == std::string_view::npos) break;
        line.remove_prefix(tab + 1);
    }
    return found;
}

// dpkg-query reads each argument of --search as a pattern; a path is matched as
// itself once its pattern characters are escaped.
std::string searchPattern(const std::string& path) {
    std::string pattern;
    for (char c : path) {
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// Why a tool gave no usable answer: the last line of its error output, else the
// update check's failed fetch.
std::string failureOf(const platform::ProcessResult& result) {
    // Takes the last non-blank line of the error output.
    std::string_view reason;
    for (std::string_view line : lines(result.errorOutput)) {
        std::string_view trimmed = platform::trimmingWhitespace(line);
        if (!trimmed.empty()) reason = trimmed;
    }
    return reason.empty() ? std::string(S::updateUnreachable) : std::string(reason);
}

bool succeeded(const platform::ProcessResult& result) { return result.started && result.exitStatus == 0; }

} // namespace

bool isDebianVersion(std::string_view version) {
    if (version.empty()) return false;
    const DebianVersion parts = split(version);
    // An epoch is required to be all digits only when a colon is present, so ":1.0" fails.
    if (version.find(':') != std::string_view::npos &&
        (parts.epoch.empty() || !std::all_of(parts.epoch.begin(), parts.epoch.end(), isDigit)))
        return false;
    // The upstream part must start with a digit. It may hold "-" and ":" because split leaves
    // later dashes and colons in it.
    if (parts.upstream.empty() || !isDigit(parts.upstream.front())) return false;
    auto allowed = [](char c) {
        return isDigit(c) || isLetter(c) || c == '.' || c == '+' || c == '~' || c == '-' || c == ':';
    };
    if (!std::all_of(parts.upstream.begin(), parts.upstream.end(), allowed)) return false;
    return std::all_of(parts.revision.begin(), parts.revision.end(),
                       [](char c) { return isDigit(c) || isLetter(c) || c == '.' || c == '+' || c == '~'; });
}

// Compares the epoch, then the upstream part, then the revision; a missing revision compares as
// empty.
int compareDebianVersions(std::string_view a, std::string_view b) {
    const DebianVersion x = split(a), y = split(b);
    if (int c = compareEpochs(x.epoch, y.epoch)) return c;
    if (int c = compareParts(x.upstream, y.upstream)) return c;
    return compareParts(x.revision, y.revision);
}

PackageManager PackageManager::live() {
    PackageManager manager;
    manager.runner = platform::ProcessRunner::live();
    manager.flatpakInstallations = platform::flatpakInstallations();
    return manager;
}

// The result is aligned with entries, with no value for an entry that no package owns.
std::vector<std::optional<PackageManager::Package>> PackageManager::owners(const std::vector<URL>& entries) const {
    std::vector<std::optional<Package>> found(entries.size());
    std::vector<std::size_t> asked;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Flatpak exports its apps' entries as links into the app's deployment.
        std::error_code ec;
        const fs::path real = fs::canonical(entries[i], ec);
        if (!ec) {
            // An entry inside a Flatpak deployment is never asked of dpkg, even when its app id
            // fails isAppID and it gets no package.
            if (auto app = platform::flatpakAppHolding(real, flatpakInstallations)) {
                if (isAppID(app->appID)) found[i] = Package{Package::Kind::flatpak, app->appID};
                continue;
            }
        }
        const std::string path = entries[i].string();
        // Only absolute paths without a newline are asked, since the answer is read line by line
        // and ends in the path.
        if (!path.empty() && path.front() == '/' && path.find('\n') == std::string::npos) asked.push_back(i);
    }
    if (asked.empty()) return found;

    std::vector<std::string> command{dpkgQuery, "--search"};
    for (std::size_t i : asked) command.push_back(searchPattern(entries[i].string()));
    // A path that no package owns makes the status 1; the others are still listed.
    const platform::ProcessResult result = runner(command);
    std::map<std::string, std::string, std::less<>> ownerOf;
    for (std::string_view line : lines(result.output)) {
        if (line.starts_with("diversion by ") || line.starts_with("local diversion ")) continue;
        const std::size_t colon = line.find(": ");
        if (colon == std::string_view::npos) continue;
        // "a, b: /path" when packages share the path: the first one counts.
        std::string_view packages = line.substr(0, colon);
        std::string_view package = platform::trimmingWhitespace(packages.substr(0, packages.find(',')));
        // An entry already stored for a path is kept, so the first line naming that path counts.
        if (isPackageName(package)) ownerOf.emplace(std::string(line.substr(colon + 2)), std::string(package));
    }
    // Looked up by the plain path, because dpkg-query prints the path and not the escaped pattern.
    for (std::size_t i : asked)
        if (auto it = ownerOf.find(entries[i].string()); it != ownerOf.end())
            found[i] = Package{Package::Kind::dpkg, it->second};
    return found;
}

std::map<PackageManager::Package, std::string> PackageManager::installedVersions(
    const std::vector<Package>& packages) const {
    // The sets drop duplicate names, so each one is asked once.
    std::set<std::string> debian, flatpak;
    for (const auto& package : packages) (package.kind == Package::Kind::dpkg ? debian : flatpak).insert(package.name);
    std::map<Package, std::string> versions;
    if (!debian.empty()) {
        std::vector<std::string> command{dpkgQuery, "--show", "--showformat=${binary:Package}\\t${Version}\\n"};
        command.insert(command.end(), debian.begin(), debian.end());
        const platform::ProcessResult result = runner(command);
        for (std::string_view line : lines(result.output)) {
            auto fields = columns(line);
            // Only lines naming an asked package and carrying a valid version count. A package
            // that is not installed stays missing from the map.
            if (fields.size() == 2 && debian.count(fields[0]) && isDebianVersion(fields[1]))
                versions.emplace(Package{Package::Kind::dpkg, fields[0]}, fields[1]);
        }
    }
    if (!flatpak.empty()) {
        const platform::ProcessResult result =
            runner({flatpakTool, "list", "--app", "--columns=application,version"});
        for (std::string_view line : lines(result.output)) {
            auto fields = columns(line);
            // An app installed for the user and for the system is listed twice; the first counts.
            if (fields.size() == 2 && flatpak.count(fields[0]) && !fields[1].empty())
                versions.emplace(Package{Package::Kind::flatpak, fields[0]}, fields[1]);
        }
    }
    return versions;
}

PackageManager::Offers PackageManager::offers(const std::vector<Package>& packages) const {
    std::set<std::string> debian, flatpak;
    for (const auto& package : packages) (package.kind == Package::Kind::dpkg ? debian : flatpak).insert(package.name);
    Offers offers;
    if (!debian.empty()) {
        // LC_ALL=C keeps apt-cache's "Candidate:" label untranslated, which the parsing below
        // relies on.
        std::vector<std::string> command{env, "LC_ALL=C", aptCache, "policy"};
        command.insert(command.end(), debian.begin(), debian.end());
        const platform::ProcessResult result = runner(command);
        // apt names a package of the machine's own architecture without it.
        std::map<std::string, std::string> candidateOf;
        std::string current;
        for (std::string_view line : lines(result.output)) {
            // An unindented line ending in ":" starts a package's section.
            if (!line.empty() && line.front() != ' ' && line.front() != '\t' && line.back() == ':') {
                current = std::string(line.substr(0, line.size() - 1));
                continue;
            }
            std::string_view trimmed = platform::trimmingWhitespace(line);
            if (current.empty() || !trimmed.starts_with("Candidate:")) continue;
            // 10 is the length of "Candidate:". A value such as "(none)" fails isDebianVersion and
            // is dropped.
            std::string_view candidate = platform::trimmingWhitespace(trimmed.substr(10));
            if (isDebianVersion(candidate)) candidateOf.emplace(current, candidate);
            // Clearing the name makes only the first Candidate line of a section count.
            current.clear();
        }
        // A failure is reported only when apt-cache did not start, or exited with an error and
        // gave no candidate at all.
        if (!result.started || (result.exitStatus != 0 && candidateOf.empty()))
            offers.debianFailure = failureOf(result);
        for (const auto& name : debian) {
            auto it = candidateOf.find(name);
            // Retries without the ":arch" suffix, so "libfoo:amd64" is found under "libfoo".
            if (it == candidateOf.end()) it = candidateOf.find(name.substr(0, name.find(':')));
            if (it != candidateOf.end()) offers.debian.emplace(name, it->second);
        }
    }
    if (!flatpak.empty()) {
        const platform::ProcessResult result =
            runner({flatpakTool, "remote-ls", "--updates", "--app", "--columns=application,version"});
        if (!succeeded(result)) {
            offers.flatpakFailure = failureOf(result);
        } else {
            for (std::string_view line : lines(result.output)) {
                auto fields = columns(line);
                if (!fields.empty() && flatpak.count(fields[0]))
                    offers.flatpak.emplace(fields[0], fields.size() > 1 ? fields[1] : std::string());
            }
        }
    }
    return offers;
}

} // namespace orvo
