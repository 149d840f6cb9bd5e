#pragma once
// The check-up: the scans of several tools, one after another without further
// input, with one card per tool that shows how far it got and what it found.
// Afterwards it can prepare, on the junk tool's session, a clean-up of the junk
// items marked safe for an unattended check-up; that plan still goes through the
// session's confirmation and action like any other.
//
// It never scans itself: it starts a tool session's scan and watches the
// session's published state every 0.15 s on the main executor's clock, leaving the
// main thread free in between. The tools and their sessions are handed in.

#include "OrvoCore/Scan/ScanModel.hpp"
#include "OrvoCore/Session/Session.hpp"
#include "Platform/Date.hpp"
#include "Platform/EnumNames.hpp"
#include "Platform/MainExecutor.hpp"
#include "Platform/Observable.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

// The fields a check-up publishes, in the order they are declared (Checkup::Field).
enum class CheckupField { included, cards, phase, finishedAt, current, stopRequested };
template <>
struct EnumNames<CheckupField> {
    static constexpr std::array<std::string_view, 6> names{"included", "cards", "phase", "finishedAt", "current",
                                                           "stopRequested"};
};

// Made only through Checkup::make, as a shared object: its waits reach it through
// weak references. Every member is used on the main thread.
class Checkup final : public Observable<CheckupField>, public std::enable_shared_from_this<Checkup> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    using Field = CheckupField;

    // One tool the check-up knows; identified by `id`, which also names its screen.
    struct Tool {
        std::string id;
        std::string title;
        std::shared_ptr<Session> session; // shared with the tool's own screen
        friend bool operator==(const Tool&, const Tool&) = default;
    };

    // What a card shows. Equal when the case and every value of its payload are.
    struct CardState {
        enum class Case { scanning, found, nothing, skipped, waiting, stopped };
        Case kind = Case::waiting;
        int64_t examined = 0;   // scanning
        int64_t found = 0;      // scanning
        int64_t count = 0;      // found
        int64_t size = 0;       // found: bytes on disk in all
        int64_t notChecked = 0; // found, nothing
        int64_t inUse = 0;      // found: protected items
        std::string reason;     // skipped

        static CardState scanning(int64_t examined, int64_t found);
        static CardState foundItems(int64_t count, int64_t size, int64_t notChecked, int64_t inUse);
        static CardState nothing(int64_t notChecked);
        static CardState skipped(std::string reason);
        static CardState waiting() { return {}; }
        static CardState stopped();

        friend bool operator==(const CardState& a, const CardState& b);
    };

    struct Card {
        std::string id;
        std::string title;
        CardState state;
        // On the junk tool's card: how many items prepareRun() would clean up at the
        // card's last update; 0 on every other card.
        int64_t autoSafe = 0;
        friend bool operator==(const Card&, const Card&) = default;
    };

    enum class Phase { idle, scanning, done };

    using Done = std::function<void()>;

    // How often a running tool's card is refreshed.
    static constexpr double refreshInterval = 0.15;

    static std::shared_ptr<Checkup> make(std::vector<Tool> tools, std::string junkToolID,
                                         std::set<std::string> included,
                                         std::shared_ptr<MainExecutor> mainExecutor = MainExecutor::shared());
    Checkup(Passkey, std::vector<Tool> tools, std::string junkToolID, std::set<std::string> included,
            std::shared_ptr<MainExecutor> mainExecutor);

    const std::vector<Tool>& tools() const { return tools_; }
    const std::string& junkToolID() const { return junkToolID_; }

    // --- Published fields; observers are told the Field assigned ------------
    const std::set<std::string>& included() const { return included_; }
    // While idle, every assignment (also of an equal set) rebuilds the cards.
    void setIncluded(std::set<std::string> included);
    const std::vector<Card>& cards() const { return cards_; }
    Phase phase() const { return phase_; }
    // When the last check-up ended; none before the first and while one runs.
    const std::optional<Date>& finishedAt() const { return finishedAt_; }

    // --- Derived -------------------------------------------------------------
    std::vector<Tool> includedTools() const;
    bool isScanning() const { return phase_ == Phase::scanning; }
    std::shared_ptr<Session> junkSession() const;
    // The junk result's items that are safe unattended and removable, in result order.
    std::vector<ScanItem> autoSafeItems() const;
    bool canRun() const;

    // --- Operations ----------------------------------------------------------
    // Runs one check-up over the included tools and returns at once; `done` runs
    // on the main thread when the run has ended (at once when one is running).
    void start(Done done = {});
    // Stops the tool being scanned; the tools after it are skipped.
    void stop();
    // When done and the junk session is free, prepares on it a Trash-only plan over
    // autoSafeItems(); otherwise does nothing.
    void prepareRun();

    static std::vector<Card> idleCards(const std::vector<Tool>& tools, const std::set<std::string>& included);
    // The card of a tool whose scan has ended (or never started), or as its
    // results stand after an action: items put back since count as found.
    static CardState cardState(const Session& session, bool stopped);

private:
    // One run: the tools it takes, and how far it has got.
    struct Run {
        std::vector<Tool> tools;
        std::size_t next = 0;
        Done done;
    };

    void set(const std::string& id, const CardState& state);
    // Goes on with the run from its next tool until a scan has to be waited for.
    void proceed(const std::shared_ptr<Run>& run);
    // Follows the scan of `tool` until it ends.
    void follow(const std::shared_ptr<Run>& run, const Tool& tool);
    void setCurrent(std::shared_ptr<Session> session);

    const std::vector<Tool> tools_;
    const std::string junkToolID_;
    std::set<std::string> included_;
    std::vector<Card> cards_;
    Phase phase_ = Phase::idle;
    std::optional<Date> finishedAt_;
    std::shared_ptr<Session> current_; // the session being scanned now
    bool stopRequested_ = false;

    const std::shared_ptr<MainExecutor> main_;
};

} // namespace orvo
