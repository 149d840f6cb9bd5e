/*
 * Checks a bundle against its signed manifest. readSignatureFiles loads the manifest, signature
 * and key from the signature folder, signatureHolds checks the Ed25519 signature through OpenSSL,
 * decodeManifest turns the manifest's JSON into Entry values, and describe walks the disk into
 * Entry values of the same shape. verify runs these in that order and compares the two lists path
 * by path, throwing Failure at the first difference; signer stops after the signature check.
 */
#include "Platform/BundleSignature.hpp"

#include "Platform/Descriptor.hpp"
#include "Platform/FileDigest.hpp"
#include "Platform/TextServices.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orvo::platform::BundleSignature {

namespace {

// The manifest may take up to 64 << 20 = 67,108,864 bytes; folders may nest 256 deep below the
// bundle.
constexpr std::size_t maximumManifestSize = 64 << 20;
constexpr std::size_t maximumDepth = 256;
constexpr std::size_t signatureSize = 64;

[[noreturn]] void fail(const std::string& why) { throw Failure(why); }

// The content of the regular file `name` in `folder`, never through a link, of at
// most `limit` bytes; absent otherwise.
std::optional<std::string> readSmallFile(int folder, const char* name, std::size_t limit) {
    // O_NOFOLLOW refuses a link at the name and O_NONBLOCK keeps a FIFO from holding the open;
    // fstat then rejects anything but a regular file.
    Descriptor file(::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!file.ok()) return std::nullopt;
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > limit)
        return std::nullopt;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        // The size is checked again while reading because the file may grow after fstat.
        if (bytes.size() > limit) return std::nullopt;
    }
    return bytes;
}

struct SignatureFiles {
    std::string manifest;
    std::string signature;
    PublicKey key;
};

