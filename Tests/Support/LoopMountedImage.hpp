#pragma once
// A file system image made by `mkfs`, loop-mounted at a folder while it lives,
// for the tests that need a real file system of another kind (they need root).
// mounted() says whether every step worked; the image is removed afterwards.

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Support/ShellWord.hpp"

namespace orvo::test {

class LoopMountedImage {
public:
    // `size` as truncate takes it ("32M"); `mkfs` is the command line before the image's path.
    LoopMountedImage(const std::filesystem::path& image, const std::filesystem::path& mountPoint,
                     const std::string& size, const std::string& mkfs)
        : image_(image), mountPoint_(mountPoint) {
        std::filesystem::create_directories(mountPoint_);
        mounted_ = run("truncate -s " + size + " " + quoted(image_)) && run(mkfs + " " + quoted(image_)) &&
                   run("mount -o loop " + quoted(image_) + " " + quoted(mountPoint_));
    }
    ~LoopMountedImage() {
        if (mounted_) run("umount " + quoted(mountPoint_));
        std::error_code ignored;
        std::filesystem::remove(image_, ignored);
    }
    LoopMountedImage(const LoopMountedImage&) = delete;
    LoopMountedImage& operator=(const LoopMountedImage&) = delete;

    bool mounted() const { return mounted_; }

private:
    static std::string quoted(const std::filesystem::path& path) { return shellWord(path); }
    static bool run(const std::string& command) {
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    }

    std::filesystem::path image_;
    std::filesystem::path mountPoint_;
    bool mounted_ = false;
};

} // namespace orvo::test
