/*
 * Builds small application bundles in a temporary folder and signs them with Ed25519 keys from the
 * fixtures. makeBundle lays out the files. signBundle then turns BundleSignature::describe into a
 * JSON manifest, signs the manifest, and writes the manifest, the signature and the raw public key
 * into the bundle's signature folder. The manifest records the bundle as it is at that moment, so
 * signing must follow every change a test means to be covered. Each key is loaded once per
 * process.
 */
#pragma once
// Small application bundles for the tests of bundle verification, signed the way
// scripts/sign-release.py signs a release, with the test keys of
// Tests/Fixtures/Signing (test keys only: nothing that ships trusts them).

#include "Platform/BundleSignature.hpp"
#include "Support/TempFolder.hpp"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

namespace orvo::test {

inline std::filesystem::path signingFixture(const std::string& name) {
    // ORVO_FIXTURES is a path fixed at build time, not read at run time.
    return std::filesystem::path(ORVO_FIXTURES) / "Signing" / name;
}

// An Ed25519 private key read from a PEM file.
class SigningKey {
public:
    explicit SigningKey(const std::filesystem::path& pem) {
        std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(pem.c_str(), "r"), &std::fclose);
        // Throws when the file is missing, when no private key can be read from it, or when the
        // key is of another type.
        if (!file) throw std::runtime_error("no key at " + pem.string());
        key_.reset(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
        if (!key_ || EVP_PKEY_get_id(key_.get()) != EVP_PKEY_ED25519) throw std::runtime_error("not an Ed25519 key");
    }

    platform::BundleSignature::PublicKey publicKey() const {
        platform::BundleSignature::PublicKey key;
        // length starts at the array's size, so the raw key is copied into the fixed-size bytes.
        std::size_t length = key.bytes.size();
        EVP_PKEY_get_raw_public_key(key_.get(), key.bytes.data(), &length);
        return key;
    }

    std::string sign(const std::string& message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        std::string signature(64, '\0');
        std::size_t length = signature.size();
        // Ed25519 signs the message itself, so no digest is named. The signature fills the 64
        // bytes reserved for it.
        if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
            EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                           reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
            throw std::runtime_error("signing failed");
        return signature;
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
};

inline const SigningKey& testReleaseKey() {
    // Loaded on first use, once per process; a missing fixture throws at that first use.
    static const SigningKey key(signingFixture("test-release-key.pem"));
    return key;
}
inline const SigningKey& testStrangerKey() {
    // A second, different key, for tests that need a bundle signed by some other key.
    static const SigningKey key(signingFixture("test-stranger-key.pem"));
    return key;
}

// The manifest of the bundle as it is on disk now.
inline std::string manifestOf(const std::filesystem::path& bundle) {
    using Entry = platform::BundleSignature::Entry;
    nlohmann::json files = nlohmann::json::array();
    // Entries keep the order that describe gives them.
    for (const Entry& entry : platform::BundleSignature::describe(bundle)) {
        nlohmann::json item{{"path", entry.path}};
        char mode[8];
        // The mode is written as four octal digits; for example, 0755 becomes "0755".
        std::snprintf(mode, sizeof mode, "%04o", entry.mode);
        switch (entry.type) {
        case Entry::Type::file: item.update({{"type", "file"}, {"mode", mode}, {"sha256", entry.sha256}}); break;
        case Entry::Type::folder: item.update({{"type", "folder"}, {"mode", mode}}); break;
        // Links record only their target, with no mode.
        case Entry::Type::link: item.update({{"type", "link"}, {"target", entry.target}}); break;
        // A special file stops the signing, so a bundle holding a fifo cannot be signed here.
        case Entry::Type::other: throw std::runtime_error("special file in a test bundle");
        }
        files.push_back(item);
    }
    // This exact text, with its one-space indent, is both signed and written. Any change to its
    // keys or layout changes the signed bytes.
    return nlohmann::json{{"format", 1}, {"files", files}}.dump(1);
}

// Writes the bundle's signature folder: its manifest now, signed with `key`.
inline void signBundle(const std::filesystem::path& bundle, const SigningKey& key) {
    // The manifest is taken before the signature folder is made or written.
    const std::string manifest = manifestOf(bundle);
    const auto folder = bundle / std::string(platform::BundleSignature::folder);
    std::filesystem::create_directories(folder);
    const auto publicKey = key.publicKey();
    std::ofstream(folder / "Manifest.json", std::ios::binary) << manifest;
    // The signature and the public key are written as raw bytes, not as text encodings.
    std::ofstream(folder / "Signature", std::ios::binary) << key.sign(manifest);
    std::ofstream(folder / "PublicKey", std::ios::binary)
        << std::string(reinterpret_cast<const char*>(publicKey.bytes.data()), publicKey.bytes.size());
}

inline std::string infoPlist(const std::string& identifier, const std::string& version) {
    // The identifier and version are inserted as given; the list holds only these two keys.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict>\n"
           "<key>CFBundleIdentifier</key><string>" + identifier + "</string>\n"
           "<key>CFBundleShortVersionString</key><string>" + version + "</string>\n"
           "</dict></plist>\n";
}

// An unsigned application bundle at `tmp/name`: its information list, a program,
// a library with a link to it, and a folder of resources.
inline std::filesystem::path makeBundle(const TempFolder& tmp, const std::string& name, const std::string& identifier,
                                        const std::string& version) {
    const std::filesystem::path bundle = tmp / name;
    tmp.write(name + "/Contents/Info.plist", infoPlist(identifier, version));
    auto program = tmp.write(name + "/Contents/MacOS/OrvoClean", std::string("\x7f" "ELF test program\n"));
    ::chmod(program.c_str(), 0755);
    tmp.write(name + "/Contents/Frameworks/libthing.so.1", "library bytes");
    // The relative target resolves inside the bundle wherever the bundle sits.
    std::filesystem::create_symlink("libthing.so.1", bundle / "Contents/Frameworks/libthing.so");
    tmp.write(name + "/Contents/Resources/JunkCatalog.json", "{}");
    return bundle;
}

} // namespace orvo::test
