// Emptyings and the expiry at once: what one call set aside and is removing
// is no leftover of another's, so each item is written removed once, by the
// call that removed it, and each answer counts what its own call removed;
// what a call killed midway left behind is still swept.
#include "OrvoHelper/HelperService.hpp"
#include "OrvoHelper/HoldingArea.hpp"
#include "Platform/UUID.hpp"
#include "Support/Helper/LogDiskDouble.hpp"
#include "Support/Helper/MacOSHelperLayout.hpp"
#include "Support/TempFolder.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace orvo;
namespace fs = std::filesystem;
using test::FakeDisk;
using test::messagesOf;
using test::quotedItem;

namespace {

constexpr uid_t user = 61300;
constexpr double day = 86400;
// Long enough for any machine; only a call that never comes waits it out.
constexpr auto neverComes = std::chrono::seconds(120);

// Opens the window in which one call (the leader) has renamed what it removes
// to the names an emptying leaves, and is removing it; the leader goes on only
// once every other call has answered. The other calls look into the holding
// folder only once the leader is removing (`lookWhileRemoving`), or choose an
// action first, before the leader looks, and go on once it is removing
// (`chooseFirst`).
class RemovalWindow {
public:
    enum Others { lookWhileRemoving, chooseFirst };
    RemovalWindow(fs::path holding, int others, Others how = lookWhileRemoving)
        : holding_(std::move(holding).string()), others_(others), how_(how) {
        facts_.list = [this](const platform::Place& place) {
            const std::string_view path(place.path);
            if (path == holding_) {
                lookWhenOpen();
            } else if (path.find("/.gone-") != std::string_view::npos) {
                holdTheLeader();
            } else if (path.starts_with(holding_ + "/") && path.find('/', holding_.size() + 1) == std::string::npos) {
                auto listed = platform::FileFacts::live().list(place);
                chosen();
                return listed;
            }
            return platform::FileFacts::live().list(place);
        };
    }
    const platform::FileFacts& facts() const { return facts_; }

    // The calls of this thread lead.
    void lead() {
        std::lock_guard guard(lock_);
        leader_ = std::this_thread::get_id();
    }
    // A call other than the leader's has answered.
    void answered() {
        std::lock_guard guard(lock_);
        ++answered_;
        changed_.notify_all();
    }
    bool opened() {
        std::lock_guard guard(lock_);
        return removing_;
    }

private:
    bool leads() const { return std::this_thread::get_id() == leader_; }
    void wait(std::unique_lock<std::mutex>& guard, const std::function<bool()>& until, const char* what) {
        EXPECT_TRUE(changed_.wait_for(guard, neverComes, until)) << what;
    }
    void lookWhenOpen() {
        std::unique_lock guard(lock_);
        if (how_ == chooseFirst) {
            if (leads()) wait(guard, [&] { return static_cast<int>(chose_.size()) == others_; }, "no other call chose");
        } else if (!leads()) {
            wait(guard, [&] { return removing_; }, "the leader never removed");
        }
    }
    // Another call has listed an action it chose.
    void chosen() {
        std::unique_lock guard(lock_);
        if (how_ != chooseFirst || leads() || !chose_.insert(std::this_thread::get_id()).second) return;
        changed_.notify_all();
        wait(guard, [&] { return removing_; }, "the leader never removed");
    }
    void holdTheLeader() {
        std::unique_lock guard(lock_);
        if (!leads() || removing_) return;
        removing_ = true;
        changed_.notify_all();
        wait(guard, [&] { return answered_ == others_; }, "the other calls never answered");
    }

    std::string holding_;
    int others_;
    Others how_;
    platform::FileFacts facts_ = platform::FileFacts::live();
    std::mutex lock_;
    std::condition_variable changed_;
    std::thread::id leader_;
    std::set<std::thread::id> chose_;
    bool removing_ = false;
    int answered_ = 0;
};

// One holding area of its own, with the service over it and its log.
class Area {
public:
    test::TempFolder root;
    FakeDisk fake;
    std::vector<std::string> ids; // of the actions held, in turn

