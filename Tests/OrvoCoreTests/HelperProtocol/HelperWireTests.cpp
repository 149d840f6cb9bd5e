#include "OrvoCore/HelperProtocol/HelperWire.hpp"
#include "OrvoCore/HelperProtocol/SnapshotRecords.hpp"
#include "Platform/Descriptor.hpp"
#include "Support/Core/WireEnds.hpp"
#include "Support/SocketPair.hpp"

#include <bit>
#include <iterator>
#include <gtest/gtest.h>
#include <limits>
#include <sys/socket.h>
#include <thread>

using namespace orvo;
using namespace orvo::HelperWire;
using platform::Descriptor;

using test::call;
using test::serve;
using test::ServeEnd;
using test::SocketPair;

namespace {

// Raw bytes of a frame header, for frames the writer itself would refuse.
std::string header(uint32_t length) {
    return {static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
            static_cast<char>(length)};
}

void writeRaw(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        ASSERT_GT(n, 0);
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

const Date awkward{754'000'000.123456789};

const std::string junkReply =
    HelperJSON::encode(std::vector<SystemJunkItem>{
                           {"/var/cache/big", true, 1 << 30, awkward, "System caches"},
                           {"/var/log/syslog.2.gz", false, 4096, std::nullopt, "Rotated system logs"},
                       })
        .value();
const std::string holdArgument = HelperJSON::encode(std::vector<HoldRequest>{{"/var/cache/big", 1 << 30, awkward},
                                                                             {"/var/cache/x\ny", 1, std::nullopt}})
                                     .value();
const std::string outcomesReply =
    HelperJSON::encode(std::vector<HoldOutcome>{{"/var/cache/big", true, std::nullopt, "/h/0/big"},
                                                {"/var/cache/x\ny", false, "no longer exists", std::nullopt}})
        .value();
const std::string snapshotReply = HelperJSON::encode(CommandResult{"tmutil", -1, 0, "refused"}).value();
const std::string snapshotListing =
    SnapshotJSON::encode(SnapshotListing{{{"/", {{"42", Date(1.5), SnapshotTool::snapper, "root", 4096, "x\ny"}}}},
                                         {{SnapshotTool::timeshift, "E: no device"}}})
        .value();
const std::string maintenanceReply =
    HelperJSON::encode(std::vector<CommandResult>{{"/usr/sbin/purge", 0, 0.1 + 0.2, "ok \u2192 done"}}).value();

struct Call {
    Request request;
    Value reply;
};

// One call of every selector, with arguments and replies that carry all four records.
const std::vector<Call> everySelector{
    {{Selector::version, {}}, std::string("1")},
    {{Selector::scanSystemJunk, {}}, junkReply},
    {{Selector::hold, {holdArgument, std::string("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")}}, outcomesReply},
    {{Selector::putBack, {std::string("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")}}, std::string("[]")},
    {{Selector::emptyHolding, {std::numeric_limits<int64_t>::min()}}, std::numeric_limits<int64_t>::max()},
    {{Selector::deleteSnapshot, {std::string("/"), std::string("2024-05-01-120000")}}, snapshotReply},
    {{Selector::maintenance, {std::string("flushDNS")}}, maintenanceReply},
    {{Selector::heldSize, {}}, int64_t{1} << 40},
    {{Selector::listSnapshots, {}}, snapshotListing},
};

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
        return std::get<int64_t>(everySelector[4].reply);
    }
    Data deleteSnapshot(const std::string& volume, const std::string& date) override {
        return answer({Selector::deleteSnapshot, {volume, date}});
    }
    Data maintenance(const std::string& task) override { return answer({Selector::maintenance, {task}}); }
    int64_t heldSize() override {
        received.push_back({Selector::heldSize, {}});
        return std::get<int64_t>(everySelector[7].reply);
    }
    Data listSnapshots() override { return answer({Selector::listSnapshots, {}}); }

private:
    std::string answer(Request request) {
        received.push_back(request);
        return std::get<std::string>(everySelector[static_cast<size_t>(request.selector)].reply);
    }
};

} // namespace

TEST(HelperWire, SelectorsAreNamedExactly) {
    const char* names[] = {"versionWithReply:",
                           "scanSystemJunkWithReply:",
                           "hold:actionID:reply:",
                           "putBack:reply:",
                           "emptyHoldingWithOlderThanDays:reply:",
                           "deleteSnapshotWithVolume:date:reply:",
                           "maintenance:reply:",
                           "heldSizeWithReply:",
                           "listSnapshotsWithReply:"};
    ASSERT_EQ(std::size(names), everySelector.size());
    for (size_t i = 0; i < std::size(names); ++i) {
        ASSERT_EQ(everySelector[i].request.selector, static_cast<Selector>(i));
        const std::string sent = encodeRequest(everySelector[i].request).value();
        EXPECT_NE(sent.find(std::string("\"sel\":\"") + names[i] + "\""), std::string::npos) << sent;
        EXPECT_EQ(selectorNamed(names[i]), static_cast<Selector>(i));
    }
    for (const char* other : {"versionWithReply", "VersionWithReply:", "", "hold:reply:"})
        EXPECT_EQ(selectorNamed(other), std::nullopt) << other;
}

