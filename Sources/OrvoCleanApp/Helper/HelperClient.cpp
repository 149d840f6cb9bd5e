#include "OrvoCleanApp/Helper/HelperClient.hpp"

#include "OrvoCore/HelperProtocol/HelperPlaces.hpp"
#include "OrvoCore/HelperProtocol/SnapshotRecords.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/Helper.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Tasks.hpp"
#include "Platform/TextServices.hpp"

#include <cerrno>
#include <condition_variable>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace fs = std::filesystem;

namespace orvo {

// The sockets of the calls in flight, so a client that goes can break them off
// instead of waiting for replies that may never come.
struct HelperClient::OpenConnections {
    std::mutex lock;
    std::set<int> fds;
    bool closing = false;

    // Holds one connection in the set for as long as it lives; must end before
    // the descriptor is closed, so a number reused by then is never shut down.
    class Entry {
    public:
        Entry(OpenConnections& open, int fd) : open_(open), fd_(fd) {
            std::lock_guard guard(open_.lock);
            if (open_.closing) ::shutdown(fd_, SHUT_RDWR);
            open_.fds.insert(fd_);
        }
        ~Entry() {
            std::lock_guard guard(open_.lock);
            open_.fds.erase(fd_);
        }
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

    private:
        OpenConnections& open_;
        int fd_;
    };

