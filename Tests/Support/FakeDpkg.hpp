#pragma once
// A dpkg database under a test's fake root: <root>/var/lib/dpkg/status, its
// info/<package>.list and .md5sums, and the packages' files themselves, so that
// the package index and the signature check can be tested without touching the
// system's own database.

#include "Support/TempFolder.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <openssl/evp.h>
#include <string>
#include <vector>

namespace orvo::test {

inline std::string md5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < length; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

class FakeDpkg {
public:
    struct Package {
        std::string name;
        std::string state = "install ok installed";
        std::string architecture = "amd64";
        bool multiArch = false;                     // lists named "<name>:<arch>"
        std::map<std::string, std::string> files;   // recorded path -> content written under the root
        std::vector<std::string> folders;           // recorded folders
        std::map<std::string, std::string> checksums; // recorded path -> md5 recorded instead of the content's
        std::map<std::string, std::string> conffiles; // recorded path -> content; checksum goes to status
        bool writeFiles = true;
        std::optional<std::uint64_t> installedSize; // KiB, as dpkg records it
    };

    explicit FakeDpkg(const TempFolder& root) : root_(root) { root_.folder("var/lib/dpkg/info"); }

    // Writes the package's files under the root and its records into the database.
    void install(const Package& package) {
        const std::string stem = package.multiArch ? package.name + ":" + package.architecture : package.name;
        std::string list, sums;
        for (const auto& folder : package.folders) list += folder + "\n";
        for (const auto& [path, content] : package.files) {
            if (package.writeFiles) root_.write(path.substr(1), content);
            list += path + "\n";
            auto recorded = package.checksums.find(path);
            sums += (recorded != package.checksums.end() ? recorded->second : md5Hex(content)) + "  " + path.substr(1) + "\n";
        }
        std::string conffiles;
        for (const auto& [path, content] : package.conffiles) {
            if (package.writeFiles) root_.write(path.substr(1), content);
            list += path + "\n";
            conffiles += " " + path + " " + md5Hex(content) + "\n";
        }
        root_.write("var/lib/dpkg/info/" + stem + ".list", list);
        root_.write("var/lib/dpkg/info/" + stem + ".md5sums", sums);
        status_ += "Package: " + package.name + "\nStatus: " + package.state + "\nArchitecture: " +
                   package.architecture + "\n" +
                   (package.installedSize ? "Installed-Size: " + std::to_string(*package.installedSize) + "\n" : "") +
                   (package.multiArch ? "Multi-Arch: same\n" : "") +
                   (conffiles.empty() ? "" : "Conffiles:\n" + conffiles) + "Description: test package\n multi-line\n\n";
        root_.write("var/lib/dpkg/status", status_);
    }

    // Records that `package` diverts `from` to `to`.
    void divert(const std::string& from, const std::string& to, const std::string& package) {
        diversions_ += from + "\n" + to + "\n" + package + "\n";
        root_.write("var/lib/dpkg/diversions", diversions_);
    }

private:
    const TempFolder& root_;
    std::string status_;
    std::string diversions_;
};

} // namespace orvo::test