TEST(HelperWire, EveryRequestAndReplyCrossesTheWireUnchanged) {
    SocketPair pair;
    for (const auto& c : everySelector) {
        const auto name = static_cast<int>(c.request.selector);
        ASSERT_TRUE(writeFrame(pair.app.get(), encodeRequest(c.request).value())) << name;
        auto requestFrame = readFrame(pair.helper.get());
        ASSERT_EQ(requestFrame.status, ReadStatus::frame) << name;
        EXPECT_EQ(decodeRequest(requestFrame.payload), c.request) << name;

        ASSERT_TRUE(writeFrame(pair.helper.get(), encodeReply(c.request.selector, c.reply).value())) << name;
        auto replyFrame = readFrame(pair.app.get());
        ASSERT_EQ(replyFrame.status, ReadStatus::frame) << name;
        EXPECT_EQ(decodeReply(c.request.selector, replyFrame.payload), c.reply) << name;
    }
    // The data is carried byte for byte, so the records inside come back bit for bit.
    auto junk = HelperJSON::decodeSystemJunkItems(junkReply);
    ASSERT_TRUE(junk);
    EXPECT_EQ(std::bit_cast<uint64_t>(junk->at(0).modified->secondsSinceReferenceDate),
              std::bit_cast<uint64_t>(awkward.secondsSinceReferenceDate));
    EXPECT_EQ(HelperJSON::decodeHoldRequests(holdArgument)->at(1).path, "/var/cache/x\ny");
    EXPECT_EQ(HelperJSON::decodeCommandResults(maintenanceReply)->at(0).seconds, 0.1 + 0.2);
}

TEST(HelperWire, ArgumentsThatDoNotFitTheSelectorAreNeitherSentNorAccepted) {
    EXPECT_EQ(encodeRequest({Selector::putBack, {}}), std::nullopt);
    EXPECT_EQ(encodeRequest({Selector::emptyHolding, {std::string("3")}}), std::nullopt);
    EXPECT_EQ(encodeRequest({Selector::maintenance, {int64_t{1}}}), std::nullopt);
    EXPECT_EQ(encodeRequest({Selector::version, {std::string("x")}}), std::nullopt);
    EXPECT_EQ(encodeRequest({Selector::putBack, {std::string("\xFF")}}), std::nullopt);
    EXPECT_EQ(encodeReply(Selector::emptyHolding, std::string("3")), std::nullopt);
    EXPECT_EQ(encodeReply(Selector::version, int64_t{1}), std::nullopt);
    EXPECT_EQ(decodeReply(Selector::emptyHolding, R"({"reply":"3"})"), std::nullopt);
    EXPECT_EQ(decodeReply(Selector::scanSystemJunk, R"({"reply":[]})"), std::nullopt);

    const char* refused[] = {
        R"(not json)",
        R"([])",
        R"({"args":[]})",
        R"({"sel":1,"args":[]})",
        R"({"sel":"versionWithReply:"})",
        R"({"sel":"versionWithReply:","args":{}})",
        R"({"sel":"versionWithReply:","args":["extra"]})",
        R"({"sel":"VersionWithReply:","args":[]})",
        R"({"sel":"deleteEverything:reply:","args":[]})",
        R"({"sel":"putBack:reply:","args":[]})",
        R"({"sel":"putBack:reply:","args":[null]})",
        R"({"sel":"hold:actionID:reply:","args":[[],"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"]})",
        R"({"sel":"emptyHoldingWithOlderThanDays:reply:","args":["7"]})",
        R"({"sel":"emptyHoldingWithOlderThanDays:reply:","args":[7.5]})",
        R"({"sel":"emptyHoldingWithOlderThanDays:reply:","args":[9223372036854775808]})",
        "{\"sel\":\"maintenance:reply:\",\"args\":[\"\xC3\"]}",
        // A NUL in any text or data argument: the system would read it cut short.
        R"({"sel":"putBack:reply:","args":["E621E1F8-C36C-495A-93FC-0C247A3E6E5F\u0000"]})",
        R"({"sel":"deleteSnapshotWithVolume:date:reply:","args":["/\u0000/x","2024-05-01-120000"]})",
        R"({"sel":"maintenance:reply:","args":["flushDNS\u0000"]})",
        R"({"sel":"hold:actionID:reply:","args":["[]\u0000","E621E1F8-C36C-495A-93FC-0C247A3E6E5F"]})",
    };
    for (const char* payload : refused) EXPECT_EQ(decodeRequest(payload), std::nullopt) << payload;
    // Unknown keys beside the two are passed over.
    EXPECT_EQ(decodeRequest(R"({"v":2,"sel":"emptyHoldingWithOlderThanDays:reply:","args":[-5]})"),
              (Request{Selector::emptyHolding, {int64_t{-5}}}));
}