    void closeAll() {
        std::lock_guard guard(lock);
        closing = true;
        for (int fd : fds) ::shutdown(fd, SHUT_RDWR);
    }
};

namespace {

// The first line of a tool's output, without surrounding blanks.
std::string_view firstLine(std::string_view text) {
    text = text.substr(0, text.find('\n'));
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// The last line of a tool's error output that says something.
std::string lastLine(std::string_view text) {
    std::string_view last;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = firstLine(text.substr(0, end));
        if (!line.empty()) last = line;
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return std::string(last);
}

// What went wrong with a set-up run through pkexec; absent when it worked.
std::optional<std::string> setUpFailure(const platform::ProcessResult& result) {
    if (!result.started) return "pkexec couldn't start: " + std::string(std::strerror(result.startError)) + ".";
    if (result.exitStatus == 0) return std::nullopt;
    // pkexec's own answers: the password dialog was dismissed, or no
    // authorisation could be had (denied, wrong password, no agent to ask).
    if (result.exitStatus == 126) return "Setting up the helper was cancelled.";
    if (result.exitStatus == 127) return "Setting up the helper wasn't authorised.";
    std::string detail = lastLine(result.errorOutput);
    constexpr std::string_view prefix = "install-helper: ";
    if (detail.starts_with(prefix)) detail.erase(0, prefix.size());
    if (detail.empty())
        detail = result.exitStatus ? "status " + std::to_string(*result.exitStatus)
                                   : "stopped by signal " + std::to_string(result.signal.value_or(0));
    return "The helper couldn't be set up: " + detail + ".";
}

[[noreturn]] void unreachable(std::string_view detail, bool sent = false) {
    throw HelperClient::Failure(S::helperUnreachable(detail), sent);
}

// A deadline as the messages give it: "5 seconds", "30 minutes".
std::string seconds(std::chrono::milliseconds span) {
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(span).count();
    if (whole >= 120 && whole % 60 == 0) return std::to_string(whole / 60) + " minutes";
    if (whole >= 1) return std::to_string(whole) + (whole == 1 ? " second" : " seconds");
    return std::to_string(span.count()) + " ms";
}

constexpr std::string_view closedEarly = "the connection closed before a reply";

// A helper over its limits writes its refusal and closes before it reads a
// byte, so a request written after that fails; the refusal may be waiting to
// be read all the same. The connection is closed at the other end by then, so
// the read ends at once.
std::optional<HelperWire::Refusal> refusalWaiting(int fd) {
    auto frame = HelperWire::readFrame(fd, HelperWire::maxPayload,
                                       std::chrono::steady_clock::now() + std::chrono::seconds(1));
    if (frame.status != HelperWire::ReadStatus::frame) return std::nullopt;
    return HelperWire::decodeRefusal(frame.payload);
}

// Waits `span`, less when the calling worker is asked to stop: false then.
bool pause(std::chrono::milliseconds span) {
    std::mutex lock;
    std::condition_variable_any never;
    std::unique_lock held(lock);
    const std::stop_token stop = currentStopToken();
    never.wait_for(held, stop, span, [] { return false; });
    return !stop.stop_requested();
}

// The value of a reply; a refusal is the call's error, with the helper's words.
const HelperWire::Value& valueOf(const HelperWire::Reply& reply) {
    if (const auto* refusal = std::get_if<HelperWire::Refusal>(&reply)) {
        const std::string& why = refusal->reason;
        throw HelperClient::Refused(refusal->unread ? S::helperBusy(why) : S::helperRefused(why), why, refusal->unread);
    }
    return std::get<HelperWire::Value>(reply);
}

const std::string& data(const HelperWire::Value& value) { return std::get<std::string>(value); }

template <class T>
T decoded(std::optional<T> value, const char* what) {
    if (!value) throw HelperClient::DecodingError(std::string("The helper's reply isn't ") + what + ".");
    return std::move(*value);
}

} // namespace

// ---- Making ----------------------------------------------------------------

HelperClient::Bundle HelperClient::Bundle::in(const fs::path& folder) {
    return {folder / "OrvoHelper", folder / HelperPlaces::unit, folder / "install-helper.sh"};
}

HelperClient::Bundle HelperClient::Bundle::live() {
    const fs::path programFolder = platform::mainBundleURL();
    std::vector<fs::path> folders{programFolder, programFolder.parent_path() / "libexec" / "orvo-clean"};
#ifdef ORVO_HELPER_BUILD_DIR
    folders.emplace_back(ORVO_HELPER_BUILD_DIR);
#endif
    for (const auto& folder : folders) {
        std::error_code ec;
        if (fs::is_regular_file(folder / "OrvoHelper", ec)) return in(folder);
    }
    return in(folders.front());
}

HelperClient::Environment HelperClient::Environment::live() {
    Environment environment;
    environment.connect = [] { return connectTo(HelperPlaces::socket); };
    environment.run = platform::ProcessRunner::live();
    environment.isFile = [](const fs::path& path) {
        struct stat facts {};
        return ::stat(path.c_str(), &facts) == 0 && S_ISREG(facts.st_mode);
    };
    // systemd's own test of whether it booted the system.
    environment.systemdRunning = [] {
        struct stat facts {};
        return ::lstat("/run/systemd/system", &facts) == 0 && S_ISDIR(facts.st_mode);
    };
    environment.bundle = Bundle::live();
    return environment;
}

HelperClient::Connection HelperClient::connectTo(const fs::path& socket, std::chrono::milliseconds patience) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + patience;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket.native().size() >= sizeof address.sun_path) return {platform::Descriptor(), std::strerror(ENAMETOOLONG)};
    socket.native().copy(address.sun_path, socket.native().size());
    // Non-blocking: a listener whose queue is full (a helper that stopped
    // accepting) would otherwise hold this thread in connect() for good. A
    // local socket answers such a connect with EAGAIN at once, so it is
    // tried again, briefly apart, until the deadline.
    platform::Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.ok()) return {platform::Descriptor(), std::strerror(errno)};
    for (;;) {
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
        const int error = errno;
        if (error == EINTR) continue;
        if (error != EAGAIN && error != EINPROGRESS) return {platform::Descriptor(), std::strerror(error)};
        if (Clock::now() >= deadline || isCancelled())
            return {platform::Descriptor(), "it took no connection within " + seconds(patience), true};
        if (error == EINPROGRESS) {
            // Not seen on local sockets; waited for as a stream socket would be.
            pollfd waiting{fd.get(), POLLOUT, 0};
            ::poll(&waiting, 1, 20);
            int pending = 0;
            socklen_t length = sizeof pending;
            if ((waiting.revents & POLLOUT) &&
                ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &pending, &length) == 0) {
                if (pending == 0) break;
                return {platform::Descriptor(), std::strerror(pending)};
            }
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The calls read and write with deadlines of their own.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return {platform::Descriptor(), std::strerror(errno)};
    return {std::move(fd), {}};
}

std::chrono::milliseconds HelperClient::Deadlines::reply(HelperWire::Selector selector) {
    using Selector = HelperWire::Selector;
    switch (selector) {
    case Selector::version:
        return status;
    case Selector::scanSystemJunk:
        return scan;
    case Selector::hold:
        return hold;
    case Selector::putBack:
        return putBack;
    case Selector::emptyHolding:
        return emptyHolding;
    case Selector::heldSize:
        return heldSize;
    case Selector::maintenance:
        return maintenance;
    case Selector::deleteSnapshot:
        return deleteSnapshot;
    case Selector::listSnapshots:
        return listSnapshots;
    case Selector::heldOf:
        return heldOf;
    }
    return scan;
}

