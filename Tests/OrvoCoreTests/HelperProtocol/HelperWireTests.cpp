/*
 * Exercises the helper wire layer over a connected socket pair: request and reply encoding per
 * selector, the frame reader and writer with their size cap, and refusals. everySelector supplies
 * one sample request and reply per Selector in enum order, and the tests reach into it by
 * position: 1 for the junk scan, 2 for hold and 6 for maintenance. Frames are written on pair.app
 * and read on pair.helper. readFrame's status tells a whole frame apart from one over the cap, a
 * clean end, and a stream cut inside a frame. The decoders refuse whole any payload whose shape,
 * kinds or text do not fit the selector.
 */
#include "OrvoCore/HelperProtocol/HelperWire.hpp"
#include "OrvoCore/HelperProtocol/SnapshotRecords.hpp"
#include "Platform/Descriptor.hpp"
#include "Support/Core/WireSamples.hpp"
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

using test::everySelector;
using test::frameHeader;
using test::writeRaw;
using test::SocketPair;

TEST(HelperWire, SelectorsAreNamedExactly) {
    // Listed in enum order, since each name is checked against the Selector cast from its index.
    const char* names[] = {"versionWithReply:",
                           "scanSystemJunkWithReply:",
                           "hold:actionID:reply:",
                           "putBack:reply:",
                           "emptyHoldingWithOlderThanDays:reply:",
                           "deleteSnapshotWithVolume:date:reply:",
                           "maintenance:reply:",
                           "heldSizeWithReply:",
                           "listSnapshotsWithReply:",
                           "heldOf:reply:"};
    ASSERT_EQ(std::size(names), everySelector().size());
    for (size_t i = 0; i < std::size(names); ++i) {
        // This ties everySelector's order to the enum, which the positional lookups below rely on.
        ASSERT_EQ(everySelector()[i].request.selector, static_cast<Selector>(i));
        const std::string sent = encodeRequest(everySelector()[i].request).value();
        EXPECT_NE(sent.find(std::string("\"sel\":\"") + names[i] + "\""), std::string::npos) << sent;
        EXPECT_EQ(selectorNamed(names[i]), static_cast<Selector>(i));
    }
    // Only an exact name matches: a missing colon, a change of case, empty text or a near name all
    // give nullopt.
    for (const char* other : {"versionWithReply", "VersionWithReply:", "", "hold:reply:"})
        EXPECT_EQ(selectorNamed(other), std::nullopt) << other;
}

