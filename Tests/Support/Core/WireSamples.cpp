/*
 * Builds, at start-up, a sample request and reply for every helper wire selector and exposes them
 * through everySelector(), plus two helpers for writing raw frame bytes. The replies are produced
 * by encoding real records with HelperJSON and SnapshotJSON rather than being typed by hand. All
 * of it is namespace-scope state initialized in this file's order, and that order matters:
 * awkwardDate must be set before the replies that embed it.
 */
#include "Support/Core/WireSamples.hpp"

#include "OrvoCore/HelperProtocol/SnapshotRecords.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <unistd.h>

namespace orvo::test {

using namespace HelperWire;

// Defined outside the anonymous namespace because the header declares it extern, and defined first
// so that the records below see its value.
const Date awkwardDate{754'000'000.123456789};

namespace {


// value() throws if encoding fails, and an exception during static initialization terminates the
// test program before any test runs.
const std::string junkReply =
    HelperJSON::encode(std::vector<SystemJunkItem>{
                           {"/var/cache/big", true, 1 << 30, awkwardDate, "System caches"},
                           {"/var/log/syslog.2.gz", false, 4096, std::nullopt, "Rotated system logs"},
                       })
        .value();
// The second path contains a newline and has no date, which exercises escaping and an absent field
// in the same argument.
const std::string holdArgument = HelperJSON::encode(std::vector<HoldRequest>{{"/var/cache/big", 1 << 30, awkwardDate},
                                                                             {"/var/cache/x\ny", 1, std::nullopt}})
                                     .value();
// One outcome succeeds with a new location and no message; the other fails with a message and no
// location.
const std::string outcomesReply =
    HelperJSON::encode(std::vector<HoldOutcome>{{"/var/cache/big", true, std::nullopt, "/h/0/big"},
                                                {"/var/cache/x\ny", false, "no longer exists", std::nullopt}})
        .value();
const std::string snapshotReply = HelperJSON::encode(CommandResult{"tmutil", -1, 0, "refused"}).value();
const std::string snapshotListing =
    SnapshotJSON::encode(SnapshotListing{{{"/", {{"42", Date(1.5), SnapshotTool::snapper, "root", 4096, "x\ny"}}}},
                                         {{SnapshotTool::timeshift, "E: no device"}}})
        .value();
// 0.1 + 0.2 is not exactly 0.3 as a double, and the arrow is non-ASCII, so the reply tests exact
// number and UTF-8 round trips.
const std::string maintenanceReply =
    HelperJSON::encode(std::vector<CommandResult>{{"/usr/sbin/purge", 0, 0.1 + 0.2, "ok \u2192 done"}}).value();

// One call of every selector, with arguments and replies that carry all four records.
const std::vector<WireCall> calls{
    {{Selector::version, {}}, std::string("1")},
    {{Selector::scanSystemJunk, {}}, junkReply},
    {{Selector::hold, {holdArgument, std::string("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")}}, outcomesReply},
    {{Selector::putBack, {std::string("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")}}, std::string("[]")},
    {{Selector::emptyHolding, {std::numeric_limits<int64_t>::min()}}, std::numeric_limits<int64_t>::max()},
    {{Selector::deleteSnapshot, {std::string("/"), std::string("2024-05-01-120000")}}, snapshotReply},
    {{Selector::maintenance, {std::string("flushDNS")}}, maintenanceReply},
    {{Selector::heldSize, {}}, int64_t{1} << 40},
    {{Selector::listSnapshots, {}}, snapshotListing},
    {{Selector::heldOf, {std::string("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")}}, outcomesReply},
};

} // namespace

const std::vector<WireCall>& everySelector() { return calls; }

// Big-endian length: 258 gives the bytes 00 00 01 02. Each cast keeps the low eight bits of the
// shifted value.
std::string frameHeader(uint32_t length) {
    return {static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
            static_cast<char>(length)};
}

void writeRaw(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // write may take fewer bytes than offered, so the loop resends the rest. A zero or
        // negative result fails the assertion, which returns from this function.
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        ASSERT_GT(n, 0);
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

} // namespace orvo::test
