#pragma once
// A file-facts layer over the real disk with chosen places changed: unreadable,
// locked, on another volume, shared. Tests run as root, where chmod, chattr and
// mount cannot make these cases.

#include "Platform/FileFacts.hpp"

#include <cerrno>
#include <functional>
#include <map>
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
    std::map<std::string, int, std::less<>> listings; // how often each place was listed

    FakeFileFacts() {
        const auto& live = platform::FileFacts::live();
        facts_.values = [this, &live](const platform::Place& p) -> std::optional<platform::ResourceValues> {
            if (noValues.contains(p.path)) return std::nullopt;
            auto v = live.values(p);
            if (!v) return v;
            if (locked.contains(p.path)) v->isUserImmutable = true;
            for (const auto& top : otherVolume)
                if (atOrUnder(p.path, top)) v->volume.mount += 1000;
            return v;
        };
        facts_.list = [this, &live](const platform::Place& p) {
            ++listings[std::string(p.path)];
            if (auto e = find(unreadable, p.path)) return platform::DirectoryListing::failure(e);
            if (auto e = find(unlistable, p.path)) return platform::DirectoryListing::failure(e);
            return live.list(p);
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

    platform::FileFacts facts_;
};

} // namespace orvo::test
