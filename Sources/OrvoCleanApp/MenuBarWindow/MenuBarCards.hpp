#pragma once
// What the menu-bar window's gauge cards and its next-step card say, worked out
// from the menu-bar model's figures without any widget, so the screen only
// draws it: the five gauge cards, the note a free-memory run leaves, and the
// next step with the screen its button opens.

#include "OrvoCore/Scan/SystemFacts.hpp"
#include "OrvoCore/System/Overview.hpp"
#include "OrvoCore/System/StatusSummary.hpp"
#include "OrvoCore/HelperProtocol/HelperProtocol.hpp"

#include <optional>
#include <string>
#include <vector>

namespace orvo {

struct CardContent {
    std::string style;  // the tool style whose colours the tile, bar and button take
    std::string symbol; // the tile's symbol, in place of the style's own
    std::string title;
    std::string text;
    std::optional<std::string> detail;
    std::optional<double> value; // the bar, held to 0...1; none without a bar
    std::optional<std::string> action; // the button's title; none without a button

    friend bool operator==(const CardContent&, const CardContent&) = default;
};

namespace MenuBarCards {

inline constexpr std::string_view dash = "\u2014";
inline constexpr std::string_view measuring = "\u2026";

CardContent disk(const SystemFacts& facts);
CardContent memory(const SystemFacts& facts);
CardContent battery(const SystemFacts& facts);
// `monitor`: the desktop has a system monitor for the button to open.
CardContent processor(const SystemFacts& facts, bool monitor);
// `networkTest`: there is a network test for the button to run.
CardContent wifi(const SystemFacts& facts, const std::optional<NetworkCounters::Rate>& rate,
                 const std::optional<std::string>& networkQuality, bool networkQualityRunning, bool networkTest);

// The note a purge leaves: the first command line that did not end with 0 (its
// own status and output), else that inactive memory was released.
std::string freeMemoryNote(const std::vector<CommandResult>& results);

// The next step's text, button title and what the button does: open a screen
// (`screen`), or start the wipe-down mode (no screen).
struct NextStep {
    std::string text;
    std::string button;
    std::optional<std::string> screen;
    friend bool operator==(const NextStep&, const NextStep&) = default;
};

struct ToolName {
    std::string id;
    std::string title;
    std::string name; // its scanner's name, the key of its last run
};

// A week in seconds: a check-up older than this makes the card propose one.
inline constexpr double checkupDue = 604'800;

NextStep nextStep(const std::optional<Suggestion>& next, const std::vector<ToolName>& tools,
                  const std::optional<Date>& lastCheckup, Date now);

} // namespace MenuBarCards

} // namespace orvo