int64_t HelperClient::Substitute::heldSize() const {
    const HelperWire::Reply size = answer({HelperWire::Selector::heldSize, {}});
    const auto* value = std::get_if<HelperWire::Value>(&size);
    const auto* bytes = value ? std::get_if<int64_t>(value) : nullptr;
    return bytes ? *bytes : 0;
}

std::shared_ptr<HelperClient> HelperClient::make(Environment environment, std::optional<Substitute> substitute,
                                                 std::shared_ptr<MainExecutor> mainExecutor) {
    if (!environment.connect || !environment.run.run || !environment.isFile || !environment.systemdRunning)
        throw std::invalid_argument("HelperClient: an environment function is missing");
    if (substitute && !substitute->answer) throw std::invalid_argument("HelperClient: the substitute cannot answer");
    if (!mainExecutor) throw std::invalid_argument("HelperClient: no main executor");
    return std::make_shared<HelperClient>(Passkey(), std::move(environment), std::move(substitute),
                                          std::move(mainExecutor));
}

HelperClient::HelperClient(Passkey, Environment environment, std::optional<Substitute> substitute,
                           std::shared_ptr<MainExecutor> mainExecutor)
    : environment_(std::move(environment)), substitute_(std::move(substitute)), main_(std::move(mainExecutor)),
      connections_(std::make_shared<OpenConnections>()) {}

