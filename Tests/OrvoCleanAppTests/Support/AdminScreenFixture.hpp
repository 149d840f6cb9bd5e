#pragma once
// What the system junk, maintenance and snapshots screen tests share: a helper
// client over a test root whose commands are only simulated, or one whose
// systemctl says the helper is off, or one that reaches a scripted helper over
// a socket pair, and ways to let the screens' calls and jobs end.

#include "OrvoCleanApp/Helper/HelperActions.hpp"
#include "OrvoCleanApp/Helper/HelperClient.hpp"
#include "OrvoHelper/HelperDispatch.hpp"
#include "OrvoCleanApp/Style/Components.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Removal/ActionLog.hpp"
#include "BackgroundFakes.hpp"
#include "HelperReading.hpp"
#include "Support/Helper/InProcessService.hpp"
#include "Support/RecordingProcessRunner.hpp"
#include "Support/SocketPair.hpp"
#include "WidgetFixture.hpp"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

namespace orvo::test {

// A helper whose every answer the test writes.
class ScriptedHelper final : public OrvoHelperProtocol {
public:
    // Thrown by an answer the test writes: the helper ends the connection
    // without a reply, as one that died while it worked.
    struct Died {};
    // Thrown by an answer the test writes: the helper turns the call away
    // unread, with these words, as one serving as many calls of the user as
    // it takes at once.
    struct TurnedAway {
        std::string why;
    };
    std::function<std::string()> onScan = [] { return std::string("[]"); };
    std::function<std::string(const std::string&, const std::string&)> onHold = [](const auto&, const auto&) {
        return std::string("[]");
    };
    std::function<std::string(const std::string&)> onPutBack = [](const auto&) { return std::string("[]"); };
    std::function<int64_t(int64_t)> onEmpty = [](int64_t) { return int64_t{0}; };
    std::function<std::string(const std::string&)> onMaintenance = [](const auto&) { return std::string("[]"); };
    std::function<int64_t()> onHeldSize = [] { return int64_t{0}; };
    std::function<std::string(const std::string&, const std::string&)> onDeleteSnapshot = [](const auto&, const auto&) {
        return std::string("{}");
    };
    std::function<std::string()> onListSnapshots = [] { return std::string(R"({"volumes":[],"failures":[]})"); };
    // Nothing held of any action, unless the test says otherwise.
    std::function<std::string(const std::string&)> onHeldOf = [](const auto&) { return std::string("[]"); };

    std::string version() override { return "1"; }
    Data scanSystemJunk() override { return onScan(); }
    Data hold(const Data& requests, const std::string& actionID) override { return onHold(requests, actionID); }
    Data putBack(const std::string& actionID) override { return onPutBack(actionID); }
    // Each call is recorded under the lock and answered outside it: an answer
    // the test holds back never holds up another call.
    int64_t emptyHolding(int64_t days) override {
        {
            std::lock_guard guard(lock_);
            emptied_.push_back(days);
        }
        return onEmpty(days);
    }
    Data deleteSnapshot(const std::string& volume, const std::string& date) override {
        {
            std::lock_guard guard(lock_);
            deleted_.emplace_back(volume, date);
        }
        return onDeleteSnapshot(volume, date);
    }
    Data maintenance(const std::string& task) override { return onMaintenance(task); }
    Data listSnapshots() override {
        {
            std::lock_guard guard(lock_);
            ++listed_;
        }
        return onListSnapshots();
    }
    Data heldOf(const std::string& actionID) override {
        {
            std::lock_guard guard(lock_);
            heldOfAsked_.push_back(actionID);
        }
        return onHeldOf(actionID);
    }
    int64_t heldSize() override {
        {
            std::lock_guard guard(lock_);
            ++heldSizeAsked_;
        }
        return onHeldSize();
    }

    // What the helper was asked so far. Its calls come on threads of their own,
    // so these read under the lock that the calls write under.
    std::vector<int64_t> emptied() const { return locked(emptied_); }
    std::vector<std::pair<std::string, std::string>> deleted() const { return locked(deleted_); }
    int heldSizeAsked() const { return locked(heldSizeAsked_); }
    std::vector<std::string> heldOfAsked() const { return locked(heldOfAsked_); }
    int listed() const { return locked(listed_); }

