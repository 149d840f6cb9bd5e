#pragma once
// A file-facts layer over the real disk with chosen places changed: unreadable,
// locked, on another volume, shared, resolved elsewhere, without a Trash, on a
// file system that keeps no birth time, one file under two paths. Tests
// run as root, where chmod, chattr and mount cannot make these cases. The lock is only ever changed in `locked`,
// never on the disk, and a rename between a place on another volume and one
// outside it fails with EXDEV as it would between two real volumes.

#include "Platform/Errors.hpp"
#include "Platform/FileFacts.hpp"

#include <cerrno>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace orvo::test {

class FakeFileFacts {
public:
    using Paths = std::set<std::string, std::less<>>;
    using Errors = std::map<std::string, int, std::less<>>;

    Errors unreadable;  // path -> errno for listing and for opening it
    Errors unlistable;  // path -> errno for listing only; it still opens
    Paths noValues;     // its values cannot be read
    Paths locked;       // carries the immutable attribute
    Paths otherVolume;  // this place and everything inside it lie on another volume
    Paths shared;       // shares blocks with a clone
    Errors lockFailures; // path -> errno when its immutable attribute is changed
    Paths dataless;     // its content lives only in a cloud
    Errors unopenable;  // path -> errno for opening a file to read its content
    std::map<std::string, std::string, std::less<>> realPaths; // path -> what resolving it answers (a link swapped in)
    Paths noTrash;      // this place and everything inside it lie on a volume without a usable Trash
    Paths noBirthTime;  // this place and everything inside it lie on a file system that keeps no birth time
    // path -> the path whose device and inode it reports: one file under two
    // paths, as a folder mounted a second time shows it
    std::map<std::string, std::string, std::less<>> sameFileAs;
    std::map<std::string, int, std::less<>> listings; // how often each place was listed or read a part at a time (read once all is done)

    FakeFileFacts() {
        const auto& live = platform::FileFacts::live();
        facts_.values = [this, &live](const platform::Place& p) -> std::optional<platform::ResourceValues> {
            if (noValues.contains(p.path)) return std::nullopt;
            auto v = live.values(p);
            if (!v) return v;
            if (locked.contains(p.path)) v->isUserImmutable = true;
            if (dataless.contains(p.path)) v->isDataless = true;
            if (auto it = sameFileAs.find(p.path); it != sameFileAs.end())
                if (auto other = live.values(platform::Place::at(it->second))) {
                    v->volume = other->volume;
                    v->inode = other->inode;
                }
            for (const auto& top : otherVolume)
                if (atOrUnder(p.path, top)) v->volume.mount += 1000;
            return v;
        };
        facts_.list = [this, &live](const platform::Place& p) {
            {
                // Scanners may list from several threads at once.
                std::lock_guard guard(listingsLock_);
                ++listings[std::string(p.path)];
            }
            if (auto e = find(unreadable, p.path)) return platform::DirectoryListing::failure(e);
            if (auto e = find(unlistable, p.path)) return platform::DirectoryListing::failure(e);
            return live.list(p);
        };
        facts_.stream = [this, &live](const platform::Place& p) {
            {
                std::lock_guard guard(listingsLock_);
                ++listings[std::string(p.path)];
            }
            if (auto e = find(unreadable, p.path)) return platform::DirectoryStream::failure(e);
            if (auto e = find(unlistable, p.path)) return platform::DirectoryStream::failure(e);
            return live.stream(p);
        };
        facts_.probe = [this, &live](const platform::Place& p) {
            if (auto e = find(unreadable, p.path)) return e;
            return live.probe(p);
        };
        facts_.mayShareStorage = [this, &live](const platform::Place& p) {
            return !shared.empty() || live.mayShareStorage(p);
        };
        facts_.sharesStorage = [this, &live](const platform::Place& p, int64_t allocated) {
            return shared.contains(p.path) || live.sharesStorage(p, allocated);
        };
        facts_.setUserImmutable = [this, &live](const platform::Place& p, bool immutable) {
            if (auto e = find(lockFailures, p.path)) return e;
            if (!live.values(p)) return ENOENT;
            if (immutable) locked.insert(std::string(p.path));
            else if (auto it = locked.find(p.path); it != locked.end()) locked.erase(it);
            return 0;
        };
        facts_.setMode = live.setMode;
        facts_.renameNoReplace = [this, &live](const platform::Place& from, const platform::Place& to) {
            if (volumeOf(parentOf(from.path)) != volumeOf(parentOf(to.path))) return EXDEV;
            return live.renameNoReplace(from, to);
        };
        facts_.openForReading = [this, &live](const platform::Place& p) {
            if (auto e = find(unopenable, p.path)) return -e;
            return live.openForReading(p);
        };
        facts_.realPath = [this, &live](const std::string& path) {
            if (auto it = realPaths.find(path); it != realPaths.end()) return it->second;
            return live.realPath(path);
        };
        facts_.moveToTrash = [this, &live](const std::string& item, const platform::BeforeReserving& beforeReserving,
                                           const std::vector<std::string>& companions) {
            for (const auto& top : noTrash)
                if (atOrUnder(item, top)) throw NoTrashOnVolumeError(top);
            return live.moveToTrash(item, beforeReserving, companions);
        };
        facts_.keepsBirthTime = [this](const platform::Place& p) {
            for (const auto& top : noBirthTime)
                if (atOrUnder(p.path, top)) return false;
            return true;
        };
    }
    FakeFileFacts(const FakeFileFacts&) = delete;
    FakeFileFacts& operator=(const FakeFileFacts&) = delete;

    const platform::FileFacts& layer() const { return facts_; }
    operator const platform::FileFacts&() const { return facts_; }

private:
    static int find(const Errors& errors, std::string_view path) {
        auto it = errors.find(path);
        return it == errors.end() ? 0 : it->second;
    }
    static bool atOrUnder(std::string_view path, std::string_view top) {
        return path.starts_with(top) && (path.size() == top.size() || path[top.size()] == '/');
    }
    static std::string_view parentOf(std::string_view path) {
        auto slash = path.rfind('/');
        return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    }
    // The innermost place of `otherVolume` that holds `path`; empty for the disk itself.
    std::string volumeOf(std::string_view path) const {
        std::string top;
        for (const auto& t : otherVolume)
            if (atOrUnder(path, t) && t.size() > top.size()) top = t;
        return top;
    }

    platform::FileFacts facts_;
    std::mutex listingsLock_;
};

} // namespace orvo::test