TEST(HelperWire, EveryRequestAndReplyCrossesTheWireUnchanged) {
    SocketPair pair;
    // Each sample crosses the socket in both directions, as a request to the helper and as a reply
    // back to the app, and must decode to the value that was sent.
    for (const auto& c : everySelector()) {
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
    const auto text = [](const Value& value) { return std::get<std::string>(value); };
    const std::string junkReply = text(everySelector()[1].reply);
    const std::string holdArgument = text(everySelector()[2].request.arguments.at(0));
    const std::string maintenanceReply = text(everySelector()[6].reply);
    auto junk = HelperJSON::decodeSystemJunkList(junkReply);
    ASSERT_TRUE(junk);
    EXPECT_EQ(std::bit_cast<uint64_t>(junk->items.at(0).modified->secondsSinceReferenceDate),
              std::bit_cast<uint64_t>(test::awkwardDate.secondsSinceReferenceDate));
    EXPECT_EQ(HelperJSON::decodeHoldRequests(holdArgument)->at(1).path, "/var/cache/x\ny");
    // 0.1 + 0.2 is not exactly 0.3, so an exact match shows the double was not rounded on the way.
    EXPECT_EQ(HelperJSON::decodeCommandResults(maintenanceReply)->at(0).seconds, 0.1 + 0.2);
}

TEST(HelperWire, ArgumentsThatDoNotFitTheSelectorAreNeitherSentNorAccepted) {
    // The encoders check the argument count and kinds for each selector and the UTF-8 of text,
    // returning nullopt instead of producing a frame. decodeReply likewise refuses a reply of the
    // wrong kind.
    EXPECT_EQ(encodeRequest({Selector::putBack, {}}), std::nullopt);
    EXPECT_EQ(encodeRequest({Selector::emptyHolding, {std::string("3")}}), std::nullopt);
    EXPECT_EQ(encodeRequest({Selector::maintenance, {int64_t{1}}}), std::nullopt);
    EXPECT_EQ(encodeRequest({Selector::version, {std::string("x")}}), std::nullopt);
    EXPECT_EQ(encodeRequest({Selector::putBack, {std::string("\xFF")}}), std::nullopt);
    EXPECT_EQ(encodeReply(Selector::emptyHolding, std::string("3")), std::nullopt);
    EXPECT_EQ(encodeReply(Selector::version, int64_t{1}), std::nullopt);
    EXPECT_EQ(decodeReply(Selector::emptyHolding, R"({"reply":"3"})"), std::nullopt);
    EXPECT_EQ(decodeReply(Selector::scanSystemJunk, R"({"reply":[]})"), std::nullopt);

    // Refused: a payload that is not an object; a missing sel or args; a sel that is not text;
    // args that is not an array; a wrong argument count; an unknown or miscased name; a null or
    // wrongly kinded argument; a fractional integer or one outside int64; and invalid UTF-8.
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

// A refusal stands in for the reply of any selector and says the call was not
// carried out: the reader tells it from a reply and from a frame that is neither.
TEST(HelperWire, ARefusalIsToldFromAReplyAndFromAMalformedFrame) {
    // The flag is written only when true, as the two encodings below show.
    const Refusal busy{"it is serving 4 calls of yours, as many as it takes at once", true};
    const Refusal refused{"the holding area is busy with another call; try again", false};
    EXPECT_EQ(encodeRefusal(busy),
              R"({"refused":"it is serving 4 calls of yours, as many as it takes at once","unread":true})");
    EXPECT_EQ(encodeRefusal(refused), R"({"refused":"the holding area is busy with another call; try again"})");
    EXPECT_EQ(encodeRefusal({"\xFF", false}), std::nullopt);
    // For every selector, a refusal decodes as a refusal and never as a reply, and a real reply
    // never decodes as a refusal.
    for (const auto& c : everySelector())
        for (const Refusal& refusal : {busy, refused}) {
            const std::string payload = encodeRefusal(refusal).value();
            EXPECT_EQ(decodeRefusal(payload), refusal) << payload;
            EXPECT_EQ(decodeReply(c.request.selector, payload), std::nullopt) << payload;
            const std::string reply = encodeReply(c.request.selector, c.reply).value();
            EXPECT_EQ(decodeRefusal(reply), std::nullopt) << reply;
        }

    struct Case {
        const char* payload;
        std::optional<Refusal> refusal;
    };
    // refused must be text, and unread must be a bool when present. A payload with both reply and
    // refused is neither, and none of these payloads reads as a version reply.
    const Case cases[]{
        {R"({"refused":"why","unread":false})", Refusal{"why", false}},
        {R"({"v":2,"refused":"why"})", Refusal{"why", false}}, // unknown keys are passed over
        {R"({"refused":""})", Refusal{"", false}},
        {R"({"refused":1})", std::nullopt},
        {R"({"refused":null})", std::nullopt},
        {R"({"refused":"why","unread":"yes"})", std::nullopt},
        {R"({"refused":"why","reply":"1"})", std::nullopt}, // a reply and a refusal at once is neither
        {R"({"unread":true})", std::nullopt},
        {R"(["refused","why"])", std::nullopt},
        {R"({"refused":"why")", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeRefusal(c.payload), c.refusal) << c.payload;
        EXPECT_EQ(decodeReply(Selector::version, c.payload), std::nullopt) << c.payload;
    }
}

TEST(HelperWire, AFrameAboveTheCapIsSkippedAndTheNextOneRead) {
    SocketPair pair;
    // The frames total more than twice maxPayload, so they are written on their own thread;
    // writing from this thread could block on a full socket buffer before any read begins.
    std::jthread writer([&] {
        writeRaw(pair.app.get(), frameHeader(maxPayload + 1) + std::string(maxPayload + 1, 'x'));
        writeRaw(pair.app.get(), frameHeader(maxPayload) + std::string(maxPayload, 'y'));
        ASSERT_TRUE(writeFrame(pair.app.get(), "next"));
        ::shutdown(pair.app.get(), SHUT_WR);
    });
    // The reader consumes and discards the oversized payload, so the stream stays aligned and the
    // following frames read normally.
    auto skipped = readFrame(pair.helper.get());
    EXPECT_EQ(skipped.status, ReadStatus::tooLarge);
    EXPECT_TRUE(skipped.payload.empty());
    // A payload of exactly maxPayload is within the cap.
    auto atTheCap = readFrame(pair.helper.get());
    ASSERT_EQ(atTheCap.status, ReadStatus::frame);
    EXPECT_EQ(atTheCap.payload.size(), maxPayload);
    auto next = readFrame(pair.helper.get());
    ASSERT_EQ(next.status, ReadStatus::frame);
    EXPECT_EQ(next.payload, "next");
    // The writer's shutdown makes the read after the last frame report end.
    EXPECT_EQ(readFrame(pair.helper.get()).status, ReadStatus::end);
}

TEST(HelperWire, TheWriterRefusesAnOversizedFrameWithoutWritingAnything) {
    SocketPair pair;
    // The optional second argument sets the cap, so five bytes fail against 4 and four bytes pass.
    EXPECT_FALSE(writeFrame(pair.app.get(), std::string(maxPayload + 1, 'x')));
    EXPECT_FALSE(writeFrame(pair.app.get(), "12345", 4));
    ASSERT_TRUE(writeFrame(pair.app.get(), "1234", 4));
    ::shutdown(pair.app.get(), SHUT_WR);
    // The reader then sees exactly "1234" and then end, which shows the refused writes left no
    // bytes in the stream.
    auto frame = readFrame(pair.helper.get(), 4);
    EXPECT_EQ(frame.status, ReadStatus::frame);
    EXPECT_EQ(frame.payload, "1234");
    EXPECT_EQ(readFrame(pair.helper.get(), 4).status, ReadStatus::end);
}

TEST(HelperWire, AStreamThatEndsInsideAFrameIsBroken) {
    // Two zero bytes, a header for 10 bytes followed by 5, and a header for 100 bytes followed by
    // 1. Both announced sizes are above the cap of 8, yet each read reports broken rather than
    // tooLarge, because the stream ends before the payload is fully consumed.
    for (std::string bytes : {std::string("\0\0", 2), frameHeader(10) + "short", frameHeader(100) + "x"}) {
        SocketPair pair;
        writeRaw(pair.app.get(), bytes);
        ::shutdown(pair.app.get(), SHUT_WR);
        EXPECT_EQ(readFrame(pair.helper.get(), 8).status, ReadStatus::broken) << bytes.size();
    }
}

TEST(HelperWire, WritingToAClosedPeerFailsWithoutASignal) {
    SocketPair pair;
    // Closing the helper end leaves the app end writing to a closed peer.
    pair.helper.reset();
    // writeFrame reports false, and the test process survives only because the write raises no
    // SIGPIPE.
    EXPECT_FALSE(writeFrame(pair.app.get(), "anyone there?"));
}