    // A connection whose other end this helper serves on a thread of its own;
    // none once the helper is going, as where nothing listens on the socket.
    HelperClient::Connection connect() {
        test::SocketPair pair;
        std::lock_guard guard(lock_);
        if (going_) return {platform::Descriptor(), "Connection refused"};
        auto answered = std::make_shared<std::atomic<bool>>(false);
        auto serve = [this, answered, fd = std::make_shared<platform::Descriptor>(std::move(pair.helper))] {
            auto frame = HelperWire::readFrame(fd->get());
            auto request = HelperWire::decodeRequest(frame.payload);
            std::optional<HelperWire::Reply> value;
            bool died = !request;
            if (request) try {
                    value = HelperWire::dispatch(*this, *request);
                } catch (const Died&) {
                    died = true;
                } catch (const TurnedAway& away) {
                    value = HelperWire::Refusal{away.why, true};
                }
            // The test's answer has read all it reads: what is left ends at once.
            answered->store(true);
            if (died) return;
            auto reply = HelperWire::encode(request->selector, *value);
            if (reply) HelperWire::writeFrame(fd->get(), *reply);
        };
        threads_.push_back({answered, std::jthread(std::move(serve))});
        return {std::move(pair.app), {}};
    }
    // Waits for the calls whose answer the test wrote has ended: what that
    // answer read (a test's local, its fixture's fields) is read no more once
    // this returns, even where the helper died without replying and nothing
    // else orders that read before the test goes on. A call still held in its
    // answer is left running.
    void joinAnswered() {
        std::vector<Call> ended;
        {
            std::lock_guard guard(lock_);
            auto done = std::stable_partition(threads_.begin(), threads_.end(),
                                              [](const Call& call) { return !call.answered->load(); });
            std::move(done, threads_.end(), std::back_inserter(ended));
            threads_.erase(done, threads_.end());
        }
    }
    // Takes no call from now on and waits for the ones it serves: a thread
    // started later would serve on a helper half gone.
    ~ScriptedHelper() override {
        std::vector<Call> threads;
        {
            std::lock_guard guard(lock_);
            going_ = true;
            threads.swap(threads_);
        }
    }

private:
    template <class T>
    T locked(const T& value) const {
        std::lock_guard guard(lock_);
        return value;
    }

    mutable std::mutex lock_;
    std::vector<int64_t> emptied_;
    std::vector<std::pair<std::string, std::string>> deleted_;
    int heldSizeAsked_ = 0;
    std::vector<std::string> heldOfAsked_;
    int listed_ = 0;
    bool going_ = false;
    // A call's thread, and whether the test's answer to it has ended.
    struct Call {
        std::shared_ptr<std::atomic<bool>> answered;
        std::jthread thread;
    };
    std::vector<Call> threads_;
};

class AdminScreenFixture : public WidgetFixture {
protected:
    URL root = temp.folder("root");
    // What systemctl says of the helper's unit: "active" (on) or "disabled"
    // (then nothing listens on the socket either).
    std::string unit = "active";
    // Whether a helper listens on the socket while the unit is active.
    bool reachable = true;
    // The helper listening there takes no connection in time, as one stopped
    // or stuck: it is running but isn't answering. Set while calls are out.
    std::atomic<bool> stalled = false;
    // Connections asked for, answered or not.
    std::atomic<int> connects = 0;
    ScriptedHelper scripted;
    RecordingProcessRunner commands{[this](const std::vector<std::string>& line) {
        if (line[1] == "is-enabled") return unit == "disabled" ? exited(1, "disabled\n") : exited(0, "enabled\n");
        return exited(unit == "active" ? 0 : 3, unit + "\n");
    }};
    std::shared_ptr<HelperClient> helper;

