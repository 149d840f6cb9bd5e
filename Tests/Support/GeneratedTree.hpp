#pragma once
// A tree of folders and files made from a seed, with what makes walks hard:
// hard links across folders, files of equal sizes, hidden entries, packages and
// bookkeeping folders, places that can't be read or whose values can't be read
// (through FakeFileFacts), and a chain of folders whose paths run past PATH_MAX.

#include "Support/FakeFileFacts.hpp"
#include "Support/TempFolder.hpp"

#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orvo::test {

class GeneratedTree {
public:
    // Makes the tree below `root` (inside `tmp`) and marks its odd places in `fake`.
    GeneratedTree(const TempFolder& tmp, const std::string& rootName, FakeFileFacts& fake, unsigned seed = 7)
        : root_(tmp / rootName) {
        std::mt19937 rng(seed);
        const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        std::vector<std::filesystem::path> folders{root_};
        for (int i = 0; i < 60; ++i) {
            const auto parent = folders[pick(static_cast<int>(folders.size()))];
            const std::string name = (pick(6) == 0 ? "." : "") + std::string("d") + std::to_string(i);
            folders.push_back(parent / name);
            std::filesystem::create_directories(folders.back());
        }
        std::vector<std::filesystem::path> files;
        for (int i = 0; i < 400; ++i) {
            const auto folder = folders[pick(static_cast<int>(folders.size()))];
            // Few sizes, so that many siblings tie and are ordered by name.
            const std::string name = (pick(8) == 0 ? "." : "") + std::string("f") + std::to_string(i);
            files.push_back(tmp.write(std::filesystem::relative(folder / name, tmp.path()),
                                      std::string(static_cast<std::size_t>(pick(4) * 3000), 'x')));
        }
        // Hard links: groups of paths to one file, in folders far apart.
        for (int g = 0; g < 12; ++g) {
            const auto& target = files[static_cast<std::size_t>(pick(static_cast<int>(files.size())))];
            for (int k = 0; k < 1 + pick(3); ++k) {
                const auto folder = folders[pick(static_cast<int>(folders.size()))];
                std::error_code ec;
                std::filesystem::create_hard_link(target, folder / ("link" + std::to_string(g) + "_" + std::to_string(k)), ec);
            }
        }
        tmp.write(std::filesystem::relative(root_ / "d1x/Tool.app/Contents/bin", tmp.path()), std::string(5000, 'b'));
        tmp.write(std::filesystem::relative(root_ / ".Trashes/old", tmp.path()), std::string(7000, 't'));
        // Unreadable folders, one of them inside another folder's tree.
        for (const char* name : {"u1", "u2/inner/u3", "u4"}) {
            const auto place = root_ / name;
            std::filesystem::create_directories(place);
            tmp.write(std::filesystem::relative(place / "hidden-from-walk", tmp.path()), "x");
            fake.unreadable[place.string()] = EACCES;
        }
        // Folders whose own values can't be read: entered without a visit. One
        // holds a file, one only an unreadable folder, one nothing at all.
        for (const char* name : {"nv1", "nv2", "nv3"}) {
            std::filesystem::create_directories(root_ / name);
            fake.noValues.insert((root_ / name).string());
        }
        tmp.write(std::filesystem::relative(root_ / "nv1/inside", tmp.path()), std::string(3000, 'n'));
        std::filesystem::create_directories(root_ / "nv2/closed");
        fake.unreadable[(root_ / "nv2/closed").string()] = EPERM;
        fake.locked.insert(files[3].string());
        fake.shared.insert(files[5].string());
        fake.dataless.insert(files[9].string());
        makeDeepChain();
    }
    ~GeneratedTree() { removeDeepChain(); }
    GeneratedTree(const GeneratedTree&) = delete;
    GeneratedTree& operator=(const GeneratedTree&) = delete;

    const std::filesystem::path& root() const { return root_; }

private:
    static constexpr int deepLevels = 40;
    static std::string deepName() { return std::string(120, 'p'); }

    // Made one level at a time from the folder above, as no whole path reaches it.
    void makeDeepChain() {
        int fd = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; i < deepLevels && fd >= 0; ++i) {
            ::mkdirat(fd, deepName().c_str(), 0755);
            const int next = ::openat(fd, deepName().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
        }
        if (fd < 0) return;
        const int file = ::openat(fd, "bottom", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (file >= 0) {
            const std::string content(4100, 'z');
            (void)!::write(file, content.data(), content.size());
            ::close(file);
        }
        ::close(fd);
    }

    // TempFolder's removal works by whole paths, which can't reach the bottom.
    void removeDeepChain() {
        std::vector<int> chain{::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
        while (chain.back() >= 0 && static_cast<int>(chain.size()) <= deepLevels)
            chain.push_back(::openat(chain.back(), deepName().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (chain.back() >= 0) ::unlinkat(chain.back(), "bottom", 0);
        for (std::size_t i = chain.size() - 1; i > 0; --i) {
            if (chain[i] >= 0) ::close(chain[i]);
            if (chain[i - 1] >= 0) ::unlinkat(chain[i - 1], deepName().c_str(), AT_REMOVEDIR);
        }
        if (chain[0] >= 0) ::close(chain[0]);
    }

    std::filesystem::path root_;
};

} // namespace orvo::test
