#pragma once
// What an action means to do with an item (Destination) and what became of it
// (Outcome). The raw values are written to the action log and matched exactly
// when it is read back, so they are a persistent format: never rename a case.

#include "Platform/EnumNames.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>

namespace orvo {

enum class Destination { trash, permanentlyDelete, disable, enable, reset, quarantine, evict };
template <>
struct EnumNames<Destination> {
    static constexpr std::array<std::string_view, 7> names{"trash",  "permanentlyDelete", "disable", "enable",
                                                           "reset",  "quarantine",        "evict"};
};

enum class Outcome {
    movedToTrash,
    permanentlyDeleted,
    disabled,
    enabled,
    quarantined,
    evicted,
    held,
    ran,
    reset,
    movedToRecentlyDeleted,
    skippedChangedSinceScan,
    skippedInUse,
    skippedLocked,
    skippedNoTrash,
    failed,
    notProcessed,
    putBack,
    putBackFailed,
    // Written before the administrator helper is asked to act; a later line of
    // the same action settles it (AskedActions.hpp).
    asked,
    // Not touched: the file at this path (one file under two paths, as a
    // folder mounted a second time shows it) left with an earlier item of the
    // same action, whose entry counts what it freed.
    goneWithAnotherPath,
};
template <>
struct EnumNames<Outcome> {
    static constexpr std::array<std::string_view, 20> names{
        "movedToTrash", "permanentlyDeleted", "disabled", "enabled", "quarantined", "evicted",
        "held", "ran", "reset", "movedToRecentlyDeleted", "skippedChangedSinceScan", "skippedInUse",
        "skippedLocked", "skippedNoTrash", "failed", "notProcessed", "putBack", "putBackFailed", "asked",
        "goneWithAnotherPath"};
};

// A fixed set of outcomes, usable in constant expressions.
class OutcomeSet {
public:
    constexpr OutcomeSet(std::initializer_list<Outcome> outcomes) {
        for (auto o : outcomes) bits_ |= bit(o);
    }
    constexpr bool contains(Outcome o) const { return (bits_ & bit(o)) != 0; }
    // True when every member of this set is also in `other`.
    constexpr bool isSubsetOf(const OutcomeSet& other) const { return (bits_ & ~other.bits_) == 0; }
    constexpr bool isDisjointWith(const OutcomeSet& other) const { return (bits_ & other.bits_) == 0; }
    friend constexpr bool operator==(const OutcomeSet&, const OutcomeSet&) = default;

private:
    static constexpr std::uint32_t bit(Outcome o) { return std::uint32_t{1} << static_cast<unsigned>(o); }
    std::uint32_t bits_ = 0;
};

// The sets the executor, Put Back and the report classify outcomes by. They must
// agree with each other: every success is completed, and what Put Back undoes or
// what lets related items go ahead is a success.
namespace Outcomes {
// Everything else is a problem and is listed in the report's problems.
inline constexpr OutcomeSet completed{Outcome::movedToTrash, Outcome::permanentlyDeleted, Outcome::disabled,
                                      Outcome::enabled,      Outcome::quarantined,        Outcome::evicted,
                                      Outcome::putBack,      Outcome::goneWithAnotherPath};
// The related items of an item go ahead in the same run only after one of these.
inline constexpr OutcomeSet letRelatedItemsGoAhead{Outcome::movedToTrash, Outcome::permanentlyDeleted,
                                                   Outcome::quarantined, Outcome::goneWithAnotherPath};
// What Put Back can undo; a permanent deletion cannot be undone.
inline constexpr OutcomeSet undoneByPutBack{Outcome::movedToTrash, Outcome::quarantined, Outcome::evicted};
// What the executor's checks record without touching the item (failed: a refusal).
inline constexpr OutcomeSet fromChecks{Outcome::skippedChangedSinceScan, Outcome::skippedInUse,
                                       Outcome::skippedLocked,           Outcome::skippedNoTrash,
                                       Outcome::notProcessed,            Outcome::failed};
} // namespace Outcomes

// The outcome the executor records when it carries out `destination`; `reset` is
// never carried out by the executor, so it has none.
constexpr std::optional<Outcome> successOutcome(Destination destination) {
    switch (destination) {
    case Destination::trash: return Outcome::movedToTrash;
    case Destination::permanentlyDelete: return Outcome::permanentlyDeleted;
    case Destination::disable: return Outcome::disabled;
    case Destination::enable: return Outcome::enabled;
    case Destination::quarantine: return Outcome::quarantined;
    case Destination::evict: return Outcome::evicted;
    case Destination::reset: return std::nullopt;
    }
    return std::nullopt;
}

} // namespace orvo