TEST(HelperWire, AFrameAboveTheCapIsSkippedAndTheNextOneRead) {
    SocketPair pair;
    std::jthread writer([&] {
        writeRaw(pair.app.get(), header(maxPayload + 1) + std::string(maxPayload + 1, 'x'));
        writeRaw(pair.app.get(), header(maxPayload) + std::string(maxPayload, 'y'));
        ASSERT_TRUE(writeFrame(pair.app.get(), "next"));
        ::shutdown(pair.app.get(), SHUT_WR);
    });
    auto skipped = readFrame(pair.helper.get());
    EXPECT_EQ(skipped.status, ReadStatus::tooLarge);
    EXPECT_TRUE(skipped.payload.empty());
    auto atTheCap = readFrame(pair.helper.get());
    ASSERT_EQ(atTheCap.status, ReadStatus::frame);
    EXPECT_EQ(atTheCap.payload.size(), maxPayload);
    auto next = readFrame(pair.helper.get());
    ASSERT_EQ(next.status, ReadStatus::frame);
    EXPECT_EQ(next.payload, "next");
    EXPECT_EQ(readFrame(pair.helper.get()).status, ReadStatus::end);
}

TEST(HelperWire, TheWriterRefusesAnOversizedFrameWithoutWritingAnything) {
    SocketPair pair;
    EXPECT_FALSE(writeFrame(pair.app.get(), std::string(maxPayload + 1, 'x')));
    EXPECT_FALSE(writeFrame(pair.app.get(), "12345", 4));
    ASSERT_TRUE(writeFrame(pair.app.get(), "1234", 4));
    ::shutdown(pair.app.get(), SHUT_WR);
    auto frame = readFrame(pair.helper.get(), 4);
    EXPECT_EQ(frame.status, ReadStatus::frame);
    EXPECT_EQ(frame.payload, "1234");
    EXPECT_EQ(readFrame(pair.helper.get(), 4).status, ReadStatus::end);
}

TEST(HelperWire, AStreamThatEndsInsideAFrameIsBroken) {
    for (std::string bytes : {std::string("\0\0", 2), header(10) + "short", header(100) + "x"}) {
        SocketPair pair;
        writeRaw(pair.app.get(), bytes);
        ::shutdown(pair.app.get(), SHUT_WR);
        EXPECT_EQ(readFrame(pair.helper.get(), 8).status, ReadStatus::broken) << bytes.size();
    }
}

TEST(HelperWire, WritingToAClosedPeerFailsWithoutASignal) {
    SocketPair pair;
    pair.helper.reset();
    EXPECT_FALSE(writeFrame(pair.app.get(), "anyone there?"));
}

TEST(HelperWire, TheServerAnswersEverySelectorUntilThePeerCloses) {
    SocketPair pair;
    ScriptedHelper helper;
    ServeEnd end{};
    std::jthread server([&] { end = serve(pair.helper.get(), helper); });
    for (const auto& c : everySelector)
        EXPECT_EQ(call(pair.app.get(), c.request), c.reply) << static_cast<int>(c.request.selector);
    ::shutdown(pair.app.get(), SHUT_WR);
    server.join();
    EXPECT_EQ(end, ServeEnd::peerClosed);
    ASSERT_EQ(helper.received.size(), everySelector.size());
    for (size_t i = 0; i < everySelector.size(); ++i) EXPECT_EQ(helper.received[i], everySelector[i].request);
}

TEST(HelperWire, TheServerSkipsAnOversizedRequestAndAnswersTheNext) {
    SocketPair pair;
    ScriptedHelper helper;
    std::jthread server([&] { serve(pair.helper.get(), helper); });
    std::jthread writer([&] { writeRaw(pair.app.get(), header(maxPayload + 1) + std::string(maxPayload + 1, '{')); });
    writer.join();
    EXPECT_EQ(call(pair.app.get(), {Selector::version, {}}), Value{std::string("1")});
    ::shutdown(pair.app.get(), SHUT_WR);
    server.join();
    EXPECT_EQ(helper.received.size(), 1u);
}

TEST(HelperWire, AnUnknownSelectorOrMalformedFrameEndsTheConnectionUnanswered) {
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
