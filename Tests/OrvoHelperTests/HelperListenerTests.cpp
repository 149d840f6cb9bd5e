/*
 * Tests how the helper serves connections, over socket pairs and over a real Unix socket with its
 * accept loop, checking three things: what reaches the service, what bytes each peer gets back,
 * and what goes to the diagnostics sink. ServiceOverTestRoot builds a HelperService over a
 * temporary root seeded with three junk files. It sends one framed request per connection through
 * HelperListener::serveConnection, writing and reading on threads beside it. HoldingForTwoUsers
 * adds helpers that hold, put back and empty as a given peer uid. GatedHelper stands in for the
 * service: it counts calls and parks maintenance calls until released, which lets tests fill the
 * connection bounds. RecordedDiagnostics takes over the global sink for its lifetime, so it must
 * exist before the traffic whose lines a test checks.
 */
#include "OrvoHelper/HelperService.hpp"
#include "OrvoCore/HelperProtocol/HelperWire.hpp"
#include "OrvoHelper/SystemJunk.hpp"
#include "OrvoCore/Text/Fixed/Reasons.hpp"
#include "OrvoHelper/HelperListener.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/Diagnostics.hpp"
#include "Support/Helper/JunkList.hpp"
#include "Support/Helper/WireEnds.hpp"
#include "Support/SocketPair.hpp"
#include "Support/TempFolder.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>

using namespace orvo;
using namespace orvo::HelperWire;
using HelperListener::ConnectionEnd;
using platform::Descriptor;
namespace fs = std::filesystem;

using test::call;
using test::serve;
using test::SocketPair;

