#pragma once
// What the system junk page's owner shares between its files
// (SystemJunkActions.cpp, SystemJunkPutBack.cpp, SystemJunkSettling.cpp): how
// the helper's answers about an action are read, and how its lines are
// written. Internal to the application's helper folder.

#include "OrvoCleanApp/Helper/SystemJunkActions.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvo::systemjunk {

// The helper's answer that a hold of the action is still under way: one
// refused outcome without a path; its words, when it is that.
std::optional<std::string> stillMoving(const std::vector<HoldOutcome>& outcomes);

// The helper's word that an item of the action is back already: a put back
// returned it.
bool alreadyPutBack(const HoldOutcome& outcome);

// Why an answer about an action can't be true: it gives a size no item can
// have, or, when `asked` is given (for a question of what is held), names an
// item the action never asked for, or says of one anything but that it is held
// or was put back. Nothing of such an answer is written: the action stays as
// it was.
std::optional<std::string> implausible(const std::vector<HoldOutcome>& outcomes,
                                       const std::set<std::string>* asked = nullptr);

std::set<std::string> pathsOf(const std::vector<LogEntry>& lines);

const HoldOutcome* outcomeFor(const std::vector<HoldOutcome>& outcomes, const std::string& path);

// A line of the action `id` as the page writes it, dated now.
LogEntry systemJunkLine(const UUID& id, const std::string& path, int64_t size, std::optional<std::string> destination,
                        Outcome outcome, std::optional<std::string> reason);

// The size a put back line carries for the item at `path`: as the helper held
// it, which the put back's asked lines carry; else as the move listed it.
int64_t sizeAsHeld(const std::string& path, const std::vector<LogEntry>& putBackAsked,
                   const SystemJunkActions::Unconfirmed* open);

} // namespace orvo::systemjunk
