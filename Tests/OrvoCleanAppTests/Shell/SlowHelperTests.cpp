// A helper that is slow to answer (busy measuring a big hold, say) holds up no
// window: the pages that work through it open at once and show that its status
// is being checked, the event loop keeps turning, and the card follows the
// answer when it comes.

#include "OrvoCleanAppTests/Support/LiveApplicationFixture.hpp"
#include "OrvoCleanApp/Maintenance/MaintenanceView.hpp"
#include "OrvoCleanApp/Shell/MainWindow.hpp"
#include "OrvoCleanApp/Shell/HelperStatusCard.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/HelperProtocol/HelperWire.hpp"
#include "OrvoCleanAppTests/Support/BackgroundFakes.hpp"
#include "OrvoCleanAppTests/Support/WidgetFixture.hpp"
#include "Support/SocketPair.hpp"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

using namespace orvo;
using namespace orvo::test;

namespace {

// The helper's end of each connection: reads the request and answers a
// version request only once the test lets it, so that it is still being asked
// whatever the machine's load; any other request is closed unanswered.
class SlowHelper {
public:
    HelperClient::Connection connect() {
        test::SocketPair pair;
        std::lock_guard guard(lock_);
        threads_.emplace_back([this, fd = std::make_shared<platform::Descriptor>(std::move(pair.helper))] {
            auto frame = HelperWire::readFrame(fd->get());
            auto request = HelperWire::decodeRequest(frame.payload);
            if (!request || request->selector != HelperWire::Selector::version) return;
            ++asked_;
            answer_.pass();
            HelperWire::writeFrame(fd->get(),
                                   HelperWire::encodeReply(request->selector, HelperWire::Value(std::string("1"))).value());
            ++answered_;
        });
        return {std::move(pair.app), {}};
    }
    // Lets the version requests asked so far, and any later one, be answered.
    void answer() { answer_.open(); }
    int asked() const { return asked_; }
    int answered() const { return answered_; }
    ~SlowHelper() {
        answer();
        std::vector<std::jthread> threads;
        {
            std::lock_guard guard(lock_);
            threads.swap(threads_);
        }
    }

private:
    std::mutex lock_;
    WorkGate answer_{false};
    std::atomic<int> asked_{0};
    std::atomic<int> answered_{0};
    std::vector<std::jthread> threads_;
};

class SlowHelperPages : public LiveApplicationFixture {
protected:
    SlowHelper slow;
    std::shared_ptr<HelperClient> client;

    OrvoCleanApp::System slowSystem() {
        return [this](std::shared_ptr<MainExecutor> main) {
            StartUpSystem made = system()(main);
            HelperClient::Environment environment = helperEnvironment();
            environment.connect = [this] { return slow.connect(); };
            client = HelperClient::make(environment, std::nullopt, main);
            made.helper = client;
            return made;
        };
    }
};

} // namespace

TEST_F(SlowHelperPages, APageOpensAtOnceAndTheWindowAnswersWhileTheHelperIsAsked) {
    OrvoCleanApp app(slowSystem());
    MainWindow& window = app.mainWindow();
    window.resize(1180, 760);
    window.show();
    settle();

    app.state().setSelectedScreen("maintenance");
    settle();
    // The page has no meta-object of its own: found by its name.
    auto* page = window.findChild<QWidget*>("maintenanceView");
    ASSERT_TRUE(page);
    auto* card = page->findChild<HelperStatusCard*>();
    ASSERT_TRUE(card);
    ASSERT_TRUE(waitFor([&] { return slow.asked() > 0; }));
    // The page is there before the helper has said a word, and the loop still
    // turns while it is asked: a timer runs, and the card says it is checking.
    struct Turn {
        int answered = -1;
        bool checking = false;
        QString note;
        bool installShown = true;
    };
    std::optional<Turn> turn;
    QTimer::singleShot(0, &window, [&] {
        turn = Turn{slow.answered(), client->checking(), card->findChild<QLabel*>("helperNote")->text(),
                    card->findChild<QPushButton*>("helperInstall")->isVisibleTo(card)};
    });
    ASSERT_TRUE(waitFor([&] { return turn.has_value(); }));
    EXPECT_EQ(turn->answered, 0);
    EXPECT_TRUE(turn->checking);
    EXPECT_EQ(turn->note, qshown(S::helperChecking));
    EXPECT_FALSE(turn->installShown);
    EXPECT_TRUE(card->isVisible());
    saveScreen(window, "maintenance-helper-checking");

    // The answer comes: the helper is on and the card goes. A machine so busy
    // that the client gave up waiting for the held answer (it waits 1.5 s, as
    // it does for a helper that doesn't answer) asks again, answered at once.
    slow.answer();
    ASSERT_TRUE(waitFor([&] { return !client->checking(); }));
    if (client->state() != HelperClient::State::on()) {
        client->refresh();
        ASSERT_TRUE(waitFor([&] { return !client->checking(); }));
    }
    EXPECT_EQ(client->state(), HelperClient::State::on());
    settle();
    EXPECT_FALSE(card->isVisible());
}