HelperClient::~HelperClient() {
    // A worker still connecting gives up at once; one reading has its socket shut.
    for (auto& worker : workers_) worker.thread.request_stop();
    connections_->closeAll();
    const auto giveUp = std::chrono::steady_clock::now() + Deadlines::setUpQuitWait;
    for (auto& worker : workers_) {
        if (!worker.outlivesClient) continue;
        while (!worker.finished->load() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // It holds nothing of this client: what it tells afterwards finds the client gone.
        if (!worker.finished->load()) worker.thread.detach();
    }
    workers_.clear(); // joins the rest, each ending at once
}

CommandResult HelperClient::simulatedRun(const std::vector<std::string>& commandLine) {
    return CommandResult{platform::joined(commandLine, " "), 0, 0.1, std::string(S::helperDevSimulated)};
}

const std::shared_ptr<HelperClient>& HelperClient::shared() {
    static const std::shared_ptr<HelperClient> client = [] {
        auto made = make(Environment::live());
        made->refresh();
        return made;
    }();
    return client;
}

// ---- Status and set-up -----------------------------------------------------

HelperClient::State HelperClient::stateFor(int raw, bool isBundled) {
    switch (raw) {
    case notRegistered:
        return State::notInstalled();
    case enabled:
        return State::on();
    case requiresApproval:
        return State::needsApproval();
    case notFound:
        return isBundled ? State::notInstalled() : State::unavailable(std::string(S::helperNotFound));
    default:
        return State::notInstalled();
    }
}

int HelperClient::rawStatus(std::string_view isEnabled, std::string_view isEnabledError,
                            std::optional<std::string_view> isActive) {
    std::string_view enabledAnswer = firstLine(isEnabled);
    // Newer systemctl answers "not-found"; this one says so on its error output.
    if (enabledAnswer == "not-found" ||
        (enabledAnswer.empty() && isEnabledError.find("No such file or directory") != std::string_view::npos))
        return notFound;
    if (enabledAnswer.empty()) return -1; // systemctl had no answer
    if (enabledAnswer != "enabled" && enabledAnswer != "enabled-runtime") return notRegistered;
    std::string_view activeAnswer = isActive ? firstLine(*isActive) : std::string_view();
    if (activeAnswer == "active") return enabled;
    // Starting now: the helper is on its way, as an approved one is.
    if (activeAnswer == "activating" || activeAnswer == "reloading") return requiresApproval;
    // Enabled but stopped or failed (a policy it refused, say): setting it up
    // again is what brings it back.
    return notRegistered;
}

bool HelperClient::bundled(const Environment& environment) {
    const auto& bundle = environment.bundle;
    return environment.isFile(bundle.unit) && environment.isFile(bundle.program) &&
           environment.isFile(bundle.installScript);
}

void HelperClient::setState(State state) { assignIfChanged(state_, std::move(state), Field::state); }

void HelperClient::answered(HelperWire::Selector selector, uint64_t readingsThen) {
    // A reading begun after the reply arrived is newer: it alone sets the state.
    if (readingsThen == readings_->load() && !substitute_ && (state_.kind != State::Kind::on || checking_)) {
        // A reading still under way began before this reply: what it found is older.
        ++*readings_;
        setState(State::on());
        assignIfChanged(checking_, readingWaits_, Field::checking);
    }
    // Copied: an observer may remove itself or another.
    const auto observers = replyObservers_;
    for (const auto& [token, told] : observers)
        if (replyObservers_.contains(token)) told(selector);
}

uint64_t HelperClient::observeReplies(std::function<void(HelperWire::Selector)> told) {
    const uint64_t token = ++replyObserverTokens_;
    replyObservers_.emplace(token, std::move(told));
    return token;
}

void HelperClient::removeReplyObserver(uint64_t token) { replyObservers_.erase(token); }

void HelperClient::setLastError(std::optional<std::string> error) {
    assignIfChanged(lastError_, std::move(error), Field::lastError);
}

std::string HelperClient::noSystemd(const fs::path& installScript) {
    return "The helper isn't running, and systemd, which would start it, isn't running on this system. Start it by "
           "hand: run \"sudo " +
           installScript.string() + "\", which installs it and says how.";
}

HelperClient::Presence HelperClient::helperAnswers(const Environment& environment, OpenConnections& open) {
    // A helper answers its version at once; one that is busy past this long is not taken for one.
    const HelperWire::Request request{HelperWire::Selector::version, {}};
    auto payload = HelperWire::encodeRequest(request);
    Connection connection = environment.connect();
    if (!payload) return Presence::absent;
    if (!connection.fd.ok()) return connection.stalled ? Presence::silent : Presence::absent;
    OpenConnections::Entry entry(open, connection.fd.get());
    const auto deadline = std::chrono::steady_clock::now() + Deadlines::status;
    // A helper too busy to read the question still answers that it is there.
    if (!HelperWire::writeFrame(connection.fd.get(), *payload, HelperWire::maxPayload, deadline)) {
        if (errno == EAGAIN) return Presence::silent;
        return refusalWaiting(connection.fd.get()) ? Presence::answers : Presence::absent;
    }
    auto frame = HelperWire::readFrame(connection.fd.get(), HelperWire::maxPayload, deadline);
    if (frame.status == HelperWire::ReadStatus::frame)
        return HelperWire::decodeReply(request.selector, frame.payload) || HelperWire::decodeRefusal(frame.payload)
                   ? Presence::answers
                   : Presence::absent;
    // Taken but not answered in time; a helper that refuses this user closes at once instead.
    return frame.status == HelperWire::ReadStatus::broken && errno == EAGAIN ? Presence::silent : Presence::absent;
}

HelperClient::State HelperClient::readState(const Environment& environment, OpenConnections& open) {
    // The socket is the helper itself: one that answers is used whether systemd,
    // an administrator by hand or anything else started it.
    switch (helperAnswers(environment, open)) {
    case Presence::answers:
        return State::on();
    case Presence::silent:
        // Started already, by whatever: setting it up again is no answer, asking again may be.
        return State::unavailable(std::string(notAnswering));
    case Presence::absent:
        break;
    }
    if (!environment.systemdRunning()) {
        // Installed already, it only needs starting: installing it again is no answer.
        const std::filesystem::path installed(HelperPlaces::installedProgram);
        return State::unavailable(environment.isFile(installed) ? S::helperStoppedNoSystemd(installed.string())
                                                                : noSystemd(environment.bundle.installScript));
    }

    const std::string systemctl = environment.systemctl.string();
    const std::string unit(HelperPlaces::unit);
    // Bounded, and killed when the client goes (its workers are asked to stop):
    // a systemctl stuck on a busy service manager holds neither the card nor a quit.
    platform::ProcessOptions bounded{.stop = currentStopToken(), .ownProcessGroup = true,
                                     .timeLimit = std::chrono::milliseconds(Deadlines::systemctl)};
    auto isEnabled = environment.run({systemctl, "is-enabled", unit}, bounded);
    std::optional<std::string> isActive;
    auto enabledAnswer = firstLine(isEnabled.output);
    if (isEnabled.started && !isEnabled.timedOut && (enabledAnswer == "enabled" || enabledAnswer == "enabled-runtime"))
        isActive = environment.run({systemctl, "is-active", unit}, bounded).output;
    int raw = isEnabled.started ? rawStatus(isEnabled.output, isEnabled.errorOutput, isActive) : -1;

    State next = stateFor(raw, bundled(environment));
    if (next.kind != State::Kind::on && next.kind != State::Kind::unavailable && !environment.isFile(environment.pkexec))
        next = State::unavailable(std::string(noPolkit));
    return next;
}

void HelperClient::refresh(Done done) {
    if (substitute_) {
        ++*readings_;
        setState(State::on());
        assignIfChanged(checking_, false, Field::checking);
        if (done)
            main_->post([weak = weak_from_this(), done] {
                if (weak.lock()) done();
            });
        return;
    }
    assignIfChanged(checking_, true, Field::checking);
    // A reading that has not begun yet finds what this one would: one is enough.
    readingDone_.push_back(std::move(done));
    if (readingWaits_) return;
    readingWaits_ = true;
    // First of those waiting: it is over within seconds, and the card waits for it.
    inTurn([this] { beginReading(); }, true);
}

void HelperClient::beginReading() {
    readingWaits_ = false;
    const uint64_t reading = ++*readings_;
    spawn([weak = weak_from_this(), main = main_, environment = environment_, open = connections_, reading,
           dones = std::exchange(readingDone_, {})] {
        State next = readState(environment, *open);
        main->post([weak, next = std::move(next), reading, dones] {
            auto self = weak.lock();
            if (!self) return;
            if (self->readings_->load() == reading) {
                self->setState(next);
                // A reading asked since, still waiting its turn, checks on.
                self->assignIfChanged(self->checking_, self->readingWaits_, Field::checking);
            }
            self->backgroundEnded();
            for (const auto& done : dones)
                if (done) done();
        });
    });
}

bool HelperClient::canSetUp() const {
    return state_.kind != State::Kind::unavailable ||
           (state_.reason != noPolkit && state_.reason != notAnswering &&
            state_.reason != noSystemd(environment_.bundle.installScript) &&
            state_.reason != S::helperStoppedNoSystemd(std::string(HelperPlaces::installedProgram)));
}

void HelperClient::install(Done done) {
    setLastError(std::nullopt);
    std::vector<std::string> commandLine{environment_.pkexec.string(), environment_.bundle.installScript.string()};
    spawn([weak = weak_from_this(), main = main_, run = environment_.run, commandLine, done = std::move(done)] {
        auto failure = setUpFailure(run(commandLine, {}));
        main->post([weak, failure, done] {
            auto self = weak.lock();
            if (!self) return;
            if (failure) self->setLastError(failure);
            self->refresh(done);
        });
    }, true);
}

std::optional<std::string> HelperClient::uninstall() {
    // Waited for here: the removal of the application goes on only once the helper's is settled.
    auto refreshNow = [this] {
        ++*readings_; // a reading under way on a worker no longer sets the state
        setState(substitute_ ? State::on() : readState(environment_, *connections_));
        assignIfChanged(checking_, readingWaits_, Field::checking);
    };
    refreshNow();
    if (substitute_ || (state_.kind != State::Kind::on && state_.kind != State::Kind::needsApproval)) return std::nullopt;
    if (!environment_.isFile(environment_.pkexec) || !environment_.isFile(environment_.bundle.installScript))
        return "The helper's removal needs pkexec and its install script.";
    auto result = environment_.run({environment_.pkexec.string(), environment_.bundle.installScript.string(),
                                    "--uninstall"},
                                   {});
    refreshNow();
    if (result.started && result.exitStatus == 0) return std::nullopt;
    if (!result.started) return "pkexec couldn't start: " + std::string(std::strerror(result.startError)) + ".";
    std::string detail = lastLine(result.errorOutput);
    if (detail.empty()) detail = "status " + std::to_string(result.exitStatus.value_or(-1));
    return "The helper couldn't be removed: " + detail + ".";
}

// ---- Calls -----------------------------------------------------------------

HelperWire::Reply HelperClient::overSocket(const std::function<Connection()>& connect, OpenConnections& open,
                                           const HelperWire::Request& request, std::chrono::milliseconds patience) {
    auto payload = HelperWire::encodeRequest(request);
    if (!payload) throw EncodingError("The request couldn't be sent to the helper: a text isn't valid UTF-8.");
    Connection connection = connect();
    if (!connection.fd.ok()) unreachable(connection.error);
    OpenConnections::Entry entry(open, connection.fd.get());
    const auto deadline = std::chrono::steady_clock::now() + patience;
    const auto late = [&] { unreachable("no reply within " + seconds(patience)); };
    // A helper that refuses this user closes at once: the write may fail, or
    // the read find the end; either way nothing was answered. One too busy
    // to read it says so first.
    if (!HelperWire::writeFrame(connection.fd.get(), *payload, HelperWire::maxPayload, deadline)) {
        if (errno == EAGAIN) late();
        if (auto refusal = refusalWaiting(connection.fd.get())) return *refusal;
        unreachable(closedEarly);
    }
    // Sent whole: whatever ends the call from here, the helper may have acted on it.
    auto frame = HelperWire::readFrame(connection.fd.get(), HelperWire::maxPayload, deadline);
    switch (frame.status) {
    case HelperWire::ReadStatus::broken:
        if (errno == EAGAIN) unreachable("no reply within " + seconds(patience), true);
        unreachable(closedEarly, true);
    case HelperWire::ReadStatus::end:
        unreachable(closedEarly, true);
    case HelperWire::ReadStatus::tooLarge:
        unreachable("a reply above the size limit", true);
    case HelperWire::ReadStatus::frame:
        break;
    }
    if (auto value = HelperWire::decodeReply(request.selector, frame.payload)) return *value;
    // The helper did nothing of it: it says so in place of a reply.
    if (auto refusal = HelperWire::decodeRefusal(frame.payload)) return *refusal;
    unreachable("an unreadable reply", true);
}

void HelperClient::spawn(std::function<void()> work, bool outlivesClient) {
    workers_.remove_if([](const Worker& worker) { return worker.finished->load(); });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back({finished,
                        std::jthread([work = std::move(work), finished](std::stop_token stop) {
                            // The client's end asks its workers to stop: one still connecting gives up.
                            CancellationScope scope(std::move(stop));
                            work();
                            finished->store(true);
                        }),
                        outlivesClient});
}

template <class T>
void HelperClient::complete(Completion<T> done, Answer<T> answer) {
    main_->post([weak = weak_from_this(), done = std::move(done), answer = std::move(answer)] {
        if (weak.lock() && done) done(answer);
    });
}

template <class T>
void HelperClient::call(HelperWire::Request request, std::function<T(const HelperWire::Value&)> decode,
                        Completion<T> done, Asker asker) {
    const auto patience = environment_.replyDeadline.value_or(Deadlines::reply(request.selector));
    const auto busyWait = environment_.busyWait.value_or(Deadlines::busyWait);
    const bool background = asker == Asker::application;
    auto start = [this, weak = weak_from_this(), main = main_, connect = environment_.connect, open = connections_,
                  patience, busyWait, background, substitute = substitute_, readings = readings_,
                  request = std::move(request), decode = std::move(decode), done = std::move(done)] {
        spawn([weak, main, connect, open, patience, busyWait, background, substitute, readings, request, decode, done] {
            std::optional<Answer<T>> answer;
            bool replied = false;
            uint64_t readingsThen = 0;
            try {
                // A request the helper didn't read is sent again, a few times:
                // it surely did nothing of it.
                HelperWire::Reply reply;
                auto wait = busyWait;
                for (int tries = 1;; ++tries) {
                    reply = substitute ? substitute->answer(request) : overSocket(connect, *open, request, patience);
                    const auto* refusal = std::get_if<HelperWire::Refusal>(&reply);
                    if (!refusal || !refusal->unread || tries >= Deadlines::busyTries || !pause(wait)) break;
                    wait *= 2;
                }
                const auto* refusal = std::get_if<HelperWire::Refusal>(&reply);
                replied = !refusal || !refusal->unread;
                readingsThen = readings->load();
                answer.emplace(decode(valueOf(reply)));
            } catch (...) {
                answer.emplace(std::current_exception());
            }
            main->post([weak, done, replied, readingsThen, background, selector = request.selector,
                        answer = std::move(*answer)] {
                auto self = weak.lock();
                if (!self) return;
                if (background) self->backgroundEnded();
                if (replied) self->answered(selector, readingsThen);
                if (done) done(answer);
            });
        });
    };
    if (background)
        inTurn(std::move(start));
    else
        start();
}

void HelperClient::inTurn(std::function<void()> start, bool first) {
    if (backgroundOpen_ < backgroundCalls) {
        ++backgroundOpen_;
        start();
        return;
    }
    if (first)
        backgroundWaiting_.push_front(std::move(start));
    else
        backgroundWaiting_.push_back(std::move(start));
}

void HelperClient::backgroundEnded() {
    --backgroundOpen_;
    if (backgroundWaiting_.empty()) return;
    auto next = std::move(backgroundWaiting_.front());
    backgroundWaiting_.pop_front();
    ++backgroundOpen_;
    next();
}

void HelperClient::scanSystemJunk(Completion<SystemJunkList> done) {
    call<SystemJunkList>(
        {HelperWire::Selector::scanSystemJunk, {}},
        [](const HelperWire::Value& value) {
            return decoded(HelperJSON::decodeSystemJunkList(data(value)), "a list of system junk items");
        },
        std::move(done));
}

void HelperClient::hold(const std::vector<SystemJunkItem>& items, const UUID& actionID,
                        Completion<std::vector<HoldOutcome>> done) {
    std::vector<HoldRequest> requests;
    requests.reserve(items.size());
    for (const auto& item : items) requests.push_back({item.path, item.size, item.modified});
    auto json = HelperJSON::encode(requests);
    if (!json) {
        complete<std::vector<HoldOutcome>>(
            std::move(done), std::make_exception_ptr(
                                 EncodingError("The items couldn't be sent to the helper: a path isn't valid UTF-8.")));
        return;
    }
    call<std::vector<HoldOutcome>>(
        {HelperWire::Selector::hold, {std::move(*json), actionID.uuidString()}},
        [](const HelperWire::Value& value) {
            return decoded(HelperJSON::decodeHoldOutcomes(data(value)), "a list of hold outcomes");
        },
        std::move(done));
}

void HelperClient::putBack(const UUID& actionID, Completion<std::vector<HoldOutcome>> done) {
    call<std::vector<HoldOutcome>>(
        {HelperWire::Selector::putBack, {actionID.uuidString()}},
        [](const HelperWire::Value& value) {
            return decoded(HelperJSON::decodeHoldOutcomes(data(value)), "a list of hold outcomes");
        },
        std::move(done));
}

void HelperClient::emptyHolding(int64_t olderThanDays, Completion<int64_t> done, Asker asker) {
    call<int64_t>(
        {HelperWire::Selector::emptyHolding, {olderThanDays}},
        [](const HelperWire::Value& value) { return std::get<int64_t>(value); }, std::move(done), asker);
}

void HelperClient::heldSize(Completion<int64_t> done) {
    call<int64_t>(
        {HelperWire::Selector::heldSize, {}}, [](const HelperWire::Value& value) { return std::get<int64_t>(value); },
        std::move(done), Asker::application);
}

void HelperClient::maintenance(MaintenanceTask task, Completion<std::vector<CommandResult>> done) {
    call<std::vector<CommandResult>>(
        {HelperWire::Selector::maintenance, {std::string(rawValue(task))}},
        [](const HelperWire::Value& value) {
            return decoded(HelperJSON::decodeCommandResults(data(value)), "a list of command results");
        },
        std::move(done));
}

void HelperClient::deleteSnapshot(const std::string& volume, const std::string& request,
                                  Completion<CommandResult> done) {
    call<CommandResult>(
        {HelperWire::Selector::deleteSnapshot, {volume, request}},
        [](const HelperWire::Value& value) {
            return decoded(HelperJSON::decodeCommandResult(data(value)), "a command result");
        },
        std::move(done));
}

void HelperClient::heldOf(const UUID& actionID, Completion<std::vector<HoldOutcome>> done) {
    call<std::vector<HoldOutcome>>(
        {HelperWire::Selector::heldOf, {actionID.uuidString()}},
        [](const HelperWire::Value& value) {
            return decoded(HelperJSON::decodeHoldOutcomes(data(value)), "a list of hold outcomes");
        },
        std::move(done), Asker::application);
}

void HelperClient::listSnapshots(Completion<SnapshotListing> done) {
    call<SnapshotListing>(
        {HelperWire::Selector::listSnapshots, {}},
        [](const HelperWire::Value& value) {
            return decoded(SnapshotJSON::decode(data(value)), "a listing of snapshots");
        },
        std::move(done));
}

} // namespace orvo