    HelperService serviceOver(const platform::FileFacts& files) {
        return HelperService(
            root.path(), [](const std::vector<std::string>& line) { return CommandResult{line.at(0), 0, 0.1, ""}; },
            [](const std::string&) { return true; }, macOSHelperLayout(), files, fake.disk());
    }
    HelperService service = serviceOver(platform::FileFacts::live());

    fs::path holding() const { return root / service.layout.holdingFolder; }
    // The change lines, also those of the log moved aside once its first line was a week old.
    std::vector<std::string> changes() const {
        const fs::path log = HelperService::changeLogOf(root / service.layout.helperLog);
        auto lines = messagesOf(fs::path(log).concat(".1"));
        for (auto& line : messagesOf(log)) lines.push_back(std::move(line));
        return lines;
    }
    void laterBy(double seconds) { fake.clockShift = fake.clockShift.load() + seconds; }

    // `actions` holds of the user's, `items` files each: the paths held.
    std::vector<std::string> held(int actions, int items) {
        HelperService::CallerScope as(user);
        std::vector<std::string> paths;
        for (int a = 0; a < actions; ++a) {
            std::vector<HoldRequest> requests;
            for (int i = 0; i < items; ++i) {
                const auto item =
                    root.write("Library/Caches/held-" + std::to_string(a) + "-" + std::to_string(i) + ".bin", "x");
                struct stat facts {};
                EXPECT_EQ(::lstat(item.c_str(), &facts), 0);
                requests.push_back({item.string(), int64_t{facts.st_blocks} * 512, std::nullopt});
                paths.push_back(item.string());
            }
            ids.push_back(UUID::random().uuidString());
            const auto outcomes =
                HelperJSON::decodeHoldOutcomes(service.hold(HelperJSON::encode(requests).value(), ids.back())).value();
            EXPECT_EQ(std::count_if(outcomes.begin(), outcomes.end(), [](const auto& o) { return o.ok; }), items);
        }
        return paths;
    }
    std::vector<std::string> actionFolders() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(holding()))
            if (!entry.path().filename().string().starts_with(".back-")) names.push_back(entry.path().filename());
        return names;
    }
};

std::size_t linesWith(const std::vector<std::string>& lines, const std::string& part) {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& line) { return line.find(part) != std::string::npos; }));
}

// The actions and items the closing lines of the calls named `call` count, added up.
std::pair<int64_t, int64_t> closingCounts(const std::vector<std::string>& lines, const std::string& call) {
    const std::regex closing(".*" + call + R"( \(older than \d+ days\): (\d+) actions, (\d+) items?$)");
    int64_t actions = 0, items = 0;
    for (const auto& line : lines) {
        std::smatch m;
        if (!std::regex_match(line, m, closing)) continue;
        actions += std::stoll(m[1]);
        items += std::stoll(m[2]);
    }
    return {actions, items};
}

// Every item is written removed once, and nothing as ended partway.
void expectEachRemovedOnce(const std::vector<std::string>& lines, const std::vector<std::string>& items) {
    std::vector<std::string> notOnce;
    for (const auto& item : items)
        if (const auto written = linesWith(lines, ": removed " + quotedItem(item)); written != 1)
            notOnce.push_back(item + " written removed " + std::to_string(written) + " times");
    EXPECT_TRUE(notOnce.empty()) << notOnce.size() << " items, the first: " << notOnce.front();
    EXPECT_EQ(linesWith(lines, ": removed "), items.size());
    EXPECT_EQ(linesWith(lines, "ended partway"), 0u);
}

// How many descriptors of this process have `file` open.
int descriptorsOf(const fs::path& file) {
    int open = 0;
    std::error_code error;
    for (fs::directory_iterator at("/proc/self/fd", error), end; !error && at != end; at.increment(error)) {
        std::error_code gone;
        if (fs::read_symlink(at->path(), gone) == file) ++open;
    }
    return open;
}

enum class Call { emptying, expiry };

