/*
 * Decides who vouches for a program. It resolves the program's real path, then asks the
 * environment's package database which packages own that path inside the root, and otherwise
 * whether a Flatpak installation holds it. An owned regular file is hashed with MD5 and compared
 * with each owner's recorded checksum. An owned folder, or a file no owner recorded a checksum
 * for, counts as system. Anything no package or Flatpak claims is unsigned, and any exception
 * becomes an invalid status, so check never throws.
 */
#include "OrvoCore/Scan/CodeSignature.hpp"

#include "Platform/Descriptor.hpp"
#include "Platform/FileDigest.hpp"
#include "Platform/Flatpak.hpp"
#include "Platform/TextServices.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace orvo::CodeSignature {

namespace {

using platform::inQuotes;

std::optional<std::string> resolvedPath(const URL& url) {
    // realpath with a null buffer allocates the result, which is copied and freed; a path that
    // doesn't resolve gives nothing.
    char* real = ::realpath(url.c_str(), nullptr);
    if (!real) return std::nullopt;
    std::string text(real);
    std::free(real);
    return text;
}

SignatureStatus checkAgainstPackages(const std::string& resolved, const struct stat& st,
                                     const std::vector<platform::PackageDatabase::Owner>& owners) {
    // A folder has no content to compare; that a package made it is all there is.
    if (S_ISDIR(st.st_mode)) return SignatureStatus::apple();
    // Sockets, devices and other non-regular objects count as unsigned even when a package owns
    // the path.
    if (!S_ISREG(st.st_mode)) return SignatureStatus::unsigned_();
    // The first owner with a checksum names the package in messages, but a match with any owner's
    // checksum below still passes.
    const platform::PackageDatabase::Owner* recorded = nullptr;
    for (const auto& owner : owners)
        if (owner.md5) {
            recorded = &owner;
            break;
        }
    // As dpkg's own verification: without a recorded checksum, ownership stands.
    if (!recorded) return SignatureStatus::apple();

    // O_NOFOLLOW refuses a link put at the resolved path since, and O_NONBLOCK keeps the open of a
    // FIFO from hanging.
    platform::Descriptor file(::open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    // errno is taken at once, before other calls can change it; the digest's own error replaces it
    // only after a successful open.
    int error = file.ok() ? 0 : errno;
    platform::Md5Digest digest{};
    if (!error) {
        ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        error = platform::md5OfDescriptor(file.get(), digest);
    }
    if (error)
        return SignatureStatus::invalid("couldn't be read to compare it with what the package " +
                                        inQuotes(recorded->package) + " installed (" + std::strerror(error) + ")");
    // One path may have several owners; the content passes if it equals any one of their recorded
    // checksums.
    for (const auto& owner : owners)
        if (owner.md5 && *owner.md5 == digest) return SignatureStatus::apple();
    return SignatureStatus::invalid("changed since the package " + inQuotes(recorded->package) + " installed it");
}

} // namespace

const Environment& Environment::live() {
    static const Environment environment{
        "/",
        [] { return platform::livePackageDatabase(); },
        [] { return platform::flatpakInstallations(); },
    };
    return environment;
}

SignatureStatus check(const URL& url, bool revocation) { return check(url, revocation, Environment::live()); }

SignatureStatus check(const URL& url, bool /*revocation: nothing here is looked up online*/,
                      const Environment& environment) {
    try {
        auto resolved = resolvedPath(url);
        struct stat st {};
        if (!resolved || ::stat(resolved->c_str(), &st) != 0) return SignatureStatus::unsigned_();

        // The root is resolved too, so that two real paths are compared; a root that can't be
        // resolved skips the package check entirely.
        auto root = resolvedPath(environment.root);
        auto systemPath = root ? platform::pathInsideRoot(*resolved, *root) : std::nullopt;
        if (systemPath && environment.packages) {
            if (auto database = environment.packages()) {
                auto owners = database->owners(*systemPath);
                // An empty owner list falls through to the Flatpak check rather than failing.
                if (!owners.empty()) return checkAgainstPackages(*resolved, st, owners);
            }
        }
        if (environment.flatpakInstallations)
            if (auto app = platform::flatpakAppHolding(*resolved, environment.flatpakInstallations()))
                return SignatureStatus::other(app->remote, app->appID);
        return SignatureStatus::unsigned_();
    } catch (const std::exception& e) {
        return SignatureStatus::invalid(std::string("the signature couldn't be checked: ") + e.what());
    } catch (...) {
        return SignatureStatus::invalid("the signature couldn't be checked");
    }
}

} // namespace orvo::CodeSignature