namespace {

// Credentials as the kernel would report them for a peer of this user id.
HelperListener::PeerUid peerOf(std::optional<uid_t> uid) {
    // The function ignores the descriptor it is handed and reports the same uid for every
    // connection. An empty optional stands for a peer the system gave no credentials for, which
    // serveConnection refuses just as it refuses a uid outside the policy.
    return [uid](int) { return uid; };
}

// Admits uids 1000 and 1001 only; alice and bob further down reuse these two. Uid 4242, uid 0 and
// a peer with no uid all fall outside it.
const ClientPolicy policy{{1000, 1001}};
// The action id most holds here use. HoldingForTwoUsers shows that the same id held by another uid
// names a separate folder.
const std::string actionID = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

// Builds only the payload, without the 4-byte length prefix. Callers add the prefix through frame,
// holdFrame or writeFrame.
std::string request(Selector selector, std::vector<Value> arguments = {}) {
    return encodeRequest({selector, std::move(arguments)}).value();
}

// Every byte the helper's end sent before it closed.
std::string everythingSent(int fd) {
    std::string bytes;
    char buffer[4096];
    // Stops only when read returns 0 or an error, so it blocks until the helper's descriptor is
    // closed. That is why callers reset pair.helper before calling it, or run it on a thread
    // beside the helper.
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return bytes; // the end, or a reset
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

// The diagnostic lines reported while it lives.
struct RecordedDiagnostics {
    // Defaulted equality lets whole vectors of lines be compared with EXPECT_EQ; PrintTo below
    // makes a failing comparison readable.
    struct Line {
        diagnostics::Level level;
        std::string category, message;
        friend bool operator==(const Line&, const Line&) = default;
    };
    std::mutex mutex;
    std::vector<Line> lines;
    // The sink is also called from the listener's serving threads, so each append takes the mutex.
    // A test that reads lines while a listener still runs must take the same mutex.
    RecordedDiagnostics() {
        diagnostics::setSink([this](diagnostics::Level level, std::string_view category, std::string_view message) {
            std::lock_guard lock(mutex);
            lines.push_back({level, std::string(category), std::string(message)});
        });
    }
    // Clearing the sink here keeps later diagnostics from reaching this object after it is
    // destroyed.
    ~RecordedDiagnostics() { diagnostics::setSink({}); }
};

// gtest finds this overload by argument-dependent lookup and uses it to print a Line when an
// expectation fails; the level prints as its integer value.
void PrintTo(const RecordedDiagnostics::Line& line, std::ostream* out) {
    *out << int(line.level) << " " << line.category << ": " << line.message;
}

// Counts the calls that reach it; `maintenance` waits until released.
class GatedHelper final : public OrvoHelperProtocol {
public:
    // Every method bumps this, so a test can prove a refused or unread connection never reached
    // the service. It is atomic because connections are served on several threads at once.
    std::atomic<int> calls = 0;

    std::string version() override {
        ++calls;
        return "1";
    }
    Data scanSystemJunk() override { return count("[]"); }
    Data hold(const Data&, const std::string&) override { return count("[]"); }
    Data putBack(const std::string&) override { return count("[]"); }
    Data heldOf(const std::string&) override { return count("[]"); }
    int64_t emptyHolding(int64_t) override {
        ++calls;
        return 0;
    }
    Data deleteSnapshot(const std::string&, const std::string&) override { return count("{}"); }
    Data listSnapshots() override { return count(R"({"volumes":[],"failures":[]})"); }
    int64_t heldSize() override {
        ++calls;
        return 0;
    }
    // Raises the count before it blocks, so a test polling calls sees each parked maintenance
    // call. It then marks itself entered, wakes waitUntilInMaintenance and waits for release.
    // released_ never resets, so once released, every later maintenance call passes straight
    // through.
    Data maintenance(const std::string&) override {
        ++calls;
        {
            std::unique_lock lock(mutex_);
            entered_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
        }
        return "[]";
    }

    // Returns once any maintenance call has entered. entered_ never resets, so later waits return
    // at once.
    void waitUntilInMaintenance() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return entered_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    // Shared by the methods that return Data, so each counts exactly once before returning its
    // fixed reply.
    Data count(const char* reply) {
        ++calls;
        return reply;
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false, released_ = false;
};

// Each test gets a fresh root holding three files that the service's junk scan lists. The command
// runner reports success for any command line without running it, and the second function treats
// every path as a local volume.
class ServiceOverTestRoot : public ::testing::Test {
protected:
    test::TempFolder root;
    HelperService service{root.path(),
                          [](const std::vector<std::string>& commandLine) {
                              return CommandResult{commandLine[0], 0, 0.1, "ran"};
                          },
                          [](const std::string&) { return true; }};

    void SetUp() override {
        // These three paths are what the tests hold, put back and check afterwards; AnAdmittedPeer
        // asserts the scan lists something from them.
        root.write("var/cache/fontconfig/cache-1", std::string(20000, 'x'));
        root.write("var/cache/man/index.db", std::string(9000, 'y'));
        root.write("var/log/syslog.2.gz", std::string(5000, 'z'));
    }

    // Serves one connection whose peer has `uid` and sent `bytes`; the end and
    // everything the helper sent back.
    std::pair<ConnectionEnd, std::string> exchange(std::optional<uid_t> uid, const std::string& bytes) {
        return exchange(service, uid, bytes);
    }
    std::pair<ConnectionEnd, std::string> exchange(OrvoHelperProtocol& with, std::optional<uid_t> uid,
                                                   const std::string& bytes) {
        // The writer and reader run beside serveConnection because a large request or reply could
        // fill the socket buffer and block a single thread.
        SocketPair pair;
        // Written and read beside the helper, so requests and replies of any size pass.
        std::jthread writer([&] {
            std::string_view rest = bytes;
            while (!rest.empty()) {
                ssize_t n = ::send(pair.app.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
                if (n <= 0) return; // the helper closed its end
                rest.remove_prefix(static_cast<size_t>(n));
            }
        });
        std::string sent;
        std::jthread reader([&] { sent = everythingSent(pair.app.get()); });
        auto end = HelperListener::serveConnection(pair.helper.get(), with, policy, peerOf(uid));
        // Closing the helper's end lets the reader see end of stream. It also makes any send still
        // pending in the writer fail rather than block; MSG_NOSIGNAL keeps that failure from
        // raising SIGPIPE.
        pair.helper.reset();
        writer.join();
        reader.join();
        return {end, sent};
    }

    // Prefixes the payload with its length as four big-endian bytes. A 1000-byte payload, for
    // example, gets the bytes 0, 0, 3 and 232, since 3 × 256 + 232 = 1000.
    static std::string frame(const std::string& payload) {
        uint32_t n = static_cast<uint32_t>(payload.size());
        return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + payload;
    }
};

} // namespace

// Each uid is refused: an unlisted uid, uid 0 and a peer with no credentials. Each gets
// refusedPeer and not one byte back, even though a well-formed request is already waiting on the
// socket. calls staying at 0 shows the service was never asked.
TEST_F(ServiceOverTestRoot, APeerThePolicyDoesNotNameIsClosedWithNoReplyAndNothingRuns) {
    GatedHelper helper;
    for (std::optional<uid_t> uid : {std::optional<uid_t>(4242), std::optional<uid_t>(0), std::optional<uid_t>()}) {
        SocketPair pair;
        ASSERT_TRUE(writeFrame(pair.app.get(), request(Selector::scanSystemJunk)));
        auto end = HelperListener::serveConnection(pair.helper.get(), helper, policy, peerOf(uid));
        pair.helper.reset();
        EXPECT_EQ(end, ConnectionEnd::refusedPeer);
        EXPECT_EQ(everythingSent(pair.app.get()), "");
    }
    EXPECT_EQ(helper.calls, 0);
}

// The reply frame must match, byte for byte, the encoding of what the service returns when called
// directly, so the listener neither adds nor drops anything. Decoding the payload after its 4-byte
// header checks the round trip as well.
TEST_F(ServiceOverTestRoot, AnAdmittedPeerGetsExactlyTheServicesAnswer) {
    const std::string direct = service.scanSystemJunk();
    ASSERT_NE(direct, "[]"); // the fixture lists something

    auto [end, sent] = exchange(1001, frame(request(Selector::scanSystemJunk)));
    EXPECT_EQ(end, ConnectionEnd::answered);
    EXPECT_EQ(sent, frame(encodeReply(Selector::scanSystemJunk, direct).value()));
    EXPECT_EQ(std::get<std::string>(decodeReply(Selector::scanSystemJunk, sent.substr(4)).value()), direct);
}

// Everything listed is held first, so heldSize is above zero. Uid 1000 gets that number; uid 4242,
// sending the same request, is refused before the service is asked.
TEST_F(ServiceOverTestRoot, TheHeldSizeGoesOnlyToAnAdmittedPeer) {
    auto junk = test::listedItems(service.scanSystemJunk()).value();
    std::vector<HoldRequest> all;
    for (const auto& item : junk) all.push_back({item.path, item.size, item.modified});
    service.hold(HelperJSON::encode(all).value(), actionID);
    const int64_t direct = service.heldSize();
    ASSERT_GT(direct, 0);

    auto [end, sent] = exchange(1000, frame(request(Selector::heldSize)));
    EXPECT_EQ(end, ConnectionEnd::answered);
    EXPECT_EQ(decodeReply(Selector::heldSize, sent.substr(4)), Value{direct});

    auto [refused, nothing] = exchange(4242, frame(request(Selector::heldSize)));
    EXPECT_EQ(refused, ConnectionEnd::refusedPeer);
    EXPECT_EQ(nothing, "");
}

// The arguments are a cut-off array, an object, an item lacking its size, and null. In each case
// the wire layer still takes the call and the service answers an empty outcome list. The man index
// stays in place, so nothing was moved.
TEST_F(ServiceOverTestRoot, AnUndecodableHoldArgumentIsAnsweredWithAnEmptyList) {
    for (const char* argument : {"[{\"path\":", "{}", "[{\"path\":\"/var/cache/man\"}]", "null"}) {
        auto [end, sent] = exchange(1000, frame(request(Selector::hold, {std::string(argument), actionID})));
        EXPECT_EQ(end, ConnectionEnd::answered) << argument;
        EXPECT_EQ(sent, frame(encodeReply(Selector::hold, std::string("[]")).value())) << argument;
    }
    EXPECT_TRUE(fs::exists(root / "var/cache/man/index.db"));
}

// Two frames arrive on one connection. Only the version reply comes back, so the emptying in the
// second frame never runs.
TEST_F(ServiceOverTestRoot, OneCallIsServedPerConnection) {
    auto [end, sent] =
        exchange(1000, frame(request(Selector::version)) + frame(request(Selector::emptyHolding, {int64_t{0}})));
    EXPECT_EQ(end, ConnectionEnd::answered);
    EXPECT_EQ(sent, frame(encodeReply(Selector::version, std::string("1")).value()));
}

// Each bad connection must end with its own kind and send nothing back. A fresh connection right
// after it must still be answered, so one bad peer does not stop the serving of the next.
TEST_F(ServiceOverTestRoot, AnOversizedOrMalformedFrameClosesThatConnectionAndTheNextIsServed) {
    struct Case {
        std::string bytes;
        ConnectionEnd end;
    };
    // The announced length is one byte over maxPayload, and that many bytes really follow, with a
    // valid frame behind them. The connection must still end as oversized without reaching the
    // valid frame.
    const uint32_t tooLarge = maxPayload + 1;
    const std::string oversized =
        std::string{char(tooLarge >> 24), char(tooLarge >> 16), char(tooLarge >> 8), char(tooLarge)} +
        std::string(tooLarge, '[');
    // Four cases are expected as malformed: an unknown selector, a cut-off object, a number where
    // putBack takes text, and a maintenance name holding a NUL. The 10-byte case announces 16
    // bytes but sends only 6.
    for (const Case& c : {
             Case{oversized + frame(request(Selector::version)), ConnectionEnd::oversized},
             Case{frame(R"({"sel":"rm:reply:","args":[]})"), ConnectionEnd::malformed},
             Case{frame("{\"sel\":"), ConnectionEnd::malformed},
             Case{frame(R"({"sel":"putBack:reply:","args":[1]})"), ConnectionEnd::malformed},
             Case{frame(R"({"sel":"maintenance:reply:","args":["flushDNS\u0000"]})"), ConnectionEnd::malformed},
             Case{std::string("\0\0\0\x10{\"sel\"", 10), ConnectionEnd::noRequest}, // ends inside the frame
             Case{"", ConnectionEnd::noRequest},
         }) {
        SocketPair pair;
        // The writer shuts down its sending side once its bytes are out. That lets the helper see
        // end of stream, so the cut-short and empty cases end as noRequest instead of waiting out
        // a time limit.
        std::jthread writer([&] {
            std::string_view rest = c.bytes;
            while (!rest.empty()) {
                ssize_t n = ::send(pair.app.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
                if (n <= 0) return; // the helper closed its end
                rest.remove_prefix(static_cast<size_t>(n));
            }
            ::shutdown(pair.app.get(), SHUT_WR);
        });
        EXPECT_EQ(HelperListener::serveConnection(pair.helper.get(), service, policy, peerOf(1000)), c.end);
        pair.helper.reset();
        writer.join();
        EXPECT_EQ(everythingSent(pair.app.get()), "");

        auto [next, sent] = exchange(1000, frame(request(Selector::version)));
        EXPECT_EQ(next, ConnectionEnd::answered);
        EXPECT_EQ(sent, frame(encodeReply(Selector::version, std::string("1")).value()));
    }
}

// The last argument is a time limit in seconds. With nothing sent and no hang-up, 0.2 s must end
// the connection as noRequest.
TEST_F(ServiceOverTestRoot, ASilentPeerIsDroppedWhenItsTimeRunsOut) {
    SocketPair pair;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(HelperListener::serveConnection(pair.helper.get(), service, policy, peerOf(1000), 0.2),
              ConnectionEnd::noRequest);
    // Without the limit it would wait for ever; the bound leaves a busy machine room.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

// Every byte arrives well within 0.5 s of the one before, yet the connection must end near 0.5 s.
// The limit therefore covers the whole frame, not each read, and a single warning names the uid
// and the limit.
TEST_F(ServiceOverTestRoot, APeerThatTricklesItsRequestIsDroppedWhenTheWholeFrameIsLate) {
    SocketPair pair;
    std::atomic<bool> stop = false;
    // A byte every 50 ms, each well within the limit: a frame of 1000 bytes would take 50 s.
    std::jthread trickle([&] {
        // The header announces 1000 bytes and 996 more follow; the frame is never complete before
        // the limit.
        const std::string bytes = std::string{0, 0, 3, char(0xE8)} + std::string(996, '{');
        for (char byte : bytes) {
            if (stop || ::send(pair.app.get(), &byte, 1, MSG_NOSIGNAL) != 1) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    RecordedDiagnostics log;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(HelperListener::serveConnection(pair.helper.get(), service, policy, peerOf(1000), 0.5),
              ConnectionEnd::noRequest);
    // Well short of the 50 s the frame takes: a limit on each read alone would wait them all.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    // stop ends the trickle at its next byte. Closing the helper's end makes a send in progress
    // fail, so the join returns promptly.
    stop = true;
    pair.helper.reset();
    trickle.join();
    EXPECT_EQ(log.lines, (std::vector<RecordedDiagnostics::Line>{{diagnostics::Level::warning, "helper.listener",
                                                                  "peer uid 1000: no request, timed out after 0.5 s"}}));
}

// The secret path sits inside the malformed request. Only its byte count may reach the log, and
// the loop at the end checks that no line ever contains it.
TEST_F(ServiceOverTestRoot, EveryEndButAnAnswerIsLoggedWithThePeerAndWhyButNeverWhatTheRequestHeld) {
    using diagnostics::Level;
    struct Case {
        const char* what;
        std::optional<uid_t> uid;
        std::string bytes;
        bool hangUp; // the peer closes its sending side once the bytes are out
        std::vector<RecordedDiagnostics::Line> logged;
    };
    // Only the silent peer waits for the limit: it sends nothing and never hangs
    // up. Every other peer ends its side, so its case ends on what it sent, and a
    // limit no busy machine comes near keeps the time out of those cases.
    constexpr double silentLimit = 0.2, patientLimit = 600;
    const uint32_t tooLarge = maxPayload + 1;
    const std::string oversized =
        std::string{char(tooLarge >> 24), char(tooLarge >> 16), char(tooLarge >> 8), char(tooLarge)} +
        std::string(tooLarge, '[');
    const std::string secret = R"({"sel":"rm:reply:","args":["/home/someone/Secret plans.txt"]})";
    const std::string junk = frame(request(Selector::scanSystemJunk));
    auto line = [](Level level, std::string message) {
        return std::vector<RecordedDiagnostics::Line>{{level, "helper.listener", std::move(message)}};
    };
    // Only the closed case is logged at info; every other unanswered end is a warning. The
    // answered case must log nothing at all.
    const std::vector<Case> cases = {
        {"answered", 1000, junk, true, {}},
        {"stranger", 4242, junk, true, line(Level::warning, "peer uid 4242: refused, not in the client policy")},
        {"no credentials", std::nullopt, junk, true,
         line(Level::warning, "peer of unknown uid: refused, the system gave no credentials")},
        {"malformed", 1000, frame(secret), true,
         line(Level::warning, "peer uid 1000: malformed request of " + std::to_string(secret.size()) + " bytes")},
        {"oversized", 1000, oversized, true,
         line(Level::warning, "peer uid 1000: request frame above the cap of " +
                                       std::to_string(maxRequestPayload) + " bytes")},
        {"cut short", 1000, std::string("\0\0\0\x10{\"sel\"", 10), true,
         line(Level::warning, "peer uid 1000: no request, the stream ended inside a frame")},
        {"silent", 1000, "", false, line(Level::warning, "peer uid 1000: no request, timed out after 0.2 s")},
        {"closed", 1000, "", true, line(Level::info, "peer uid 1000: closed without a request")},
    };
    for (const auto& c : cases) {
        RecordedDiagnostics log;
        SocketPair pair;
        std::jthread writer([&] {
            std::string_view rest = c.bytes;
            while (!rest.empty()) {
                ssize_t n = ::send(pair.app.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
                if (n <= 0) return; // the helper closed its end
                rest.remove_prefix(static_cast<size_t>(n));
            }
            if (c.hangUp) ::shutdown(pair.app.get(), SHUT_WR);
        });
        // The end it returns is not checked here; only the lines logged are compared.
        HelperListener::serveConnection(pair.helper.get(), service, policy, peerOf(c.uid),
                                        c.hangUp ? patientLimit : silentLimit);
        pair.helper.reset();
        writer.join();
        EXPECT_EQ(log.lines, c.logged) << c.what;
        for (const auto& logged : log.lines) EXPECT_EQ(logged.message.find("Secret"), std::string::npos) << c.what;
    }
}

// A call the service refuses whole is answered, with its words in place of a
// reply that would say something was done.
TEST_F(ServiceOverTestRoot, ACallTheServiceRefusesWholeIsAnsweredWithItsWords) {
    // Only emptyHolding throws. The listener must turn that into a refusal frame carrying the
    // message with the flag false, count the connection as answered, and log nothing. A connection
    // refused unread, further down, carries the flag true instead.
    class Refusing final : public OrvoHelperProtocol {
    public:
        std::string version() override { return "1"; }
        Data scanSystemJunk() override { return "[]"; }
        Data hold(const Data&, const std::string&) override { return "[]"; }
        Data putBack(const std::string&) override { return "[]"; }
        int64_t emptyHolding(int64_t) override { throw HelperRefusal("its record can't be written"); }
        Data deleteSnapshot(const std::string&, const std::string&) override { return "{}"; }
        Data maintenance(const std::string&) override { return "[]"; }
        int64_t heldSize() override { return 0; }
        Data listSnapshots() override { return "{}"; }
        Data heldOf(const std::string&) override { return "[]"; }
    } refusing;
    RecordedDiagnostics log;
    auto [end, sent] = exchange(refusing, 1000, frame(request(Selector::emptyHolding, {int64_t{0}})));
    EXPECT_EQ(end, ConnectionEnd::answered);
    EXPECT_EQ(sent, frame(encodeRefusal({"its record can't be written", false}).value()));
    EXPECT_TRUE(log.lines.empty());
}

// The request is already queued and the peer's end closed before serving starts. The read succeeds
// but the reply's write fails with EPIPE, so the end is replyNotSent and the log quotes
// strerror(EPIPE).
TEST_F(ServiceOverTestRoot, AReplyThePeerNoLongerTakesIsLoggedWithTheSystemsReason) {
    RecordedDiagnostics log;
    SocketPair pair;
    // The request waits in the helper's queue; the peer is gone before the reply.
    ASSERT_TRUE(writeFrame(pair.app.get(), request(Selector::version)));
    pair.app.reset();
    EXPECT_EQ(HelperListener::serveConnection(pair.helper.get(), service, policy, peerOf(1001)),
              ConnectionEnd::replyNotSent);
    EXPECT_EQ(log.lines, (std::vector<RecordedDiagnostics::Line>{
                             {diagnostics::Level::warning, "helper.listener",
                              std::string("peer uid 1001: reply not sent, ") + std::strerror(EPIPE)}}));
}

// ---- The holding area as two listed users share it ------------------------

namespace {

// These are the two uids the fixture's policy admits, so both users get through the listener.
constexpr uid_t alice = 1000, bob = 1001;
// Differs from actionID, so bob's own action is never confused with the one he holds under alice's
// id.
const std::string bobsAction = "0B0B0B0B-C36C-495A-93FC-0C247A3E6E5F";

// The same framing as frame(), made usable outside the fixture. The request list travels as JSON
// text in the first argument, next to the action id.
std::string holdFrame(const std::vector<HoldRequest>& requests, const std::string& id) {
    const std::string payload = request(Selector::hold, {HelperJSON::encode(requests).value(), id});
    uint32_t n = static_cast<uint32_t>(payload.size());
    return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + payload;
}

// A reply that is short, undecodable, or whose outcome list fails to decode all yield an empty
// vector. A refused or closed connection therefore reads as no outcomes rather than failing the
// test inside this helper.
std::vector<HoldOutcome> outcomesIn(Selector selector, const std::string& sent) {
    if (sent.size() < 4) return {};
    auto reply = decodeReply(selector, sent.substr(4));
    if (!reply) return {};
    return HelperJSON::decodeHoldOutcomes(std::get<std::string>(*reply)).value_or(std::vector<HoldOutcome>{});
}

// -1 marks a missing or undecodable reply, which keeps it apart from the 0 a real answer can be.
int64_t integerIn(Selector selector, const std::string& sent) {
    auto reply = sent.size() < 4 ? std::nullopt : decodeReply(selector, sent.substr(4));
    return reply ? std::get<int64_t>(*reply) : -1;
}

} // namespace

class HoldingForTwoUsers : public ServiceOverTestRoot {
protected:
    // The holding folder under the test root; AnActionWithoutAUser writes its hand-made action
    // here, directly under this folder.
    fs::path holding() const { return root / "var/lib/orvoclean/Holding"; }
    // Where a hold of the user's under `id` lies.
    fs::path folderOf(uid_t uid, const std::string& id) const {
        // Asks a HoldingArea built for that uid where it places the action. Tests then compare
        // against the code's own placement rather than a path spelled out here.
        return HoldingArea(root.path(), service.layout, platform::FileFacts::live(), uid)
            .actionFolder(*UUID::fromString(id));
    }

    // The request the application sends for what the list shows at `path`.
    HoldRequest listed(const fs::path& path) {
        const auto items = test::listedItems(service.scanSystemJunk()).value();
        for (const auto& item : items)
            if (item.path == path.string()) return {item.path, item.size, item.modified};
        ADD_FAILURE() << path << " is not listed";
        return {path.string(), 0, std::nullopt};
    }

    std::vector<HoldOutcome> holdAs(uid_t uid, const std::vector<HoldRequest>& requests, const std::string& id) {
        return outcomesIn(Selector::hold, exchange(uid, holdFrame(requests, id)).second);
    }
    // with routes the call through another service over the same root, for example one whose file
    // access is slowed. Without it the fixture's service is used.
    std::vector<HoldOutcome> putBackAs(uid_t uid, const std::string& id, OrvoHelperProtocol* with = nullptr) {
        return outcomesIn(Selector::putBack,
                          exchange(with ? *with : service, uid, frame(request(Selector::putBack, {id}))).second);
    }
    int64_t emptyAs(uid_t uid, int64_t days, OrvoHelperProtocol* with = nullptr) {
        return integerIn(Selector::emptyHolding,
                         exchange(with ? *with : service, uid, frame(request(Selector::emptyHolding, {days}))).second);
    }
};

// Alice holds fontconfig and bob holds man, each under their own id. Bob then holds syslog under
// alice's id, and that becomes a separate action of his; his put back returns syslog alone while
// fontconfig stays held for her.
TEST_F(HoldingForTwoUsers, PutBackAndEmptyActOnTheCallersOwnHoldsOnly) {
    const fs::path fontconfig = root / "var/cache/fontconfig", man = root / "var/cache/man",
                   syslog = root / "var/log/syslog.2.gz";
    ASSERT_TRUE(holdAs(alice, {listed(fontconfig)}, actionID).at(0).ok);
    ASSERT_TRUE(holdAs(bob, {listed(man)}, bobsAction).at(0).ok);

    // Bob knows Alice's action (the log once showed it): his hold under it is
    // an action of his own beside hers, and his put back returns his alone.
    const HoldRequest syslogRequest = listed(syslog);
    const auto joined = holdAs(bob, {syslogRequest}, actionID);
    ASSERT_EQ(joined.size(), 1u);
    ASSERT_TRUE(joined[0].ok && joined[0].heldPath);
    // Nothing in what he is answered tells him that Alice holds under that id:
    // his action lies where his own would under any id.
    EXPECT_EQ(fs::path(*joined[0].heldPath).parent_path().parent_path(), folderOf(bob, actionID));
    EXPECT_NE(folderOf(bob, actionID), folderOf(alice, actionID));
    EXPECT_EQ(putBackAs(bob, actionID), (std::vector<HoldOutcome>{{syslog.string(), true, std::nullopt, std::nullopt}}));
    EXPECT_FALSE(fs::exists(fontconfig));
    // Asked again, he is told it is back, as of any id of his: nothing held,
    // and nothing of his will be held under it.
    EXPECT_EQ(putBackAs(bob, actionID), (std::vector<HoldOutcome>{{syslog.string(), false,
                                                                  std::string(S::rAlreadyPutBack), std::nullopt}}));
    // For actionID and a new random id alike, the same syslog request is answered
    // answeredNothingHeld and syslog stays where it is. Put back under the random id is an empty
    // list, since bob never held anything there.
    for (const std::string& id : {actionID, UUID::random().uuidString()}) {
        if (id != actionID) {
            EXPECT_EQ(putBackAs(bob, id), std::vector<HoldOutcome>{}) << id;
        }
        EXPECT_EQ(holdAs(bob, {syslogRequest}, id),
                  (std::vector<HoldOutcome>{
                      {syslog.string(), false, std::string(HoldingArea::answeredNothingHeld), std::nullopt}}))
            << id;
    }
    EXPECT_TRUE(fs::exists(syslog));
    // His emptying takes his own action alone.
    EXPECT_EQ(emptyAs(bob, 0), 1);
    EXPECT_FALSE(fs::exists(folderOf(bob, bobsAction)));
    ASSERT_TRUE(fs::exists(folderOf(alice, actionID)));

    EXPECT_EQ(putBackAs(alice, actionID),
              (std::vector<HoldOutcome>{{fontconfig.string(), true, std::nullopt, std::nullopt}}));
    EXPECT_TRUE(fs::exists(fontconfig / "cache-1"));
}

// The action is built by hand straight under the holding folder, not where folderOf places a
// user's, and given a written manifest. Neither listed user can put it back or empty it. Only
// expireHolding removes it, and only once the manifest's date is more than seven days old.
TEST_F(HoldingForTwoUsers, AnActionWithoutAUserIsLeftToTheServicesOwnExpiry) {
    // As a hold before users were kept apart left it.
    const fs::path action = holding() / actionID;
    fs::create_directories(action / "0");
    ::chmod(holding().c_str(), 0700);
    fs::rename(root / "var/cache/man", action / "0/man");
    const std::string held = (action / "0/man").string(), original = (root / "var/cache/man").string();
    // The manifest records a hold date ageDays in the past, one item moved from original to held
    // with 9000 bytes, and an empty last field. Rewriting it at 8 days is what lets the expiry
    // take the action.
    auto write = [&](double ageDays) {
        HoldingArea::Manifest manifest{Date::now().addingSeconds(-ageDays * 86400), {{original, held, 9000}}, {}};
        platform::writeFileAtomically(action / "manifest.json", manifest.json().value());
    };
    write(1);
    for (uid_t uid : {alice, bob}) {
        EXPECT_EQ(putBackAs(uid, actionID), std::vector<HoldOutcome>{}) << uid;
        EXPECT_EQ(emptyAs(uid, 0), 0) << uid;
    }
    EXPECT_EQ(service.expireHolding(), 0); // not yet seven days old
    EXPECT_TRUE(fs::exists(held));
    write(8);
    EXPECT_EQ(service.expireHolding(), 1);
    EXPECT_FALSE(fs::exists(action));
    // original does not come back: the expiry removes the held item rather than putting it back.
    EXPECT_FALSE(fs::exists(original));
}

// Each forged held path points outside the item's place: another root file, a path climbing out
// through "..", another action's file, the manifest, the numbered folder itself, and a doubled
// slash. Every one must be answered heldOutside, and the files they name must keep their contents.
TEST_F(HoldingForTwoUsers, AnEntryWhoseHeldPathLiesOutsideItsActionIsRefused) {
    const fs::path man = root / "var/cache/man";
    ASSERT_TRUE(holdAs(alice, {listed(man)}, actionID).at(0).ok);
    // Files root alone may reach, which a forged record would have moved out.
    auto secret = root.write("etc/shadow", "root's");
    auto otherAction = root.write("var/lib/orvoclean/Holding/" + bobsAction + "/0/man.db", "bob's");
    const fs::path action = folderOf(alice, actionID);
    // The manifest as the hold wrote it, kept so it can be restored after the forgeries.
    auto manifest = HoldingArea::Manifest::fromJSON(test::readFile(action / "manifest.json")).value();
    for (const std::string& forged :
         {secret.string(), (action / "0/../../../../../etc/shadow").string(), otherAction.string(),
          (action / "manifest.json").string(), (action / "0").string(), action.string() + "/0//man"}) {
        auto changed = manifest;
        changed.items[0].held = forged;
        platform::writeFileAtomically(action / "manifest.json", changed.json().value());
        EXPECT_EQ(putBackAs(alice, actionID), (std::vector<HoldOutcome>{{man.string(), false,
                                                                         std::string(HoldingArea::heldOutside),
                                                                         std::nullopt}}))
            << forged;
    }
    EXPECT_EQ(test::readFile(secret), "root's");
    EXPECT_EQ(test::readFile(otherAction), "bob's");
    EXPECT_FALSE(fs::exists(man));

    // Restoring the real manifest lets the put back succeed. That shows the refused attempts left
    // the held item where it was.
    platform::writeFileAtomically(action / "manifest.json", manifest.json().value());
    EXPECT_EQ(putBackAs(alice, actionID), (std::vector<HoldOutcome>{{man.string(), true, std::nullopt, std::nullopt}}));
}

// Alice's hold measures hundreds of slowed folder listings. Bob's put back, on the same slowed
// service, must still be answered in under 5 s while her hold is still measuring.
TEST_F(HoldingForTwoUsers, ASecondUsersPutBackIsAnsweredWithinSecondsWhileASlowHoldMeasures) {
    ASSERT_TRUE(holdAs(bob, {listed(root / "var/cache/man")}, bobsAction).at(0).ok);
    // Alice's hold: real junk first, then 999 items naming folders of many
    // files with a wrong size (each folder named many times, measured once).
    // Listing a folder is made slow until Bob has his answer.
    constexpr int bigFolders = 30;
    for (int k = 0; k < bigFolders; ++k)
        for (int i = 0; i < 40; ++i) root.write("var/cache/big" + std::to_string(k) + "/" + std::to_string(i) + "/file", "x");
    std::vector<HoldRequest> requests{listed(root / "var/cache/fontconfig")};
    // Items 1 to 999 name big0 to big29 in turn by i % 30, each with a size of 1 that cannot
    // match. Item 999 names big9 (999 % 30 = 9) and is answered as changed since the scan.
    for (int i = 1; i < 1000; ++i)
        requests.push_back({(root / ("var/cache/big" + std::to_string(i % bigFolders))).string(), 1, std::nullopt});

    // listings counts both list and stream calls, so the main thread can wait until the hold is
    // deep in measuring. slow is cleared once bob is answered, and the rest of the hold then runs
    // at full speed.
    std::atomic<bool> slow = true;
    std::atomic<int> listings = 0;
    platform::FileFacts slowed = platform::FileFacts::live();
    slowed.list = [&](const platform::Place& place) {
        ++listings;
        if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return platform::FileFacts::live().list(place);
    };
    // A hold measures a folder item a part at a time: each folder it opens is slow alike.
    slowed.stream = [&](const platform::Place& place) {
        ++listings;
        if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return platform::FileFacts::live().stream(place);
    };
    // Uses the fixture's root, runner and volume test, but the live layout and the slowed file
    // access.
    HelperService slowService(root.path(), service.run, service.isLocalVolume, HelperLayout::live(), slowed);

    std::vector<HoldOutcome> alices;
    std::jthread hold([&] {
        alices = outcomesIn(Selector::hold, exchange(slowService, alice, holdFrame(requests, actionID)).second);
    });
    // Well into the measuring: more than the first item and a few folders of the rest.
    while (listings < 200) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    const auto asked = std::chrono::steady_clock::now();
    auto back = putBackAs(bob, bobsAction, &slowService);
    const auto waited = std::chrono::steady_clock::now() - asked;
    // Read before slow is cleared. If the hold had already finished, the timing would prove
    // nothing, so this is checked too.
    const bool stillMeasuring = slow && alices.empty();
    slow = false;
    hold.join();

    EXPECT_TRUE(stillMeasuring) << "the hold ended before the put back was asked";
    EXPECT_EQ(back, (std::vector<HoldOutcome>{{(root / "var/cache/man").string(), true, std::nullopt, std::nullopt}}));
    EXPECT_LT(waited, std::chrono::seconds(5));
    const double ms = std::chrono::duration<double, std::milli>(waited).count();
    // Records the wait in gtest's XML output as well as on the console, so the figure can be
    // tracked across runs.
    RecordProperty("putBackWaitMilliseconds", std::to_string(ms));
    std::cout << "[ measured ] the second user's put back was answered in " << ms << " ms\n";
    ASSERT_EQ(alices.size(), 1000u);
    EXPECT_TRUE(alices[0].ok);
    EXPECT_EQ(alices[999].reason, "size changed since scan");
}

// Alice's hold is paused inside its first rename. Bob's put back must be answered busy, and his
// emptying must get a refusal frame saying busy. Both must come back in bounded time, and his held
// man folder must stay untouched.
TEST_F(HoldingForTwoUsers, ACallThatCannotHaveTheLockInTimeAnswersBusy) {
    ASSERT_TRUE(holdAs(bob, {listed(root / "var/cache/man")}, bobsAction).at(0).ok);
    // Alice's hold stops inside its first move, under the lock, until released.
    std::mutex mutex;
    std::condition_variable changed;
    bool paused = false, released = false;
    platform::FileFacts pausing = platform::FileFacts::live();
    // Only the first rename waits; every later one goes straight through, so the hold finishes
    // once released.
    pausing.renameNoReplace = [&](const platform::Place& from, const platform::Place& to) {
        std::unique_lock lock(mutex);
        if (!paused) {
            paused = true;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        }
        return platform::FileFacts::live().renameNoReplace(from, to);
    };
    HelperService pausingService(root.path(), service.run, service.isLocalVolume, HelperLayout::live(), pausing);
    std::jthread hold([&] { exchange(pausingService, alice, holdFrame({listed(root / "var/cache/fontconfig")}, actionID)); });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return paused; });
    }

    const auto asked = std::chrono::steady_clock::now();
    auto back = putBackAs(bob, bobsAction);
    const std::string emptied =
        exchange(service, bob, frame(request(Selector::emptyHolding, {int64_t{0}}))).second;
    const auto waited = std::chrono::steady_clock::now() - asked;
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    hold.join();

    EXPECT_EQ(back, (std::vector<HoldOutcome>{{(root / "var/cache/man").string(), false,
                                               std::string(HoldingArea::busy), std::nullopt}}));
    // The emptying says so in words, not with a bare 0.
    ASSERT_GE(emptied.size(), 4u);
    EXPECT_EQ(decodeRefusal(emptied.substr(4)), (Refusal{std::string(HoldingArea::busy), false}));
    // Two calls each wait at most lockWaitSeconds for the lock, hence twice that, plus two seconds
    // of slack for a busy machine.
    EXPECT_LT(waited, std::chrono::duration<double>(2 * HoldingArea::lockWaitSeconds + 2));
    EXPECT_TRUE(fs::exists(folderOf(bob, bobsAction) / "0/man"));
    // Tried again once the hold is done, it goes through.
    EXPECT_TRUE(putBackAs(bob, bobsAction).at(0).ok);
}

// A header alone, announcing maxRequestPayload + 1, must end as oversized within 2 s, before any
// body byte is sent.
TEST_F(ServiceOverTestRoot, ARequestFrameAboveTheLargestHoldIsRefusedOnItsLengthAlone) {
    // The length announced and nothing more: the helper must not wait for the body.
    const uint32_t length = maxRequestPayload + 1;
    SocketPair pair;
    const char header[4] = {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
    ASSERT_EQ(::send(pair.app.get(), header, 4, MSG_NOSIGNAL), 4);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(HelperListener::serveConnection(pair.helper.get(), service, policy, peerOf(alice)),
              ConnectionEnd::oversized);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));

    // The largest hold the service takes still fits: 1000 items, every character
    // of whose text the frame writes escaped.
    std::vector<HoldRequest> largest;
    // Each path is /var/cache/, then maxHoldRequestBytes / 2000 − 40 backslashes, then its index.
    // JSON writes each backslash as two characters, so 1000 items come just under the hold cap.
    // The request escapes that text again, almost doubling it.
    const std::string padding(HelperService::maxHoldRequestBytes / 1000 / 2 - 40, '\\');
    for (int i = 0; i < 1000; ++i) largest.push_back({"/var/cache/" + padding + std::to_string(i), 1, std::nullopt});
    const std::string data = HelperJSON::encode(largest).value();
    ASSERT_LE(data.size(), HelperService::maxHoldRequestBytes);
    ASSERT_GT(data.size(), HelperService::maxHoldRequestBytes * 9 / 10);
    // The request text is more than 1.9 times the hold data. The frame cap must therefore admit
    // well over the largest hold, and the exchange below must still be answered with 1000
    // outcomes.
    ASSERT_GT(request(Selector::hold, {data, actionID}).size(), data.size() * 19 / 10);
    auto [end, sent] = exchange(alice, frame(request(Selector::hold, {data, actionID})));
    EXPECT_EQ(end, ConnectionEnd::answered);
    EXPECT_EQ(outcomesIn(Selector::hold, sent).size(), 1000u);
}

TEST_F(ServiceOverTestRoot, ARequestOrHoldOfMoreValuesOrDeeperThanItsShapeIsRefusedUnparsed) {
    // "0" followed by 100000 copies of ",0" makes 100001 values.
    std::string many = "0";
    for (int i = 0; i < 100000; ++i) many += ",0";
    // A request is one object with one flat array: padding it with values is no longer a version call.
    for (const std::string& payload : {R"({"sel":"versionWithReply:","args":[],"pad":[)" + many + "]}",
                                       std::string(R"({"sel":"versionWithReply:","args":[],"pad":[[[0]]]})")}) {
        auto [end, sent] = exchange(alice, frame(payload));
        EXPECT_EQ(end, ConnectionEnd::malformed) << payload.substr(0, 60);
        EXPECT_EQ(sent, "");
    }
    // A hold whose one request carries a hundred thousand values beside it is not taken.
    const auto listedMan = test::listedItems(service.scanSystemJunk()).value();
    std::string padded;
    for (const auto& item : listedMan)
        if (item.path == (root / "var/cache/man").string())
            padded = R"([{"path":")" + item.path + R"(","size":)" + std::to_string(item.size) + R"(,"pad":[)" +
                     many + "]}]";
    ASSERT_FALSE(padded.empty());
    auto [end, sent] = exchange(alice, frame(request(Selector::hold, {padded, actionID})));
    EXPECT_EQ(end, ConnectionEnd::answered);
    EXPECT_EQ(sent, frame(encodeReply(Selector::hold, std::string("[]")).value()));
    EXPECT_TRUE(fs::exists(root / "var/cache/man/index.db"));
}

// ---- The listening socket -------------------------------------------------

namespace {

// A failed connect returns an empty Descriptor, which callers check with ok() before use.
Descriptor connectTo(const fs::path& socket) {
    Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket.native().copy(address.sun_path, socket.native().size());
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return Descriptor();
    return fd;
}

// Returns the text of the UserError that listen throws, or "(listening)" when it succeeds. The
// descriptor of a successful listener is dropped at once, which closes it.
std::string listenRefusal(const fs::path& socket, uid_t owner) {
    try {
        HelperListener::listen(socket, owner);
    } catch (const UserError& error) {
        return error.what();
    }
    return "(listening)";
}

// The accept loop on a socket in a fresh folder, stopped and awaited at the end.
struct RunningListener {
    test::TempFolder folder;
    fs::path socket = folder / "run/helper.sock";
    Descriptor listener;
    std::jthread loop;

    // peer defaults to the kernel's credentials, and connections is passed to acceptLoop as its
    // bound on open connections. refusalLogInterval sets how long refusals are counted before a
    // summary line is written.
    RunningListener(OrvoHelperProtocol& service, ClientPolicy policy,
                    HelperListener::PeerUid peer = HelperListener::peerUid, int connections = 4,
                    double refusalLogInterval = HelperListener::refusalLogSeconds) {
        listener = HelperListener::listen(socket, ::geteuid());
        loop = std::jthread([this, &service, policy, peer, connections, refusalLogInterval] {
            HelperListener::acceptLoop(listener.get(), service, policy, peer, connections,
                                       HelperListener::peerTimeoutSeconds, refusalLogInterval);
        });
    }
    ~RunningListener() {
        ::shutdown(listener.get(), SHUT_RDWR);
        loop.join();
    }
};

} // namespace

// The socket must have mode 0666 inside a run folder of mode 0755, and a stale socket is replaced.
// listen must refuse, each with its own message: a folder owned by another uid, one writable by
// group or others, an existing path that is no socket, and a folder reached through a symbolic
// link.
TEST(HelperListenerSocket, IsMadeInAFolderOnlyItsOwnerCanWriteAndOpenToEveryUser) {
    test::TempFolder folder;
    const uid_t me = ::geteuid();
    auto socket = folder / "run/helper.sock";
    auto listener = HelperListener::listen(socket, me);
    struct stat facts {};
    ASSERT_EQ(::lstat(socket.c_str(), &facts), 0);
    EXPECT_TRUE(S_ISSOCK(facts.st_mode));
    EXPECT_EQ(facts.st_mode & 0777, 0666u);
    ASSERT_EQ(::lstat((folder / "run").c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 0777, 0755u);

    // A socket left by an earlier run is replaced.
    listener.reset();
    EXPECT_EQ(listenRefusal(socket, me), "(listening)");

    EXPECT_EQ(listenRefusal(socket, me + 1),
              (folder / "run").string() + " is not owned by user " + std::to_string(me + 1));
    ::chmod((folder / "run").c_str(), 0777);
    EXPECT_EQ(listenRefusal(socket, me), (folder / "run").string() + " is writable by group or others");
    ::chmod((folder / "run").c_str(), 0755);
    fs::remove(socket);
    folder.write("run/helper.sock", "not a socket");
    EXPECT_EQ(listenRefusal(socket, me), socket.string() + " exists and is not a socket");
    fs::create_directory_symlink(folder / "run", folder / "linked");
    EXPECT_EQ(listenRefusal(folder / "linked/helper.sock", me), (folder / "linked").string() + " is not a folder");
}

// With the kernel's real credentials, listing the current euid lets the version call through, and
// listing euid + 1 leaves it unanswered. calls ending at 1 shows the refused call never reached
// the helper.
TEST(HelperListenerSocket, AdmitsByTheKernelsWordOnThePeer) {
    GatedHelper helper;
    {
        RunningListener running(helper, ClientPolicy{{::geteuid()}});
        auto fd = connectTo(running.socket);
        ASSERT_TRUE(fd.ok());
        EXPECT_EQ(call(fd.get(), {Selector::version, {}}), Value{std::string("1")});
    }
    {
        RunningListener running(helper, ClientPolicy{{::geteuid() + 1}});
        auto fd = connectTo(running.socket);
        ASSERT_TRUE(fd.ok());
        EXPECT_EQ(call(fd.get(), {Selector::version, {}}), std::nullopt);
    }
    EXPECT_EQ(helper.calls, 1);
}

// accept fails at once with EINVAL on a connected socket that is not listening. The loop must
// return and leave exactly one warning quoting strerror.
TEST(HelperListenerSocket, ALoopWhoseListenerFailsSaysOnceThatItStopped) {
    GatedHelper helper;
    RecordedDiagnostics log;
    SocketPair pair; // connected, not listening: accept() fails at once
    HelperListener::acceptLoop(pair.helper.get(), helper, ClientPolicy{{::geteuid()}}, HelperListener::peerUid, 3);
    EXPECT_EQ(log.lines, (std::vector<RecordedDiagnostics::Line>{
                             {diagnostics::Level::warning, "helper.listener",
                              std::string("stopped accepting connections: ") + std::strerror(EINVAL)}}));
}

// The first client's maintenance call stays parked in GatedHelper. The loop must still take a
// second connection and answer its version call while the first is being answered.
TEST(HelperListenerSocket, ServesASecondClientWhileTheFirstOneIsStillBeingAnswered) {
    GatedHelper helper;
    RunningListener running(helper, ClientPolicy{{::geteuid()}});
    std::optional<Value> slow;
    std::jthread first([&] {
        auto fd = connectTo(running.socket);
        slow = call(fd.get(), {Selector::maintenance, {std::string("purgeMemory")}});
    });
    helper.waitUntilInMaintenance();
    auto fd = connectTo(running.socket);
    EXPECT_EQ(call(fd.get(), {Selector::version, {}}), Value{std::string("1")});
    helper.release();
    first.join();
    EXPECT_EQ(slow, Value{std::string("[]")});
}

// Fifty listed clients each announce 1000 bytes and then send one byte every 200 ms, holding their
// connections open. The caller's version call must come back in under 5 s, whether the fifty are
// fifty users or all uid 2000.
TEST(HelperListenerSocket, ACallIsAnsweredAtOnceWhileFiftySlowListedClientsHoldConnections) {
    constexpr int slowCount = 50;
    constexpr uid_t caller = 3000;
    ClientPolicy policy{{caller}};
    for (uid_t uid = 2000; uid < 2000 + slowCount; ++uid) policy.uids.insert(uid);
    // The slow clients as one user each, and all as one user.
    for (bool oneUser : {false, true}) {
        GatedHelper helper;
        std::atomic<int> accepted = 0;
        // Credentials by the order of connection: the slow clients first, then the caller.
        auto peer = [&](int) -> std::optional<uid_t> {
            int n = accepted++;
            return n < slowCount ? uid_t(oneUser ? 2000 : 2000 + n) : caller;
        };
        RunningListener running(helper, policy, peer, HelperListener::maxConnectionCount);
        std::vector<Descriptor> slow;
        for (int i = 0; i < slowCount; ++i) {
            slow.push_back(connectTo(running.socket));
            ASSERT_TRUE(slow.back().ok());
            // Each has begun a request of 1000 bytes and sends a byte every 200 ms.
            const char header[4] = {0, 0, 3, char(0xE8)};
            ::send(slow.back().get(), header, 4, MSG_NOSIGNAL);
        }
        std::atomic<bool> stop = false;
        std::jthread trickle([&] {
            while (!stop) {
                for (auto& fd : slow) ::send(fd.get(), "{", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
        // Waits up to about 5 s for the loop to have asked credentials of all fifty before timing
        // the caller.
        for (int i = 0; i < 500 && accepted < slowCount; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(accepted, slowCount);

        auto started = std::chrono::steady_clock::now();
        auto fd = connectTo(running.socket);
        EXPECT_EQ(call(fd.get(), {Selector::version, {}}), Value{std::string("1")}) << oneUser;
        // Kept waiting behind them, it would wait out their 10 s limit.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << oneUser;
        stop = true;
        trickle.join();
        slow.clear(); // the helper's ends see the stream end inside a frame, and the loop can stop
    }
}

// Three thousand unlisted connections, all within one 3600 s interval, may leave only one full
// refusal line and one summary counting the other 2999. A listed caller after them must still be
// answered.
TEST(HelperListenerSocket, AFloodOfStrangersLeavesOneLineAndASummaryAndAListedCallerGetsIn) {
    constexpr int strangers = 3000;
    const uid_t me = ::geteuid();
    GatedHelper helper;
    RecordedDiagnostics log;
    std::atomic<int> accepted = 0;
    // Credentials by the order of connection: the strangers first, then the listed caller.
    auto peer = [&](int) -> std::optional<uid_t> { return accepted++ < strangers ? uid_t(4242) : me; };
    {
        RunningListener running(helper, ClientPolicy{{me}}, peer, 4, 3600);
        for (int i = 0; i < strangers; ++i) {
            // As a flooding caller would: without waiting, and gone at once.
            Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            running.socket.native().copy(address.sun_path, running.socket.native().size());
            while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                ASSERT_EQ(errno, EAGAIN) << i; // the queue is full for a moment: try again
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        auto fd = connectTo(running.socket);
        EXPECT_EQ(call(fd.get(), {Selector::version, {}}), Value{std::string("1")});
    }
    std::vector<std::string> lines;
    for (const auto& line : log.lines)
        if (line.message.find("refused") != std::string::npos) lines.push_back(line.message);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "peer uid 4242: refused, not in the client policy",
                         "refused " + std::to_string(strangers - 1) + " more connections within 3600 s: " +
                             std::to_string(strangers - 1) + " from peers not in the client policy"}));
}

// With a 0.2 s interval, the first refusal is logged in full and the next two are counted. The
// summary must appear with no further connection arriving, so the loop has to wake on its own.
TEST(HelperListenerSocket, ACountOfRefusalsIsToldOnceItsIntervalIsOverThoughNoOneCallsAgain) {
    const uid_t me = ::geteuid();
    GatedHelper helper;
    RecordedDiagnostics log;
    RunningListener running(helper, ClientPolicy{{me + 1}}, HelperListener::peerUid, 4, 0.2);
    for (int i = 0; i < 3; ++i) {
        auto fd = connectTo(running.socket);
        EXPECT_EQ(call(fd.get(), {Selector::version, {}}), std::nullopt);
    }
    auto lines = [&] {
        std::lock_guard lock(log.mutex);
        return log.lines.size();
    };
    // Polls for up to about 2 s for the second line before checking.
    for (int i = 0; i < 200 && lines() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard lock(log.mutex);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[1].message,
              "refused 2 more connections within 0.2 s: 2 from peers not in the client policy");
    EXPECT_EQ(helper.calls, 0);
}

// Each thread waits for its reply before opening its next connection, so the user never has more
// than connectionsPerUser open at once. Every one of threads × 250 calls must be answered, with no
// refusal logged.
TEST(HelperListenerSocket, AUserCallingAgainAsSoonAsEachReplyIsInIsAlwaysServed) {
    // One user, four threads, each call on a fresh connection opened once the
    // last reply is in: never more than the user's four being served at once.
    constexpr int threads = HelperListener::connectionsPerUser, callsEach = 250;
    GatedHelper helper;
    RecordedDiagnostics log;
    std::atomic<int> unanswered = 0;
    {
        RunningListener running(helper, ClientPolicy{{::geteuid()}}, HelperListener::peerUid,
                                HelperListener::maxConnectionCount);
        std::vector<std::jthread> callers;
        for (int t = 0; t < threads; ++t)
            callers.emplace_back([&] {
                for (int i = 0; i < callsEach; ++i) {
                    auto fd = connectTo(running.socket);
                    if (call(fd.get(), {Selector::version, {}}) != Value{std::string("1")}) ++unanswered;
                }
            });
    }
    EXPECT_EQ(unanswered, 0);
    EXPECT_EQ(helper.calls, threads * callsEach);
    for (const auto& line : log.lines) EXPECT_EQ(line.message.find("refused"), std::string::npos) << line.message;
}

// A connection over a bound is closed with its request unread, as before, and
// told so first: its caller knows the helper did nothing of it and may send it
// again. The line in the log stays what it was.
TEST(HelperListenerSocket, AConnectionOverABoundIsToldItsRequestWasNotReadAndALaterOneIsServed) {
    // In the first case four maintenance calls of alice fill connectionsPerUser. In the second,
    // one each of alice and bob fill a bound of 2, so uid 1002 is turned away though it has
    // nothing open.
    struct Case {
        const char* what;
        int maxConnections;
        std::vector<uid_t> blockers; // the users of the connections that hold the helper up
        uid_t caller;
        std::string logged, told;
    };
    const Case cases[]{
        {"the user's bound", HelperListener::maxConnectionCount, {alice, alice, alice, alice}, alice,
         "peer uid 1000: refused, it has 4 connections open",
         "it is serving 4 calls of yours, as many as it takes at once"},
        {"the bound of all", 2, {alice, bob}, 1002, "peer uid 1002: refused, 2 connections are open",
         "it is serving 2 calls, as many as it takes at once"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GatedHelper helper;
        RecordedDiagnostics log;
        std::atomic<size_t> accepted = 0;
        // Credentials by the order of connection: the blockers, then the caller.
        auto peer = [&](int) -> std::optional<uid_t> {
            const size_t n = accepted++;
            return n < c.blockers.size() ? c.blockers[n] : c.caller;
        };
        RunningListener running(helper, ClientPolicy{{alice, bob, 1002}}, peer, c.maxConnections, 3600);
        std::vector<std::jthread> blockers;
        // Whatever fails, the blockers' calls end, and so can the listener.
        const struct Release {
            GatedHelper& helper;
            ~Release() { helper.release(); }
        } release{helper};
        for (size_t i = 0; i < c.blockers.size(); ++i)
            blockers.emplace_back([&] {
                auto fd = connectTo(running.socket);
                EXPECT_EQ(call(fd.get(), {Selector::maintenance, {std::string("purgeMemory")}}),
                          Value{std::string("[]")});
            });
        // Polls for up to about 30 s until every blocker's maintenance call has reached the
        // helper.
        for (int i = 0; i < 3000 && helper.calls < static_cast<int>(c.blockers.size()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(helper.calls, static_cast<int>(c.blockers.size()));

        auto fd = connectTo(running.socket);
        ASSERT_TRUE(fd.ok());
        // The request may find the connection closed already: it is never read either way.
        writeFrame(fd.get(), request(Selector::heldSize));
        const std::string sent = everythingSent(fd.get());
        ASSERT_GE(sent.size(), 4u);
        // The refusal carries true, where the service's own refusal carried false, telling the
        // caller its request was never read. The same bytes do not decode as a heldSize reply.
        EXPECT_EQ(decodeRefusal(sent.substr(4)), (Refusal{c.told, true}));
        EXPECT_EQ(decodeReply(Selector::heldSize, sent.substr(4)), std::nullopt);
        EXPECT_EQ(helper.calls, static_cast<int>(c.blockers.size())) << "nothing of it reached the service";
        {
            std::lock_guard lock(log.mutex);
            ASSERT_EQ(log.lines.size(), 1u);
            EXPECT_EQ(log.lines[0],
                      (RecordedDiagnostics::Line{diagnostics::Level::warning, "helper.listener", c.logged}));
        }

        helper.release();
        for (auto& blocker : blockers) blocker.join();
        // After release every blocker is done, so the same caller is back under the bound and its
        // heldSize call gets 0.
        auto again = connectTo(running.socket);
        EXPECT_EQ(call(again.get(), {Selector::heldSize, {}}), Value{int64_t{0}});
    }
}

// Clients that gave up while the helper took no connection (it was stopped)
// are not served once it takes them again: their calls are not carried out,
// and the call of one that still waits finds its place.
TEST(HelperListenerSocket, ACallWhoseClientGaveUpBeforeItWasTakenIsNotCarriedOutNorCounted) {
    // The listener exists before any loop runs, so twice connectionsPerUser connections queue,
    // each with a maintenance request, and each closes at the end of its iteration. Once the loop
    // starts, only the waiting connection's heldSize may reach the helper.
    GatedHelper helper;
    RecordedDiagnostics log;
    test::TempFolder folder;
    const fs::path socket = folder / "run/helper.sock";
    Descriptor listener = HelperListener::listen(socket, ::geteuid());
    for (int i = 0; i < 2 * HelperListener::connectionsPerUser; ++i) {
        auto gaveUp = connectTo(socket);
        ASSERT_TRUE(gaveUp.ok());
        writeFrame(gaveUp.get(), request(Selector::maintenance, {std::string("purgeMemory")}));
    }
    auto waiting = connectTo(socket);
    ASSERT_TRUE(waiting.ok());
    std::jthread loop([&] {
        HelperListener::acceptLoop(listener.get(), helper, ClientPolicy{{::geteuid()}}, HelperListener::peerUid, 4,
                                   HelperListener::peerTimeoutSeconds, 3600);
    });
    // Declared after loop, so it is destroyed first. It releases the helper and shuts the listener
    // down on every exit, which lets the loop's jthread join.
    const struct Stop {
        Descriptor& listener;
        GatedHelper& helper;
        ~Stop() {
            helper.release();
            ::shutdown(listener.get(), SHUT_RDWR);
        }
    } stop{listener, helper};
    EXPECT_EQ(call(waiting.get(), {Selector::heldSize, {}}), Value{int64_t{0}});
    EXPECT_EQ(helper.calls, 1) << "only the call whose client waits";
}

// Ten malformed requests come from each of two users in turn. Each user leaves one full line and
// one count of the nine others, and the stop line comes last. Lines give the request's size, never
// its content.
TEST(HelperListenerSocket, AListedUsersMalformedRequestsLeaveOneLineEachAndACountPerUser) {
    constexpr int each = 10;
    const std::string malformed = R"({"sel":"rm:reply:","args":["/home/someone/Secret plans.txt"]})";
    GatedHelper helper;
    RecordedDiagnostics log;
    std::atomic<int> accepted = 0;
    // Credentials by the order of connection: the two users in turn.
    auto peer = [&](int) -> std::optional<uid_t> { return accepted++ % 2 == 0 ? alice : bob; };
    {
        RunningListener running(helper, ClientPolicy{{alice, bob}}, peer, 4, 3600);
        for (int i = 0; i < 2 * each; ++i) {
            auto fd = connectTo(running.socket);
            ASSERT_TRUE(writeFrame(fd.get(), malformed));
            EXPECT_EQ(everythingSent(fd.get()), "") << i; // closed unanswered
        }
    }
    std::vector<std::string> lines;
    for (const auto& line : log.lines) lines.push_back(line.message);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("stopped accepting connections")) << lines.back();
    lines.pop_back();
    std::sort(lines.begin(), lines.end()); // the serving threads report in any order
    const std::string full = ": malformed request of " + std::to_string(malformed.size()) + " bytes";
    const std::string counted = ": " + std::to_string(each - 1) +
                                " more connections ended unanswered within 3600 s: " + std::to_string(each - 1) +
                                " with a malformed request";
    // Sorted, the digit 9 comes before "m", so each user's count line comes before its full line.
    EXPECT_EQ(lines, (std::vector<std::string>{"peer uid 1000" + counted, "peer uid 1000" + full,
                                               "peer uid 1001" + counted, "peer uid 1001" + full}));
    EXPECT_EQ(helper.calls, 0);
}

// Three cut-off requests arrive under a 1 s interval. A count line must appear within about 30 s
// of polling, though no fourth connection ever comes.
TEST(HelperListenerSocket, ACountOfAUsersFailedRequestsIsToldOnceItsIntervalIsOverThoughNoOneCallsAgain) {
    GatedHelper helper;
    RecordedDiagnostics log;
    RunningListener running(helper, ClientPolicy{{::geteuid()}}, HelperListener::peerUid, 4, 1);
    for (int i = 0; i < 3; ++i) {
        auto fd = connectTo(running.socket);
        ASSERT_TRUE(writeFrame(fd.get(), "{\"sel\":"));
        EXPECT_EQ(everythingSent(fd.get()), "");
    }
    auto summary = [&] {
        std::lock_guard lock(log.mutex);
        for (const auto& line : log.lines)
            if (line.message.find("more connections ended unanswered within 1 s") != std::string::npos) return true;
        return false;
    };
    // Well past the interval on a busy machine; the loop is not woken by any call.
    for (int i = 0; i < 3000 && !summary(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(summary());
}

// Through test::serve rather than the listener, each call is answered by the service itself: the
// broken hold data, a maintenance name answered with an empty list, and an emptying of 45 days.
// The connection keeps serving, since the version call after them still gets "1"; shutting down
// the app's sending side lets serve return so the server thread can join.
TEST(HelperWire, AnUndecodableDataArgumentReachesTheServiceAndIsAnsweredThere) {
    test::TempFolder root;
    HelperService service(
        root.path(),
        [](const std::vector<std::string>& c) {
            return CommandResult{c[0], 0, 0, ""};
        },
        [](const std::string&) { return true; });
    SocketPair pair;
    std::jthread server([&] { serve(pair.helper.get(), service); });
    const std::string id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    EXPECT_EQ(call(pair.app.get(), {Selector::hold, {std::string("[{\"path\":"), id}}), Value{std::string("[]")});
    EXPECT_EQ(call(pair.app.get(), {Selector::hold, {std::string(R"([{"path":"/x"}])"), id}}),
              Value{std::string("[]")});
    EXPECT_EQ(call(pair.app.get(), {Selector::maintenance, {std::string("FlushDNS")}}), Value{std::string("[]")});
    EXPECT_EQ(call(pair.app.get(), {Selector::emptyHolding, {int64_t{45}}}), Value{int64_t{0}});
    EXPECT_EQ(call(pair.app.get(), {Selector::version, {}}), Value{std::string("1")});
    ::shutdown(pair.app.get(), SHUT_WR);
}