int64_t run(HelperService& service, Call call) {
    HelperService::CallerScope as(user);
    if (call == Call::expiry) return service.expireHolding();
    try {
        return service.emptyHolding(0);
    } catch (const HelperRefusal& refusal) {
        ADD_FAILURE() << "refused: " << refusal.what();
        return 0;
    }
}

// Calls started together, the first leading: the actions each answered as removed.
std::vector<int64_t> together(HelperService& service, RemovalWindow& window, const std::vector<Call>& calls) {
    std::vector<int64_t> answers(calls.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < calls.size(); ++i)
        threads.emplace_back([&, i] {
            if (i == 0) window.lead();
            answers[i] = run(service, calls[i]);
            if (i != 0) window.answered();
        });
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(window.opened()) << "the leader never removed anything";
    return answers;
}

} // namespace

// Three calls of one user empty at once while the first removes what it set
// aside, the two others looking then, or having looked at its actions before
// it set them aside: each item is written removed once, by the first, none
// ended partway, and the answers add up to the actions that were held. The
// others choose again under the lock, where what the first set aside is its
// own: they write down nothing of it.
TEST(EmptyingTogether, ThreeEmptyingsOfOneUserWriteEachItemRemovedOnce) {
    struct Case {
        const char* name;
        RemovalWindow::Others others;
        std::size_t turnedAway; // the actions the others wrote down and found gone
    };
    for (const Case c : {Case{"the others look while it removes", RemovalWindow::lookWhileRemoving, 0},
                         Case{"the others looked first", RemovalWindow::chooseFirst, 0}}) {
        SCOPED_TRACE(c.name);
        Area area;
        const auto items = area.held(4, 250);
        RemovalWindow window(area.holding(), 2, c.others);
        HelperService racing = area.serviceOver(window.facts());

        const auto answers = together(racing, window, {Call::emptying, Call::emptying, Call::emptying});

        EXPECT_EQ(answers, (std::vector<int64_t>{4, 0, 0}));
        const auto lines = area.changes();
        expectEachRemovedOnce(lines, items);
        EXPECT_EQ(closingCounts(lines, "empty holding"), (std::pair<int64_t, int64_t>{4, 1000}));
        // Every line of what a call was about to remove has its outcome.
        EXPECT_EQ(linesWith(lines, "about to empty "), 4 + c.turnedAway);
        EXPECT_EQ(linesWith(lines, "not made: \"another call put it back or removed it first\""), c.turnedAway);
        EXPECT_TRUE(area.actionFolders().empty());
        for (const auto& item : items) EXPECT_FALSE(fs::exists(item)) << item;
    }
}

// The expiry beside an emptying, whichever removes first: each item written
// removed once, by the call that removed it, and each answer its own.
TEST(EmptyingTogether, TheExpiryBesideAnEmptyingWritesEachItemRemovedOnce) {
    struct Case {
        const char* name;
        Call first, second;
    };
    for (const Case c : {Case{"the emptying first", Call::emptying, Call::expiry},
                         Case{"the expiry first", Call::expiry, Call::emptying}}) {
        SCOPED_TRACE(c.name);
        Area area;
        const auto items = area.held(2, 150);
        area.laterBy((HoldingArea::keptDays + 2) * day); // as old as the expiry removes
        RemovalWindow window(area.holding(), 1);
        HelperService racing = area.serviceOver(window.facts());

        const auto answers = together(racing, window, {c.first, c.second});

        EXPECT_EQ(answers, (std::vector<int64_t>{2, 0}));
        const auto lines = area.changes();
        expectEachRemovedOnce(lines, items);
        const char* first = c.first == Call::emptying ? "emptied " : "expired ";
        EXPECT_EQ(linesWith(lines, first), items.size());
        const auto emptied = closingCounts(lines, "empty holding"), expired = closingCounts(lines, "expire holding");
        EXPECT_EQ(emptied.first + expired.first, 2);
        EXPECT_EQ(emptied.second + expired.second, 300);
        EXPECT_TRUE(area.actionFolders().empty());
    }
}

