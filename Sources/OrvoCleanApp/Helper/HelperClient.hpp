#pragma once
// The application's side of the privileged helper: its status as systemd
// reports it, its set-up through pkexec, and the calls into it.
//
// Lives on the main thread and is observed there ("state", "lastError",
// "checking"; an assignment of the value a field holds tells no one). Each
// call, each set-up and each reading of the status runs on a worker thread of
// its own and completes exactly once, later, on the main thread: a helper that
// is slow to answer never holds up the window. A call opens one connection to the helper's socket, or,
// with a substitute (which only tests give), is answered by it in process, over
// its root, with commands simulated; it reads and changes neither field. Completions hold
// the client weakly: those of a client that is gone are dropped.
//
// No widgets and no Qt: screens observe it through the Observable interface.

#include "OrvoCore/HelperProtocol/HelperProtocol.hpp"
#include "OrvoCore/HelperProtocol/HelperWire.hpp"
#include "OrvoCore/System/Snapshots.hpp"
#include "OrvoCore/Scan/MaintenanceTask.hpp"
#include "Platform/Descriptor.hpp"
#include "Platform/EnumNames.hpp"
#include "Platform/Errors.hpp"
#include "Platform/MainExecutor.hpp"
#include "Platform/Observable.hpp"
#include "Platform/ProcessRunner.hpp"
#include "Platform/UUID.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace orvo {

// The fields the helper client publishes (HelperClient::Field).
enum class HelperClientField { state, lastError, checking };
template <>
struct EnumNames<HelperClientField> {
    static constexpr std::array<std::string_view, 3> names{"state", "lastError", "checking"};
};

