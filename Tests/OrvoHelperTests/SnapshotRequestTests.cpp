// The snapshot listing over the helper's socket: admitted as every other
// request is, by the peer's user id, and only then asked of the tools.

#include "OrvoHelper/HelperService.hpp"
#include "OrvoCore/HelperProtocol/HelperWire.hpp"
#include "OrvoCore/HelperProtocol/SnapshotRecords.hpp"
#include "OrvoHelper/HelperListener.hpp"
#include "Support/FakeSnapshotTools.hpp"
#include "Support/SocketPair.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace orvo;
using HelperListener::ConnectionEnd;

// The listing comes only from the snapshot tools: snapper answers "list" with a fixed listing, and
// timeshift has no settings. The service's command runner returns an empty result, and its other
// callback always answers `true`. The policy admits uid 1000 alone.
TEST(SnapshotRequest, AnAdmittedPeerGetsTheListingAndAStrangerNothing) {
    test::TempFolder root;
    test::TempFolder temp;
    test::FakeSnapshotTools tools(temp);
    tools.answer("snapper", "list", 0, test::snapperListing);
    tools.forgetTimeshiftSettings();
    HelperLayout layout = HelperLayout::linuxSystem();
    layout.snapshotPlaces = tools.places();
    HelperService service(root.path(), [](const std::vector<std::string>&) { return CommandResult{}; },
                          [](const std::string&) { return true; }, layout);
    const ClientPolicy policy{{1000}};

    // Each ask writes one `listSnapshots` request and serves the connection with a peer lookup
    // that reports the given uid for any descriptor. It then closes the helper's end, so reading
    // on the app's end cannot wait for a reply that was never written. A reply is decoded only
    // when a whole frame arrived.
    auto ask = [&](uid_t uid) {
        test::SocketPair pair;
        auto& [app, helper] = pair;
        EXPECT_TRUE(HelperWire::writeFrame(app.get(), *HelperWire::encodeRequest({HelperWire::Selector::listSnapshots, {}})));
        auto end = HelperListener::serveConnection(helper.get(), service, policy, [uid](int) { return uid; });
        helper.reset();
        auto frame = HelperWire::readFrame(app.get());
        std::optional<HelperWire::Value> reply;
        if (frame.status == HelperWire::ReadStatus::frame)
            reply = HelperWire::decodeReply(HelperWire::Selector::listSnapshots, frame.payload);
        return std::pair{end, reply};
    };

    auto [refused, none] = ask(4242);
    EXPECT_EQ(refused, ConnectionEnd::refusedPeer);
    EXPECT_FALSE(none);
    // Refusal happens before the service runs anything, so no tool is asked for a stranger.
    EXPECT_TRUE(tools.log().empty()); // no tool was asked for a stranger

    auto [answered, reply] = ask(1000);
    EXPECT_EQ(answered, ConnectionEnd::answered);
    ASSERT_TRUE(reply);
    auto listing = SnapshotJSON::decode(std::get<std::string>(*reply));
    ASSERT_TRUE(listing);
    // Both volumes come from the one snapper answer: the second volume's second snapshot is "42",
    // and that single answer is the only entry in the tool log.
    ASSERT_EQ(listing->volumes.size(), 2u);
    EXPECT_EQ(listing->volumes[1].snapshots.at(1).name, "42");
    EXPECT_EQ(tools.log().size(), 1u);
}