std::optional<SignatureFiles> readSignatureFiles(const fs::path& bundle) {
    Descriptor root(::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.ok()) return std::nullopt;
    // Contents and _CodeSignature are opened with O_NOFOLLOW, so a link at either makes the
    // signature absent; only the bundle folder itself may be reached through a link.
    Descriptor contents(::openat(root.get(), "Contents", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!contents.ok()) return std::nullopt;
    Descriptor signatures(::openat(contents.get(), "_CodeSignature", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!signatures.ok()) return std::nullopt;
    auto manifest = readSmallFile(signatures.get(), std::string(manifestName).c_str(), maximumManifestSize);
    auto signature = readSmallFile(signatures.get(), std::string(signatureName).c_str(), signatureSize);
    auto key = readSmallFile(signatures.get(), std::string(publicKeyName).c_str(), 32);
    // readSmallFile only caps the size, so a shorter signature or key file is refused here by its
    // exact length.
    if (!manifest || !signature || signature->size() != signatureSize || !key || key->size() != 32)
        return std::nullopt;
    SignatureFiles files{std::move(*manifest), std::move(*signature), {}};
    std::memcpy(files.key.bytes.data(), key->data(), 32);
    return files;
}

bool signatureHolds(const PublicKey& key, std::string_view message, std::string_view signature) {
    struct FreeKey {
        void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    };
    struct FreeContext {
        void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    };
    std::unique_ptr<EVP_PKEY, FreeKey> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.bytes.data(), key.bytes.size()));
    std::unique_ptr<EVP_MD_CTX, FreeContext> ctx(EVP_MD_CTX_new());
    // Ed25519 signs the message itself, so no digest is named and verification runs once over the
    // whole manifest; any setup failure answers false like a bad signature.
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

bool isSignatureFolder(std::string_view path) { return path == folder; }
bool isInSignatureFolder(std::string_view path) {
    // The slash test keeps a sibling such as "Contents/_CodeSignatureX" outside the folder.
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}
bool isSignatureFile(std::string_view path) {
    if (!isInSignatureFolder(path)) return false;
    std::string_view name = path.substr(folder.size() + 1);
    // Only the three names directly in the folder count;
    // "Contents/_CodeSignature/sub/Manifest.json" does not.
    return name == manifestName || name == signatureName || name == publicKeyName;
}

void walk(int folderFd, const std::string& prefix, std::size_t depth, std::vector<Entry>& into) {
    if (depth > maximumDepth) fail("The bundle's folders are nested too deeply.");
    // closedir closes the descriptor fdopendir was given, so a duplicate is handed over and
    // folderFd stays open for the fstatat and openat calls below.
    DIR* listing = ::fdopendir(::dup(folderFd));
    if (!listing) fail(inQuotes(prefix) + " couldn't be read: " + std::strerror(errno) + ".");
    std::unique_ptr<DIR, int (*)(DIR*)> owner(listing, &::closedir);
    std::vector<std::string> names;
    errno = 0;
    while (dirent* entry = ::readdir(listing)) {
        std::string_view name(entry->d_name);
        if (name != "." && name != "..") names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = prefix.empty() ? name : prefix + "/" + name;
        struct stat st {};
        if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            fail(inQuotes(path) + " couldn't be read: " + std::strerror(errno) + ".");
        // Only regular files at the three signature names are skipped; anything else there is
        // listed, and since validPath refuses every path in the signature folder, verify reports
        // it as not part of the signed bundle.
        if (isSignatureFile(path) && S_ISREG(st.st_mode)) continue;
        Entry entry{path};
        if (S_ISDIR(st.st_mode)) {
            Descriptor sub(::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
            if (!sub.ok()) fail(inQuotes(path) + " couldn't be read: " + std::strerror(errno) + ".");
            // The signature folder is walked but not listed, so any extra entry inside it fails
            // verification in the same way.
            if (!isSignatureFolder(path)) {
                entry.type = Entry::Type::folder;
                entry.mode = st.st_mode & 07777;
                into.push_back(entry);
            }
            walk(sub.get(), path, depth + 1, into);
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            entry.type = Entry::Type::link;
            // One byte more than the size lstat reported; a result that fills the whole buffer
            // means the link changed since fstatat, and is refused.
            std::string target(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + 1, '\0');
            ssize_t length = ::readlinkat(folderFd, name.c_str(), target.data(), target.size());
            if (length < 0 || static_cast<std::size_t>(length) >= target.size())
                fail("The link " + inQuotes(path) + " couldn't be read.");
            target.resize(static_cast<std::size_t>(length));
            entry.target = std::move(target);
        } else if (S_ISREG(st.st_mode)) {
            entry.type = Entry::Type::file;
            entry.mode = st.st_mode & 07777;
            Descriptor file(::openat(folderFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
            Sha256Digest digest{};
            // The errno of a failed open, or the error sha256OfDescriptor returns, goes into the
            // message.
            int error = file.ok() ? sha256OfDescriptor(file.get(), digest) : errno;
            if (error != 0) fail(inQuotes(path) + " couldn't be read: " + std::strerror(error) + ".");
            entry.sha256 = hexString(digest);
        } else {
            // Special files keep mode 0 and an empty hash.
            entry.type = Entry::Type::other;
        }
        into.push_back(std::move(entry));
    }
}

bool validPath(std::string_view path) {
    // "a//b", "./x", "a/../b", "/a" and "a/" are all refused; "a/b.c" passes.
    if (path.empty() || path.front() == '/' || path.back() == '/' || path.find('\0') != std::string_view::npos)
        return false;
    if (isSignatureFolder(path) || isInSignatureFolder(path)) return false;
    while (!path.empty()) {
        std::size_t slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return true;
}

std::optional<uint32_t> parseMode(const nlohmann::json& value) {
    // Exactly four octal digits: "0755" gives 7*64 + 5*8 + 5 = 493, which is 0755.
    if (!value.is_string()) return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    if (text.size() != 4) return std::nullopt;
    uint32_t mode = 0;
    for (char c : text) {
        if (c < '0' || c > '7') return std::nullopt;
        mode = mode * 8 + static_cast<uint32_t>(c - '0');
    }
    return mode;
}

std::string describeType(Entry::Type type) {
    switch (type) {
    case Entry::Type::file: return "a file";
    case Entry::Type::folder: return "a folder";
    case Entry::Type::link: return "a link";
    case Entry::Type::other: return "a special file";
    }
    // Reached only for a value outside the four enumerators.
    return "something else";
}

} // namespace

std::optional<PublicKey> PublicKey::fromHex(std::string_view hex) {
    PublicKey key;
    if (!parseHex(hex, key.bytes.data(), key.bytes.size())) return std::nullopt;
    return key;
}

std::string PublicKey::fingerprint() const {
    // The fingerprint hashes the 32 raw bytes, not their hexadecimal text.
    return hexString(sha256Of(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

std::vector<Entry> describe(const fs::path& bundle) {
    Descriptor root(::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.ok())
        fail("The bundle " + inQuotes(bundle.string()) + " couldn't be opened: " + std::strerror(errno) + ".");
    std::vector<Entry> entries;
    walk(root.get(), "", 0, entries);
    // walk sorts names within each folder, which is not full-path order: it emits "a", "a/x",
    // "a.b", yet "a.b" sorts before "a/x" because '.' comes before '/'.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
    return entries;
}

std::optional<std::vector<Entry>> decodeManifest(std::string_view text) {
    // Parsed with exceptions off; text that is not JSON comes back discarded.
    nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    auto format = document.find("format");
    auto files = document.find("files");
    // format must be the integer 1; 1.0 or "1" is refused.
    if (format == document.end() || !format->is_number_integer() || *format != 1) return std::nullopt;
    if (files == document.end() || !files->is_array()) return std::nullopt;
    std::vector<Entry> entries;
    std::set<std::string> seen;
    for (const auto& item : *files) {
        if (!item.is_object()) return std::nullopt;
        auto path = item.find("path"), type = item.find("type");
        if (path == item.end() || !path->is_string() || type == item.end() || !type->is_string()) return std::nullopt;
        Entry entry{path->get<std::string>()};
        // The set refuses a path listed twice.
        if (!validPath(entry.path) || !seen.insert(entry.path).second) return std::nullopt;
        const std::string kind = type->get<std::string>();
        if (kind == "file" || kind == "folder") {
            // Files and folders both need a mode; links keep mode 0 and an empty hash, as describe
            // records them.
            auto mode = item.contains("mode") ? parseMode(item["mode"]) : std::nullopt;
            if (!mode) return std::nullopt;
            entry.mode = *mode;
            entry.type = kind == "file" ? Entry::Type::file : Entry::Type::folder;
            if (entry.type == Entry::Type::file) {
                auto sha = item.find("sha256");
                uint8_t bytes[32];
                if (sha == item.end() || !sha->is_string()) return std::nullopt;
                entry.sha256 = sha->get<std::string>();
                // Requiring the digest to equal its own re-encoding admits only the form hexString
                // writes, so it compares as text with describe's digests.
                if (!parseHex(entry.sha256, bytes, sizeof bytes) || hexString(bytes, sizeof bytes) != entry.sha256)
                    return std::nullopt; // lowercase only, so that texts compare
            }
        } else if (kind == "link") {
            auto target = item.find("target");
            if (target == item.end() || !target->is_string()) return std::nullopt;
            entry.type = Entry::Type::link;
            entry.target = target->get<std::string>();
            if (entry.target.empty() || entry.target.find('\0') != std::string::npos) return std::nullopt;
        } else {
            // "other" is refused like any unknown type, so no manifest can list a special file and
            // one found on disk always fails the type check.
            return std::nullopt;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<std::string> signer(const fs::path& bundle) {
    auto files = readSignatureFiles(bundle);
    // Neither trust nor the manifest's content is checked here.
    if (!files || !signatureHolds(files->key, files->manifest, files->signature)) return std::nullopt;
    return files->key.fingerprint();
}

std::string verify(const fs::path& bundle, const std::vector<PublicKey>& trusted) {
    auto files = readSignatureFiles(bundle);
    if (!files) fail("The bundle has no complete signature.");
    // Trust is checked before the signature, so an untrusted key is named by its fingerprint
    // whether or not its signature holds.
    if (std::find(trusted.begin(), trusted.end(), files->key) == trusted.end())
        fail("The bundle is signed by a key this app doesn't trust (" + files->key.fingerprint() + ").");
    if (!signatureHolds(files->key, files->manifest, files->signature))
        fail("The bundle's signature doesn't match its manifest.");
    auto listed = decodeManifest(files->manifest);
    if (!listed) fail("The bundle's manifest couldn't be read.");

    // The keys view paths inside listed, which outlives the map. Each match is erased, so what
    // remains was signed but not found; the map's order makes the reported one the smallest such
    // path.
    std::map<std::string_view, const Entry*> expected;
    for (const auto& entry : *listed) expected.emplace(entry.path, &entry);
    const std::vector<Entry> actual = describe(bundle);
    for (const Entry& found : actual) {
        auto match = expected.find(found.path);
        if (match == expected.end()) fail(inQuotes(found.path) + " is not part of the signed bundle.");
        const Entry& want = *match->second;
        // Fields a type does not use are empty or zero on both sides, so comparing them for the
        // wrong type always matches.
        if (found.type != want.type)
            fail(inQuotes(found.path) + " is " + describeType(found.type) + " but was signed as " +
                 describeType(want.type) + ".");
        if (found.mode != want.mode) fail("The permissions of " + inQuotes(found.path) + " were changed.");
        if (found.sha256 != want.sha256) fail(inQuotes(found.path) + " was changed.");
        if (found.target != want.target) fail("The link " + inQuotes(found.path) + " was changed.");
        expected.erase(match);
    }
    if (!expected.empty()) fail(inQuotes(expected.begin()->first) + " is missing.");
    return files->key.fingerprint();
}

} // namespace orvo::platform::BundleSignature