    void SetUp() override { makeStateWith({}); }
    // The application's objects call the helper, `commands` and the fields
    // above from their own threads until they go: they go first, and the
    // client's end waits for its calls.
    ~AdminScreenFixture() override {
        const std::weak_ptr<HelperClient> client = helper;
        stateObject.reset();
        state.reset();
        helper.reset();
        EXPECT_TRUE(client.expired()) << "the helper client outlives the test, and with it its calls";
    }

    // Whether `actions` came to rest: nothing of it waiting for the helper.
    bool restedAfter(HelperActions& actions) {
        const bool ended = main->runUntil([&] { return actions.pending() == 0; });
        main->drain();
        return ended && actions.pending() == 0;
    }
    // The system junk move `id` while it is still not confirmed.
    static const HelperActions::Unconfirmed* unconfirmedMove(HelperActions& actions, const UUID& id) {
        for (const auto& action : actions.systemJunk().unconfirmed)
            if (action.id == id) return &action;
        return nullptr;
    }

    HelperClient::Environment environment() {
        HelperClient::Environment environment;
        environment.connect = [this] {
            ++connects;
            if (!reachable || unit != "active")
                return HelperClient::Connection{platform::Descriptor(), "Connection refused"};
            if (stalled) return HelperClient::Connection{platform::Descriptor(), "Connection timed out", true};
            return scripted.connect();
        };
        environment.run = commands.runner();
        environment.isFile = [](const std::filesystem::path&) { return true; };
        environment.systemdRunning = [] { return true; };
        environment.bundle = HelperClient::Bundle::in("/opt/orvo-clean");
        // A call the helper turns away unread is sent again at once: the tests wait for nothing.
        environment.busyWait = std::chrono::milliseconds(1);
        return environment;
    }
    // The helper's service in this process over the test root, its commands simulated.
    void useTestRoot() {
        useHelper(HelperClient::make(
            environment(), HelperClient::Substitute{root, test::inProcessService(root, HelperClient::simulatedRun)}, main));
    }
    // The scripted helper over a socket, as systemctl reports `unit`.
    void useScriptedHelper() {
        useHelper(HelperClient::make(environment(), std::nullopt, main));
        ASSERT_TRUE(refreshed(*helper, *main));
    }
    // `client` as the screens' helper, its actions owned by the state as start-up owns them.
    void useHelper(std::shared_ptr<HelperClient> client) {
        helper = std::move(client);
        ownActions();
    }
    // The state owns the actions of `helper` (a test may have made another one since).
    void ownActions() {
        if (!state->helperActions() || state->helperActions()->helper() != helper)
            state->setHelperActions(HelperActions::make(helper, state->log(), main));
    }

    // Runs the main thread until the screen's calls and jobs have all ended.
    template <class View>
    void finish(View& view) {
        ASSERT_TRUE(main->runUntil([&] {
            QCoreApplication::processEvents();
            return view.pendingWork() == 0 && !helper->checking();
        }));
        main->drain();
        settle();
        // The calls answered are over before the test goes on, and with them
        // every read of what their answers capture.
        scripted.joinAnswered();
    }

    template <class T = QWidget>
    static T* find(QWidget& view, const QString& name) {
        settle();
        return view.findChild<T*>(name);
    }
    static void click(QWidget& view, const QString& name) {
        auto* button = find<QAbstractButton>(view, name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        ASSERT_TRUE(button->isEnabled()) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Answers the open confirmation `dialog` with its button `choice`.
    static void answer(QWidget& view, const QString& dialog, const QString& choice) {
        auto* box = find<QMessageBox>(view, dialog);
        ASSERT_NE(box, nullptr) << dialog.toStdString();
        auto* button = box->findChild<QAbstractButton*>(choice);
        ASSERT_NE(button, nullptr) << choice.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }

    // What became of the actions: the log without the lines written before asking.
    std::vector<LogEntry> logged() {
        auto lines = log->entries(Date::now());
        std::erase_if(lines, [](const LogEntry& line) { return line.outcome == Outcome::asked; });
        return lines;
    }
};

} // namespace orvo::test
