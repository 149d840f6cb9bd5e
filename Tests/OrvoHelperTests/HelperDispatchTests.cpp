#include "OrvoHelper/HelperDispatch.hpp"

#include "Support/Core/WireSamples.hpp"
#include "Support/Helper/WireEnds.hpp"
#include "Support/SocketPair.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>

using namespace orvo;
using namespace orvo::HelperWire;

using test::call;
using test::everySelector;
using test::frameHeader;
using test::serve;
using test::ServeEnd;
using test::SocketPair;
using test::writeRaw;

namespace {

// Records each call and answers from `everySelector`.
class ScriptedHelper final : public OrvoHelperProtocol {
public:
    std::vector<Request> received;

    std::string version() override { return answer({Selector::version, {}}); }
    Data scanSystemJunk() override { return answer({Selector::scanSystemJunk, {}}); }
    Data hold(const Data& requests, const std::string& actionID) override {
        return answer({Selector::hold, {requests, actionID}});
    }
    Data putBack(const std::string& actionID) override { return answer({Selector::putBack, {actionID}}); }
    int64_t emptyHolding(int64_t days) override {
        received.push_back({Selector::emptyHolding, {days}});
        return std::get<int64_t>(everySelector()[4].reply);
    }
    Data deleteSnapshot(const std::string& volume, const std::string& date) override {
        return answer({Selector::deleteSnapshot, {volume, date}});
    }
    Data maintenance(const std::string& task) override { return answer({Selector::maintenance, {task}}); }
    int64_t heldSize() override {
        received.push_back({Selector::heldSize, {}});
        return std::get<int64_t>(everySelector()[7].reply);
    }
    Data listSnapshots() override { return answer({Selector::listSnapshots, {}}); }
    Data heldOf(const std::string& actionID) override { return answer({Selector::heldOf, {actionID}}); }

private:
    std::string answer(Request request) {
        received.push_back(request);
        return std::get<std::string>(everySelector()[static_cast<size_t>(request.selector)].reply);
    }
};

} // namespace

TEST(HelperDispatch, TheServerAnswersEverySelectorUntilThePeerCloses) {
    SocketPair pair;
    ScriptedHelper helper;
    ServeEnd end{};
    std::jthread server([&] { end = serve(pair.helper.get(), helper); });
    for (const auto& c : everySelector())
        EXPECT_EQ(call(pair.app.get(), c.request), c.reply) << static_cast<int>(c.request.selector);
    ::shutdown(pair.app.get(), SHUT_WR);
    server.join();
    EXPECT_EQ(end, ServeEnd::peerClosed);
    ASSERT_EQ(helper.received.size(), everySelector().size());
    for (size_t i = 0; i < everySelector().size(); ++i) EXPECT_EQ(helper.received[i], everySelector()[i].request);
}

TEST(HelperDispatch, TheServerSkipsAnOversizedRequestAndAnswersTheNext) {
    SocketPair pair;
    ScriptedHelper helper;
    std::jthread server([&] { serve(pair.helper.get(), helper); });
    std::jthread writer([&] { writeRaw(pair.app.get(), frameHeader(maxPayload + 1) + std::string(maxPayload + 1, '{')); });
    writer.join();
    EXPECT_EQ(call(pair.app.get(), {Selector::version, {}}), Value{std::string("1")});
    ::shutdown(pair.app.get(), SHUT_WR);
    server.join();
    EXPECT_EQ(helper.received.size(), 1u);
}

TEST(HelperDispatch, AnUnknownSelectorOrMalformedFrameEndsTheConnectionUnanswered) {
    for (const char* payload :
         {R"({"sel":"rm:reply:","args":[]})", "{\"sel\":", R"({"sel":"putBack:reply:","args":[1]})"}) {
        SocketPair pair;
        ScriptedHelper helper;
        ServeEnd end{};
        std::jthread server([&] { end = serve(pair.helper.get(), helper); });
        ASSERT_TRUE(writeFrame(pair.app.get(), payload));
        ASSERT_TRUE(writeFrame(pair.app.get(), encodeRequest({Selector::version, {}}).value()));
        server.join();
        pair.helper.reset(); // what the caller of serve does at its end
        EXPECT_EQ(end, ServeEnd::refusedFrame) << payload;
        EXPECT_TRUE(helper.received.empty()) << payload;
        // Closed with our next request unread: the stream ends, or is reset, with no reply.
        EXPECT_NE(readFrame(pair.app.get()).status, ReadStatus::frame) << payload;
    }
}

// A service that refuses a call whole (HelperRefusal) has it answered, for any
// selector, with its words in place of the reply, and goes on serving.
TEST(HelperDispatch, AServicesRefusalOfAWholeCallTravelsWithItsWordsForEverySelector) {
    class Refusing final : public OrvoHelperProtocol {
    public:
        std::string version() override { throw HelperRefusal("busy"); }
        Data scanSystemJunk() override { throw HelperRefusal("busy"); }
        Data hold(const Data&, const std::string&) override { throw HelperRefusal("busy"); }
        Data putBack(const std::string&) override { throw HelperRefusal("busy"); }
        int64_t emptyHolding(int64_t) override { throw HelperRefusal("busy"); }
        Data deleteSnapshot(const std::string&, const std::string&) override { throw HelperRefusal("busy"); }
        Data maintenance(const std::string&) override { throw HelperRefusal("busy"); }
        int64_t heldSize() override { throw HelperRefusal("busy"); }
        Data listSnapshots() override { throw HelperRefusal("busy"); }
        Data heldOf(const std::string&) override { throw HelperRefusal("busy"); }
    } refusing;
    SocketPair pair;
    std::jthread server([&] { serve(pair.helper.get(), refusing); });
    for (const auto& c : everySelector()) {
        const auto name = static_cast<int>(c.request.selector);
        EXPECT_EQ(dispatch(refusing, c.request), (Reply{Refusal{"busy", false}})) << name;
        ASSERT_TRUE(writeFrame(pair.app.get(), encodeRequest(c.request).value())) << name;
        auto frame = readFrame(pair.app.get());
        ASSERT_EQ(frame.status, ReadStatus::frame) << name;
        EXPECT_EQ(decodeRefusal(frame.payload), (Refusal{"busy", false})) << name;
        EXPECT_EQ(decodeReply(c.request.selector, frame.payload), std::nullopt) << name;
    }
    ::shutdown(pair.app.get(), SHUT_WR);
}
