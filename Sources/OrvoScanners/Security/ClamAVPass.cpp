// The ClamAV pass of the security check: every regular file of the places
// listed here and handed to one clamscan run, whose findings count only for
// the names handed over.

#include "OrvoScanners/Security/SecurityScanner.hpp"

#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoCore/Text/Fixed/Security.hpp"
#include "OrvoCore/Text/S.hpp"
#include "OrvoScanners/Security/SecurityInternals.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Tasks.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace fs = std::filesystem;

namespace orvo {

using namespace security_detail;

namespace {

// A regular file of the places, as the listing saw it.
struct ListedFile {
    std::string path;
    dev_t device;
    ino_t inode;
    std::size_t place; // its index among the places
};

// Whether the file at `path` is still the one the listing saw.
bool isSameFile(const ListedFile& file) {
    struct stat st {};
    return ::lstat(file.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == file.device &&
           st.st_ino == file.inode;
}

// A place of the ClamAV pass: read whole, or only its direct entries.
struct ClamPlace {
    URL url;
    bool whole = true;
};

// Every regular file in the places, as clamscan's own walk meets them: links
// below a place are not followed, other kinds of entry are passed over, and a
// folder that cannot be read gives nothing; a place read for its direct entries
// gives only those. Nothing in `own` (this application's folders) is listed.
// By name within each folder.
std::vector<ListedFile> regularFilesIn(const std::vector<ClamPlace>& places, const std::vector<std::string>& own) {
    std::vector<ListedFile> files;
    for (std::size_t p = 0; p < places.size(); ++p) {
        const URL& place = places[p].url;
        if (isOwn(standardizedPath(place), own)) continue;
        struct stat st {};
        if (::lstat(place.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            files.push_back({place.native(), st.st_dev, st.st_ino, p});
            continue;
        }
        // A stack of folders still to read, the next one last, so every folder's
        // files come before those of the folders after it.
        std::vector<std::string> folders{place.native()};
        while (!folders.empty()) {
            checkCancellation();
            const std::string folder = std::move(folders.back());
            folders.pop_back();
            std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
            if (!dir) continue;
            std::vector<std::string> names;
            while (const dirent* entry = ::readdir(dir.get())) {
                const std::string_view name = entry->d_name;
                if (name != "." && name != "..") names.emplace_back(name);
            }
            std::sort(names.begin(), names.end());
            const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
            std::vector<std::string> subfolders;
            for (const auto& name : names) {
                std::string path = prefix + name;
                if (::fstatat(::dirfd(dir.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                if (!own.empty() && isOwn(standardizedPath(URL(path)), own)) continue;
                if (S_ISREG(st.st_mode))
                    files.push_back({std::move(path), st.st_dev, st.st_ino, p});
                else if (S_ISDIR(st.st_mode) && places[p].whole)
                    subfolders.push_back(std::move(path));
            }
            folders.insert(folders.end(), std::make_move_iterator(subfolders.rbegin()),
                           std::make_move_iterator(subfolders.rend()));
        }
    }
    return files;
}

// A name clamscan can take from its list and print back as it is: one line
// (its list is read a line at a time, and a line end at the end of a name is
// dropped), short of the line its list reader holds.
bool isListable(const std::string& path) {
    return path.find_first_of("\n\r") == std::string::npos && path.size() < 4000;
}

// A folder of this run's own, gone when the run ends however it ends, in the
// first of `bases` where one can be made.
struct RunFolder {
    URL path;
    explicit RunFolder(const std::vector<URL>& bases) {
        std::string failure = "no folder of this user's own to work in";
        for (const auto& base : bases) {
            try {
                platform::ensurePrivateFolder(base);
            } catch (const UserError& error) {
                failure = error.what();
                continue;
            }
            std::string pattern = (base / "clamscan-XXXXXX").native();
            if (::mkdtemp(pattern.data())) {
                path = pattern;
                return;
            }
            failure = std::strerror(errno);
        }
        throw UserError(failure);
    }
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;
    ~RunFolder() {
        std::error_code error;
        fs::remove_all(path, error);
    }
};

// The index of the link `name` names in `links`: its exact path, nothing else.
std::optional<std::size_t> linkIndex(std::string_view name, const URL& links, std::size_t count) {
    const std::string prefix = links.native() + "/";
    if (!name.starts_with(prefix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    std::size_t index = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), index);
    if (error != std::errc() || end != name.data() + name.size() || index >= count) return std::nullopt;
    if (name.size() > 1 && name.front() == '0') return std::nullopt;
    return index;
}

} // namespace

std::vector<URL> SecurityOptions::clamWorkFolderDefaults() {
    std::vector<URL> folders;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        struct stat st {};
        if (::lstat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0)
            folders.push_back(URL(runtime) / "orvo-clean");
    }
    folders.push_back(platform::Paths::current().appCacheFolder());
    return folders;
}

void SecurityScanner::clamAV(const URL& clamscan, ScanContext& context) const {
    Listed listed;
    try {
        clamAV(clamscan, context, listed);
    } catch (...) {
        listed.flush(context);
        throw;
    }
    listed.flush(context);
}

void SecurityScanner::clamAV(const URL& clamscan, ScanContext& context, Listed& listed) const {
    // clamscan prints the names it scans raw: a name holding a line break can
    // pass off the rest of itself as a line of its own, a finding for another
    // file or for a path relative to the working folder. So every regular file
    // of the places is listed here, and clamscan reads that list alone (it is
    // given no folder, and follows no folder link), so it prints no name but
    // ours. A name it could not take or print back as one line is handed over
    // as a numbered link in a folder of this run's own; a place where such a
    // link cannot be made is reported as not checked, the others are scanned.
    // A finding counts only for a name handed over, and only while the same
    // file is there; a file that went away meanwhile is passed over quietly,
    // as clamscan's own walk would. One run for all files keeps the database
    // loaded once.
    //
    // The places are those the other passes read, as deep as they read them:
    // the app and launch folders whole, the folders of loose programs (the
    // temporary ones among them) for their direct entries only, as a build tree
    // below /tmp is no program lying there. This application's own folders are
    // never read: its compiled rules hold the rules' test strings.
    std::vector<ClamPlace> places;
    for (const auto* roots : {&options.appRoots, &options.launchRoots})
        for (const auto& root : *roots)
            if (root.is_absolute() && existsAt(root.native())) places.push_back({root, true});
    for (const auto& folder : options.executableFolders)
        if (folder.is_absolute() && existsAt(folder.native())) places.push_back({folder, false});
    if (places.empty()) return;
    const std::vector<URL>& workFolders =
        options.clamWorkFolders.empty() ? SecurityOptions::clamWorkFolderDefaults() : options.clamWorkFolders;
    std::vector<std::string> own;
    for (const auto* folders : {&options.ownFolders, &workFolders})
        for (const auto& folder : *folders)
            if (folder.is_absolute()) own.push_back(standardizedPath(folder));
    const std::vector<ListedFile> files = regularFilesIn(places, own);
    if (files.empty()) return;
    checkCancellation();

    std::optional<RunFolder> folder;
    URL links;
    std::unordered_map<std::string_view, std::size_t> byName; // a name handed over as it is: its file's index
    std::vector<std::size_t> linked;                         // by link number: its file's index
    // The file a name clamscan printed stands for, if it was handed over.
    auto fileNamed = [&](std::string_view name) -> std::optional<std::size_t> {
        if (auto found = byName.find(name); found != byName.end()) return found->second;
        if (auto link = linkIndex(name, links, linked.size())) return linked[*link];
        return std::nullopt;
    };
    // clamscan prints a line for every file it has read ("name: OK", "name:
    // signature FOUND", ...): each is the progress of the pass.
    std::string printed;
    std::size_t lineStart = 0;
    auto seen = [&](std::string_view piece) {
        printed.append(piece);
        for (std::size_t end; (end = printed.find('\n', lineStart)) != std::string::npos; lineStart = end + 1) {
            const std::string_view line(printed.data() + lineStart, end - lineStart);
            const auto separator = line.rfind(": ");
            if (separator == std::string_view::npos) continue;
            if (auto index = fileNamed(line.substr(0, separator))) context.examiningNow(URL(files[*index].path));
        }
    };
    auto report = [&](std::string_view output) {
        for (const auto& [name, signature] : parseClam(output)) {
            const std::optional<std::size_t> index = fileNamed(name);
            if (!index || !isSameFile(files[*index])) continue;
            const std::string& path = files[*index].path;
            URL url = path;
            for (const auto& root : options.appRoots) {
                const std::string prefix = root.native() + "/";
                if (!path.starts_with(prefix)) continue;
                const std::string rest = path.substr(prefix.size());
                const std::string first = rest.substr(0, rest.find('/'));
                if (first.ends_with(".app")) url = root / first;
                break;
            }
            auto values = FileWalker::values(url);
            if (!values) continue;
            const auto kind = values->isPackage     ? FileWalker::Entry::bundle
                              : values->isDirectory ? FileWalker::Entry::folder
                                                    : FileWalker::Entry::file;
            const Finding finding{std::string(S::checkClam), SecuritySeverity::high, S::whyClam(signature, path)};
            ScanItem item = ScanItem::from(url, kind, *values, finding.why, finding.check, std::nullopt);
            item.title = titleOf(url);
            item.badge = "high";
            item.tags = {{"severity", "high"}, {"checks", finding.check}, {"signature", signature}};
            protectIfSystem(item, exclusion(url));
            listed.add(std::move(item));
        }
    };

    std::string output;
    try {
        folder.emplace(workFolders);
        links = folder->path / "links";
        // The links first: a place one of whose links cannot be made is left out whole.
        std::vector<int> placeFailures(places.size(), 0);
        std::vector<std::optional<std::size_t>> linkOf(files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (isListable(files[i].path) || placeFailures[files[i].place] != 0) continue;
            if (linked.empty() && !fs::is_directory(links) && ::mkdir(links.c_str(), 0700) != 0) {
                // No link can be made at all: every place that needs one goes unchecked.
                const int error = errno;
                for (const auto& file : files)
                    if (!isListable(file.path)) placeFailures[file.place] = error;
                break;
            }
            const std::string link = (links / std::to_string(linked.size())).native();
            if (int error = options.makeLink(files[i].path, link); error != 0) {
                placeFailures[files[i].place] = error;
                continue;
            }
            linkOf[i] = linked.size();
            linked.push_back(i);
        }
        for (std::size_t p = 0; p < places.size(); ++p)
            if (placeFailures[p] != 0)
                context.notChecked(places[p].url,
                                   NotCheckedReason::ioError(S::clamPlaceFailed(std::strerror(placeFailures[p]))));

        // In the listing's order: each file's own path, or its link.
        const URL list = folder->path / "list";
        std::ofstream out(list, std::ios::binary);
        std::size_t handed = 0;
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (placeFailures[files[i].place] != 0) continue;
            if (linkOf[i]) {
                out << (links / std::to_string(*linkOf[i])).native() << '\n';
            } else {
                out << files[i].path << '\n';
                byName.emplace(files[i].path, i);
            }
            ++handed;
        }
        out.close();
        if (!out) throw UserError(std::strerror(errno ? errno : EIO));
        if (handed == 0) return;
        output = options.runTool(clamscan,
                                 {"--no-summary", "--follow-dir-symlinks=0", "--follow-file-symlinks=1",
                                  "--file-list=" + list.native()},
                                 seen);
    } catch (const std::exception& error) {
        // A run the stop ended ends the scan, not with a note: with what
        // clamscan had found by then, which a partial result keeps.
        if (isCancelled()) {
            report(printed);
            checkCancellation();
        }
        context.notChecked(clamscan, NotCheckedReason::ioError(S::clamFailed(error.what())));
        return;
    }
    report(output);
    checkCancellation();
}

std::vector<std::pair<std::string, std::string>> SecurityScanner::parseClam(std::string_view output) {
    std::vector<std::pair<std::string, std::string>> pairs;
    constexpr std::string_view found = " FOUND";
    while (!output.empty()) {
        auto end = output.find('\n');
        std::string_view line = output.substr(0, end);
        output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
        if (line.empty() || !line.ends_with(found)) continue;
        auto separator = line.rfind(": ");
        if (separator == std::string_view::npos) continue;
        std::string_view signature = line.substr(separator + 2);
        if (signature.size() < found.size()) continue;
        signature.remove_suffix(found.size());
        pairs.emplace_back(std::string(line.substr(0, separator)), std::string(signature));
    }
    return pairs;
}

} // namespace orvo