// Made only through HelperClient::make (or shared()), as a shared object: the
// completions of its workers reach it through weak references.
class HelperClient final : public Observable<HelperClientField>, public std::enable_shared_from_this<HelperClient> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    using Field = HelperClientField;

    // The helper's status as screens show it.
    struct State {
        enum class Kind { unavailable, notInstalled, needsApproval, on };
        Kind kind = Kind::notInstalled;
        std::string reason; // why it is unavailable; empty for the other kinds

        static State unavailable(std::string reason) { return {Kind::unavailable, std::move(reason)}; }
        static State notInstalled() { return {Kind::notInstalled, {}}; }
        static State needsApproval() { return {Kind::needsApproval, {}}; }
        static State on() { return {Kind::on, {}}; }
        friend bool operator==(const State&, const State&) = default;
    };

    // The service manager's word on the helper, in the numbers the status
    // table is written in; any other number counts as not installed.
    enum RawStatus : int { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };

    // A call that did not reach the helper or got no answer from it.
    class Failure : public UserError {
    public:
        explicit Failure(const std::string& description, bool sent = false)
            : UserError(description), errorDescription(description), requestSent(sent) {}
        std::optional<std::string> errorDescription;
        // The whole request reached the helper before the call failed: the
        // helper may have carried it out all the same.
        bool requestSent = false;
    };
    // The helper did nothing of the call and said so: it was too busy to read
    // the request (`unread`: as many calls of this user open as it takes at
    // once, after the client sent it again a few times), or its service read
    // it and refused it whole. `reason` holds the helper's own words.
    class Refused : public UserError {
    public:
        Refused(const std::string& description, std::string why, bool notRead)
            : UserError(description), reason(std::move(why)), unread(notRead) {}
        std::string reason;
        bool unread = false;
    };
    // A reply that is not the record or list the call expects.
    class DecodingError : public UserError {
    public:
        using UserError::UserError;
    };
    // A request that cannot be written as JSON (a text that is not UTF-8); no
    // connection is made for it.
    class EncodingError : public UserError {
    public:
        using UserError::UserError;
    };

    // What a call returns, or the error it ends with.
    template <class T>
    class Answer {
    public:
        Answer(T value) : content_(std::move(value)) {}
        Answer(std::exception_ptr error) : content_(std::move(error)) {}

        bool ok() const { return content_.index() == 0; }
        // The value; rethrows the error of a call that failed.
        const T& value() const {
            if (!ok()) std::rethrow_exception(std::get<1>(content_));
            return std::get<0>(content_);
        }
        std::exception_ptr error() const { return ok() ? nullptr : std::get<1>(content_); }
        // The error's description; empty for a value.
        std::string errorDescription() const {
            if (ok()) return {};
            try {
                std::rethrow_exception(std::get<1>(content_));
            } catch (const std::exception& error) {
                return error.what();
            } catch (...) {
                return "unknown error";
            }
        }

    private:
        std::variant<T, std::exception_ptr> content_;
    };
    template <class T>
    using Completion = std::function<void(const Answer<T>& answer)>;
    using Done = std::function<void()>;

    // The three files the set-up installs; the application ships them together
    // in one folder.
    struct Bundle {
        std::filesystem::path program;
        std::filesystem::path unit;
        std::filesystem::path installScript;

        static Bundle in(const std::filesystem::path& folder);
        // The first of these folders that holds the helper program: the running
        // program's own, its installed libexec/orvo-clean beside bin/, the build
        // tree it was built in; the first when none does.
        static Bundle live();
    };

    // A connection to the helper, or why there is none.
    struct Connection {
        platform::Descriptor fd;
        std::string error; // when fd is not open: the system's text
        // When fd is not open: something listens on the socket but took no
        // connection in time (a helper too busy or stuck to accept).
        bool stalled = false;
    };

    // How long each step with the helper may take. A helper that accepts no
    // connection within `connect` is taken for one that doesn't answer, as is
    // one that doesn't answer its version within `status`. Each call then has
    // time fitting what it asks for: the helper measures folders for a scan,
    // a hold, a put back and the held size, deletes whole trees to empty the
    // holding area, and runs other programs for maintenance and snapshots, the
    // longest of which (a re-index, a snapshot deletion) may take many minutes.
    struct Deadlines {
        static constexpr std::chrono::milliseconds connect{5000};
        static constexpr std::chrono::milliseconds status{1500};
        static constexpr std::chrono::seconds scan{300};
        static constexpr std::chrono::seconds hold{300};
        static constexpr std::chrono::seconds putBack{300};
        static constexpr std::chrono::seconds heldSize{120};
        static constexpr std::chrono::seconds emptyHolding{900};
        static constexpr std::chrono::seconds listSnapshots{120};
        // What of one action is held: a manifest read.
        static constexpr std::chrono::seconds heldOf{30};
        // Each systemctl question about the unit; past it, systemctl is killed
        // and the status read as if it had no answer.
        static constexpr std::chrono::seconds systemctl{5};
        static constexpr std::chrono::seconds deleteSnapshot{1800};
        // How long the client's end waits for a set-up still asking for its
        // password or installing: past it, the set-up goes on by itself, since
        // killing it could leave a helper half installed by root.
        static constexpr std::chrono::seconds setUpQuitWait{2};
        // A task runs up to four command lines, each of which the helper stops
        // at ten minutes: the reply waits for all of them, and some more.
        static constexpr std::chrono::seconds maintenance{4 * 600 + 120};
        // The reply's time for a request with `selector`.
        static std::chrono::milliseconds reply(HelperWire::Selector selector);
        // A request the helper refused unread was surely not acted on: it is
        // sent again after busyWait, then after twice as long each time, until
        // busyTries requests in all were refused (about 3 seconds).
        static constexpr int busyTries = 6;
        static constexpr std::chrono::milliseconds busyWait{100};
    };

    // Who asks a call: the user (a move, a put back, an emptying, a scan), or
    // the application itself in the background (what is held of an action
    // not confirmed, the held size, the expiry; and every reading of the
    // status, whose question of the helper's version is a connection too). Of
    // the application's own calls at most backgroundCalls are open at once,
    // the rest wait their turn in the order asked (a reading of the status,
    // over within seconds, before them): the helper serves
    // connectionsPerUser (4) calls of a user at once, and the rest of them
    // stay free for what the user asks.
    enum class Asker { user, application };
    static constexpr int backgroundCalls = 2;

    // What the client reaches outside itself; tests pass fakes.
    struct Environment {
        // Opens one connection to the helper; callable from any thread.
        std::function<Connection()> connect;
        // Runs systemctl and pkexec, on workers (and on the calling thread for uninstall()).
        platform::ProcessRunner run;
        // Whether a regular file is there.
        std::function<bool(const std::filesystem::path&)> isFile;
        // Whether systemd manages this system.
        std::function<bool()> systemdRunning;
        Bundle bundle;
        std::filesystem::path systemctl = "/usr/bin/systemctl";
        std::filesystem::path pkexec = "/usr/bin/pkexec";
        // When set, the reply deadline of every call in place of Deadlines'
        // own (tests shorten it to see a call given up).
        std::optional<std::chrono::milliseconds> replyDeadline;
        // When set, the first wait before a request refused unread is sent
        // again, in place of Deadlines::busyWait (tests shorten it).
        std::optional<std::chrono::milliseconds> busyWait;

        static Environment live();
    };

    // Why no helper can be had where nothing answers on the socket and systemd,
    // which would start one, isn't running; names the script that installs it.
    static std::string noSystemd(const std::filesystem::path& installScript);
    static constexpr std::string_view noPolkit =
        "Setting up the helper needs polkit's pkexec, which isn't installed on this system.";
    // Why no helper can be used where one listens on the socket but doesn't
    // answer in time.
    static constexpr std::string_view notAnswering =
        "The administrator helper is running but isn't answering: it may be busy with a long task. Press Refresh to "
        "ask again.";

    // The helper's service run in this process over a substitute root, in
    // place of the helper program. The application never makes one: the
    // service is the helper's own library, which only the tests link, and
    // they give it (Tests/Support/Helper/InProcessService.hpp).
    struct Substitute {
        std::filesystem::path root; // the folder the service works under
        // Answers one request as the service over `root` would, on the calling
        // thread: its reply value, or its refusal, taken as the same frame over
        // the socket would be. Callable from any thread.
        std::function<HelperWire::Reply(const HelperWire::Request&)> answer;
        // The holding area's size as that service measures it, on the calling thread.
        int64_t heldSize() const;
    };
    // A client starting as not installed, with no error, not checking; it reads
    // no status until refreshed. Throws std::invalid_argument when a function of the
    // environment, of the substitute or the executor is missing.
    static std::shared_ptr<HelperClient> make(Environment environment,
                                              std::optional<Substitute> substitute = std::nullopt,
                                              std::shared_ptr<MainExecutor> mainExecutor = MainExecutor::shared());
    HelperClient(Passkey, Environment environment, std::optional<Substitute> substitute,
                 std::shared_ptr<MainExecutor> mainExecutor);
    // Breaks off the calls in flight (their completions are dropped), also one
    // still connecting, kills a systemctl still running, and waits for the
    // workers: each ends at once. A set-up waiting for its password is waited for.
    ~HelperClient();

    // The application's one client: the live environment, no substitute root;
    // made on first use, which starts reading the status. Main thread only.
    static const std::shared_ptr<HelperClient>& shared();

    // Connects to the helper's socket, waiting for it to take the connection
    // at most `patience`, and less when the calling worker is asked to stop.
    static Connection connectTo(const std::filesystem::path& socket,
                                std::chrono::milliseconds patience = Deadlines::connect);

    // What a development build (a client over a test root) reports of a command
    // it only says it would have run.
    static CommandResult simulatedRun(const std::vector<std::string>& commandLine);

    // The state the status table gives a raw status, with the helper's files
    // shipped (`isBundled`) or not.
    static State stateFor(int rawStatus, bool isBundled);
    // The raw status from systemctl's answers about the unit: the standard and
    // error output of "is-enabled", and the standard output of "is-active",
    // asked only when the unit is enabled.
    static int rawStatus(std::string_view isEnabled, std::string_view isEnabledError,
                         std::optional<std::string_view> isActive);

    // --- Fields ------------------------------------------------------------
    const State& state() const { return state_; }
    // The description of the last failed set-up.
    const std::optional<std::string>& lastError() const { return lastError_; }
    void setLastError(std::optional<std::string> error);
    // The substitute's root; absent for the helper program.
    std::optional<std::filesystem::path> fakeRoot() const {
        return substitute_ ? std::optional(substitute_->root) : std::nullopt;
    }
    const std::optional<Substitute>& substitute() const { return substitute_; }
    // A reading of the status is under way; `state` is the one read before.
    bool checking() const { return checking_; }

    // --- Status and set-up -------------------------------------------------
    // Any reply of the helper to a call also sets `state` to on (and ends a
    // reading under way): a helper that answers is no longer "not answering".
    // A reply that came before a reading began leaves the state to that
    // reading: what the reading finds is newer.
    // Reads the status on a worker, `checking` meanwhile, and sets `state` when
    // the answer comes, then calls `done` (later, on the main thread; never for
    // a client that is gone). The status: on with a substitute root (set at
    // once), and on when a helper answers on the socket, whatever started it;
    // otherwise unavailable without systemd, else systemctl's answer through
    // the status table, and unavailable when the helper is not on and pkexec,
    // which would set it up, is missing. Of overlapping readings the last one
    // started sets the state. A reading asks the helper on a connection of
    // the application's own, so it waits its turn beside its other questions
    // (backgroundCalls); `checking` holds meanwhile, and a refresh asked while
    // a reading waits joins that one: its `done` is called when it ends.
    void refresh(Done done = {});
    // Whether the set-up could work here: not when systemd or pkexec is missing.
    bool canSetUp() const;
    // Clears `lastError`, runs the install script through pkexec (which asks
    // for an administrator's password) on a worker, then on the main thread
    // keeps a failure's description in `lastError`, refreshes and calls `done`.
    void install(Done done = {});
    // Removes an installed helper (the install script with --uninstall, through
    // pkexec), waiting for it and for the status readings before and after it
    // on this thread: it runs as the application is being removed. Does nothing when
    // no helper is installed or with a substitute root. Returns why it failed.
    std::optional<std::string> uninstall();

    // --- Calls ---------------------------------------------------------------
    void scanSystemJunk(Completion<SystemJunkList> done);
    // One request per item, in order, with its path, size and date; also for no items.
    void hold(const std::vector<SystemJunkItem>& items, const UUID& actionID,
              Completion<std::vector<HoldOutcome>> done);
    void putBack(const UUID& actionID, Completion<std::vector<HoldOutcome>> done);
    // Asked by the user, or by the application (its expiry).
    void emptyHolding(int64_t olderThanDays, Completion<int64_t> done, Asker asker = Asker::user);
    // The allocated bytes of the holding area, as the helper measures it: the
    // application's own question.
    void heldSize(Completion<int64_t> done);
    void maintenance(MaintenanceTask task, Completion<std::vector<CommandResult>> done);
    // Deletes the snapshot `request` names (SnapshotLister::requestText: its
    // name and the date it was listed with) on `volume` (as the listing gives it).
    void deleteSnapshot(const std::string& volume, const std::string& request, Completion<CommandResult> done);
    // The local snapshots the system's snapshot tools keep, as the helper lists them.
    void listSnapshots(Completion<SnapshotListing> done);
    // What of the action `actionID` the holding area holds now, and what of it
    // was put back (HoldingArea::heldOf): the application's own question.
    void heldOf(const UUID& actionID, Completion<std::vector<HoldOutcome>> done);

    // `told` hears, on the main thread, of every reply the helper (or the
    // substitute) gives a call, with the call's selector, before the call's
    // own completion runs; a refusal of the service counts, one of a request
    // unread doesn't, and status readings are no calls. Returns a token for
    // removeReplyObserver.
    uint64_t observeReplies(std::function<void(HelperWire::Selector)> told);
    void removeReplyObserver(uint64_t token);