// What a call killed while it removed left behind, under the name of this
// process's id or another's, is no call's of this process: the owner's
// emptying, or the expiry, sweeps it and writes each item removed once.
TEST(EmptyingTogether, WhatAKilledEarlierRunLeftIsStillSwept) {
    for (const Call call : {Call::emptying, Call::expiry}) {
        SCOPED_TRACE(call == Call::emptying ? "by the emptying" : "by the expiry");
        Area area;
        const auto items = area.held(2, 3);
        auto folders = area.actionFolders();
        std::sort(folders.begin(), folders.end());
        ASSERT_EQ(folders.size(), 2u);
        // Set aside as an emptying does, and never removed: one by a run that
        // had this process's id, one by a run whose process is gone.
        const std::vector<std::string> pids{std::to_string(::getpid()), "999999999"};
        for (std::size_t i = 0; i < folders.size(); ++i)
            fs::rename(area.holding() / folders[i], area.holding() / (".gone-" + std::to_string(user) + "-" +
                                                                      folders[i] + "-" + pids[i] + ".1.12345"));
        area.laterBy((HoldingArea::keptDays + 2) * day);

        EXPECT_EQ(run(area.service, call), 2);

        const auto lines = area.changes();
        expectEachRemovedOnce(lines, items);
        EXPECT_EQ(linesWith(lines, "(what an earlier emptying left): removed "), items.size());
        EXPECT_TRUE(area.actionFolders().empty());
    }
}

// The expiry beside a put back that is removing the folder of an action all
// of whose items came back, whose record went first: for that moment, under
// the put back's lock, the folder holds neither record nor draft. The expiry
// starts then, and goes on once it waits for the lock (or, choosing without
// it, once it has chosen): it chooses under the lock, finds the folder gone
// and writes no line of it, neither what it was about to do nor a failure.
TEST(EmptyingTogether, TheExpiryBesideAFinishingPutBackWritesNoLineOfItsFolder) {
    Area area;
    const auto items = area.held(1, 3);
    ASSERT_EQ(area.actionFolders().size(), 1u);
    const fs::path action = area.holding() / area.actionFolders().front();
    const fs::path backRecord = area.holding() / (".back-" + action.filename().string());
    const fs::path lockFile = fs::canonical(area.holding()).string() + std::string(HoldingArea::lockSuffix);
    const std::thread::id puttingBack = std::this_thread::get_id();
    std::atomic<int64_t> expired = -1;
    std::thread expiry;
    bool met = false;
    platform::FileFacts files = platform::FileFacts::live();
    HelperService* racing = nullptr; // the service both calls go through, made over `files`
    files.values = [&](const platform::Place& place) {
        // The put back's removal of the folder, every item back and recorded so.
        if (!met && std::this_thread::get_id() == puttingBack &&
            std::string_view(place.path).starts_with(action.string() + "/") && fs::exists(backRecord)) {
            met = true;
            fs::remove(action / HoldingArea::manifestName);
            expiry = std::thread([&] { expired = racing->expireHolding(); });
            const auto until = std::chrono::steady_clock::now() + neverComes;
            while (descriptorsOf(lockFile) < 2 && expired < 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            EXPECT_GE(descriptorsOf(lockFile), 2) << "the expiry never went for the lock";
        }
        return platform::FileFacts::live().values(place);
    };
    HelperService service = area.serviceOver(files);
    racing = &service;
    {
        HelperService::CallerScope as(user);
        const auto back = HelperJSON::decodeHoldOutcomes(service.putBack(area.ids.front())).value();
        EXPECT_EQ(std::count_if(back.begin(), back.end(), [](const auto& o) { return o.ok; }), 3);
    }
    ASSERT_TRUE(met) << "the put back never removed the folder";
    expiry.join();

    EXPECT_EQ(expired, 0);
    const auto lines = area.changes();
    EXPECT_EQ(linesWith(lines, "expire "), 0u);
    EXPECT_EQ(linesWith(lines, " not made: "), 0u);
    EXPECT_EQ(linesWith(lines, ": put back " + area.ids.front() + " ok "), items.size());
    EXPECT_TRUE(area.actionFolders().empty());
    for (const auto& item : items) EXPECT_TRUE(fs::exists(item)) << item;
}
