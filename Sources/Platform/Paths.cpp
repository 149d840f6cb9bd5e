/*
 * Works out the per-user folders, makes folders only this user can enter, carries the settings
 * file over from its former place, and finds bundled resources. Paths::current starts from the
 * forHome layout under the home folder and then replaces each XDG folder whose variable holds an
 * absolute path. privateTemporaryFolder keeps the folder it made under a mutex and checks again on
 * every call that it is still private. ensurePrivateFolder and isPrivateFolder apply the same
 * test: a real folder, owned by this user, with no group or other permission bits.
 */
#include "Platform/Paths.hpp"

#include "Platform/Errors.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orvo::platform {

std::filesystem::path Paths::settingsFileInUse() const {
    namespace fs = std::filesystem;
    const fs::path file = settingsFile(), former = formerSettingsFile();
    std::error_code error;
    // symlink_status does not follow links, so even a dangling link at the new place counts as
    // existing and is returned unchanged.
    if (fs::symlink_status(file, error).type() != fs::file_type::not_found) return file;
    const fs::file_type formerType = fs::symlink_status(former, error).type();
    // A dotfile manager keeps the file, or its whole folder, as a link into its
    // own folder (stow links the folder when nothing else is in it, or the
    // configuration folder itself).
    const auto isLink = [&error](const fs::path& path) {
        return fs::symlink_status(path, error).type() == fs::file_type::symlink;
    };
    // Checks both the former file's folder and the configuration folder above it.
    const bool folderLinked = isLink(former.parent_path()) || isLink(former.parent_path().parent_path());
    if (formerType == fs::file_type::symlink || (folderLinked && formerType != fs::file_type::not_found)) {
        // What the link leads to is carried over, read through it, and neither
        // the link nor what it points to is touched.
        if (fs::status(former, error).type() != fs::file_type::regular) return file;
        fs::create_directories(file.parent_path(), error);
        if (!error) fs::copy_file(former, file, fs::copy_options::none, error);
        if (!error) return file;
        // Not copied: the settings are read and written where the link leads.
        fs::remove(file, error);
        const fs::path target = fs::canonical(former, error);
        return error ? file : target;
    }
    if (formerType != fs::file_type::regular) return file;
    fs::create_directories(file.parent_path(), error);
    if (!error) fs::rename(former, file, error);
    // When the folder can't be made or the rename fails, the former file stays in use, so its
    // settings are not lost.
    if (error) return former;
    // The error from a folder that is not empty is ignored, so the folder stays.
    fs::remove(former.parent_path(), error); // only when nothing else is left in it
    return file;
}

namespace {

std::optional<fs::path> absoluteEnv(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v || v[0] != '/') return std::nullopt; // the XDG base-directory rules say a relative value is to be ignored
    return fs::path(v);
}

fs::path homeFromSystem() {
    if (auto h = absoluteEnv("HOME")) return *h;
    // Without an absolute $HOME, the password database entry for this user is used, then "/".
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
    return fs::path("/");
}

bool isPrivateFolder(const fs::path& folder) {
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) return false;
    // lstat does not follow a link, so a link to a private folder does not count as private.
    return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

} // namespace

Paths Paths::current() {
    Paths p = forHome(homeFromSystem());
    if (auto d = absoluteEnv("XDG_DATA_HOME")) p.dataHome = *d;
    if (auto c = absoluteEnv("XDG_CONFIG_HOME")) p.configHome = *c;
    if (auto c = absoluteEnv("XDG_CACHE_HOME")) p.cacheHome = *c;
    return p;
}

Paths Paths::forHome(const fs::path& home) {
    Paths p;
    p.home = home;
    p.dataHome = home / ".local" / "share";
    p.configHome = home / ".config";
    p.cacheHome = home / ".cache";
    return p;
}

void ensurePrivateFolder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder.parent_path(), ec);
    // An existing folder is accepted here and judged by the checks below.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw UserError("The folder “" + folder.string() + "” couldn't be created: " + std::strerror(errno) + ".");
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
        throw UserError("The folder “" + folder.string() + "” is not a private folder of this user.");
    // Clears group and other bits that an existing folder had.
    if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0)
        throw UserError("The folder “" + folder.string() + "” couldn't be made private.");
}

fs::path privateTemporaryFolder() {
    static std::mutex mutex;
    static fs::path made;
    std::lock_guard lock(mutex);
    // A cached folder that was removed or loosened is replaced by a new one.
    if (!made.empty() && isPrivateFolder(made)) return made;
    if (auto runtime = absoluteEnv("XDG_RUNTIME_DIR"); runtime && isPrivateFolder(*runtime)) {
        try {
            // Any failure here falls through to a fresh mkdtemp folder below.
            ensurePrivateFolder(*runtime / "orvo-clean");
            made = *runtime / "orvo-clean";
            return made;
        } catch (const UserError&) {
        }
    }
    fs::path base = absoluteEnv("TMPDIR").value_or("/tmp");
    std::string pattern = (base / "orvo-clean-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw UserError("A private temporary folder couldn't be created: " + std::string(std::strerror(errno)) + ".");
    made = pattern;
    return made;
}

fs::path mainBundleURL() {
    std::error_code ec;
    // On error the current directory stands in for the program's folder.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::current_path(ec);
    return exe.parent_path();
}

std::vector<fs::path> resourceFolders() {
    fs::path bundle = mainBundleURL();
    // For a program in /usr/bin, the second folder is /usr/share/orvo-clean.
    std::vector<fs::path> folders{bundle / "Resources", bundle.parent_path() / "share" / "orvo-clean"};
#ifdef ORVO_BUILD_RESOURCES
    fs::path sources(ORVO_BUILD_RESOURCES);
    folders.push_back(sources / "OrvoCore" / "Resources");
    folders.push_back(sources / "OrvoScanners" / "Resources");
#endif
    return folders;
}

std::optional<fs::path> findResource(const std::string& name) {
    std::error_code ec;
    for (const auto& folder : resourceFolders())
        if (fs::exists(folder / name, ec)) return folder / name;
    return std::nullopt;
}

} // namespace orvo::platform