private:
    struct Worker {
        std::shared_ptr<std::atomic<bool>> finished;
        std::jthread thread;
        bool outlivesClient = false;
    };
    struct OpenConnections;

    // One call over one connection to the helper, in a worker.
    static HelperWire::Reply overSocket(const std::function<Connection()>& connect, OpenConnections& open,
                                        const HelperWire::Request& request, std::chrono::milliseconds patience);
    // Whether a helper answers a version request on the socket within a
    // moment: yes, no one there, or someone there who doesn't answer.
    enum class Presence { answers, absent, silent };
    static Presence helperAnswers(const Environment& environment, OpenConnections& open);
    // The status as it stands now; blocks on the socket and systemctl.
    static State readState(const Environment& environment, OpenConnections& open);
    static bool bundled(const Environment& environment);
    void setState(State state);
    // A call got the helper's reply, received when `readingsThen` readings had
    // been started: it answers, unless a reading began since.
    void answered(HelperWire::Selector selector, uint64_t readingsThen);
    // Runs `work` on a worker thread the client waits for when it goes; one
    // that `outlivesClient` is waited for only up to setUpQuitWait, then left
    // to end by itself.
    void spawn(std::function<void()> work, bool outlivesClient = false);
    template <class T>
    void call(HelperWire::Request request, std::function<T(const HelperWire::Value&)> decode, Completion<T> done,
              Asker asker = Asker::user);
    // Starts `start`, one of the application's own calls or readings, now
    // when fewer than backgroundCalls are open, otherwise once it is its turn
    // (`first`: before those waiting already).
    void inTurn(std::function<void()> start, bool first = false);
    // The application's call that waited its turn ended: the next one starts.
    void backgroundEnded();
    // The reading of the status that waited its turn begins.
    void beginReading();
    template <class T>
    void complete(Completion<T> done, Answer<T> answer);

    Environment environment_;
    const std::optional<Substitute> substitute_;
    std::shared_ptr<MainExecutor> main_;
    State state_ = State::notInstalled();
    std::optional<std::string> lastError_;
    bool checking_ = false;
    // Readings started; only the latest one sets the state. Workers read it
    // when a reply arrives, to tell a reply older than a reading.
    std::shared_ptr<std::atomic<uint64_t>> readings_ = std::make_shared<std::atomic<uint64_t>>(0);
    std::map<uint64_t, std::function<void(HelperWire::Selector)>> replyObservers_;
    uint64_t replyObserverTokens_ = 0;
    std::shared_ptr<OpenConnections> connections_;
    std::list<Worker> workers_;
    int backgroundOpen_ = 0; // the application's own calls under way
    std::deque<std::function<void()>> backgroundWaiting_; // and those waiting their turn, each its start
    // A reading of the status waits its turn; the refreshes asked since wait with it.
    bool readingWaits_ = false;
    std::vector<Done> readingDone_;
};

} // namespace orvo
