#pragma once
// Every user setting, declared once, on one line: the state's member that holds
// it, its type, the key it is stored under in the settings file (never renamed:
// files of earlier versions are read with it), the field observers are told,
// its default, who reads it once it is assigned, the values it may take. The
// state's members are made from the lines; start-up reads every line into its
// member and an assignment writes the lines of its field, so a new setting is
// one line here (with its field's name in AppStateField.hpp) plus its use: a
// form's control shows and assigns it through one `bind` (SettingsPanes.hpp),
// any other code reads it as `get(Settings::x)` and assigns it as
// `set(Settings::x, value)` on the state.
//
// Include this only where a setting is read or shown: the state itself and
// the headers every screen reads see only SettingsForward.hpp.
//
// Reading never throws and never writes: a stored value of the wrong kind, or
// outside the values a setting admits, reads as the default and stays in the
// file until the setting is next assigned. Writing goes through the store,
// which reports its own failures to its write observer.
//
// Other keys of the same file are a window's memory rather than settings and
// are kept by their one user: the settings window's pane, the main window's
// geometry, the storage map's folder and the menu bar's alert rules.

#include "OrvoCleanApp/State/AppStateField.hpp"
#include "OrvoCleanApp/State/SettingsForward.hpp"
#include "OrvoCore/Scan/ReminderInterval.hpp"
#include "OrvoCore/Scan/SimilarStrictness.hpp"
#include "OrvoScanners/Duplicates/DuplicateScanner.hpp"
#include "OrvoScanners/Files/LargeOldScanner.hpp"
#include "Platform/Date.hpp"
#include "Platform/EnumNames.hpp"
#include "Platform/UserDefaults.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace orvo {

// Where an assigned setting is pushed once it is stored.
enum class SettingUse {
    whereShown, // nowhere: read where it is shown or used, when it is needed
    actionLog,  // the action log's retention
    sessions,   // every tool's session: its removal settings, exclusions and scanner
    checkup,    // the check-up's included tools
    menuBar,    // the menu-bar model, started or stopped
    watches,    // the menu-bar model's watches
};

// Which stored values a setting takes.
enum class SettingCheck {
    kind,   // any value of its kind
    choice, // only one of its choices; any other reads as the default
};

// How a value of type T is kept in the store: `read` is absent for a stored
// value of another kind (or a missing one), `write` sets or removes the key.
template <class T, class = void>
struct Stored;

// A stored integer that fits an int; anything else is unusable.
inline std::optional<int> storedSmallInteger(const platform::UserDefaults& store, std::string_view key) {
    auto number = store.integer(key);
    if (!number || *number < std::numeric_limits<int>::min() || *number > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*number);
}

inline void storeStrings(platform::UserDefaults& store, std::string_view key, const auto& strings) {
    platform::UserDefaults::Array array;
    array.reserve(strings.size());
    for (const auto& text : strings) array.emplace_back(std::string_view(text));
    store.set(key, std::move(array));
}

template <>
struct Stored<bool> {
    static std::optional<bool> read(const platform::UserDefaults& store, std::string_view key) {
        return store.boolean(key);
    }
    static void write(platform::UserDefaults& store, std::string_view key, bool value) { store.set(key, value); }
};

// Any integer: a stored real or Boolean is no integer.
template <>
struct Stored<int64_t> {
    static std::optional<int64_t> read(const platform::UserDefaults& store, std::string_view key) {
        return store.integer(key);
    }
    static void write(platform::UserDefaults& store, std::string_view key, int64_t value) { store.set(key, value); }
};

template <>
struct Stored<int> {
    static std::optional<int> read(const platform::UserDefaults& store, std::string_view key) {
        return storedSmallInteger(store, key);
    }
    static void write(platform::UserDefaults& store, std::string_view key, int value) { store.set(key, value); }
};

template <>
struct Stored<Date> {
    static std::optional<Date> read(const platform::UserDefaults& store, std::string_view key) {
        return store.date(key);
    }
    static void write(platform::UserDefaults& store, std::string_view key, Date value) { store.set(key, value); }
};

// Absent is no key at all: writing it removes the key.
template <class T>
struct Stored<std::optional<T>> {
    static std::optional<std::optional<T>> read(const platform::UserDefaults& store, std::string_view key) {
        if (auto value = Stored<T>::read(store, key)) return std::optional<T>(*std::move(value));
        return std::nullopt;
    }
    static void write(platform::UserDefaults& store, std::string_view key, const std::optional<T>& value) {
        if (value)
            Stored<T>::write(store, key, *value);
        else
            store.remove(key);
    }
};

// An array of strings only: one other value in it makes the whole unusable.
template <>
struct Stored<std::vector<std::string>> {
    static std::optional<std::vector<std::string>> read(const platform::UserDefaults& store, std::string_view key) {
        return store.stringArray(key);
    }
    static void write(platform::UserDefaults& store, std::string_view key, const std::vector<std::string>& value) {
        storeStrings(store, key, value);
    }
};

// Folders, as their paths.
template <>
struct Stored<std::vector<std::filesystem::path>> {
    static std::optional<std::vector<std::filesystem::path>> read(const platform::UserDefaults& store,
                                                                  std::string_view key) {
        auto paths = store.stringArray(key);
        if (!paths) return std::nullopt;
        return std::vector<std::filesystem::path>(paths->begin(), paths->end());
    }
    static void write(platform::UserDefaults& store, std::string_view key,
                      const std::vector<std::filesystem::path>& value) {
        std::vector<std::string> paths;
        for (const auto& folder : value) paths.push_back(folder.string());
        storeStrings(store, key, paths);
    }
};

// A set is written in its own order, so equal sets give the same array.
template <class Compare>
struct Stored<std::set<std::string, Compare>> {
    using Set = std::set<std::string, Compare>;
    static std::optional<Set> read(const platform::UserDefaults& store, std::string_view key) {
        auto names = store.stringArray(key);
        if (!names) return std::nullopt;
        return Set(names->begin(), names->end());
    }
    static void write(platform::UserDefaults& store, std::string_view key, const Set& value) {
        storeStrings(store, key, value);
    }
};

// Id -> date, stored as seconds since 1970; one value that is no number makes
// the whole unusable.
template <>
struct Stored<std::map<std::string, Date>> {
    using Map = std::map<std::string, Date>;
    static std::optional<Map> read(const platform::UserDefaults& store, std::string_view key) {
        auto stored = store.dictionary(key);
        if (!stored) return std::nullopt;
        Map dates;
        for (const auto& [id, value] : *stored) {
            if (const auto* whole = value.get<int64_t>())
                dates.emplace(id, Date::fromUnix(static_cast<double>(*whole)));
            else if (const auto* real = value.get<double>())
                dates.emplace(id, Date::fromUnix(*real));
            else
                return std::nullopt;
        }
        return dates;
    }
    static void write(platform::UserDefaults& store, std::string_view key, const Map& value) {
        platform::UserDefaults::Dictionary stored;
        for (const auto& [id, until] : value) stored.emplace(id, platform::UserDefaults::Value(until.unixSeconds()));
        store.set(key, std::move(stored));
    }
};

// Its number of days.
template <>
struct Stored<ReminderInterval> {
    static std::optional<ReminderInterval> read(const platform::UserDefaults& store, std::string_view key) {
        auto number = storedSmallInteger(store, key);
        return number ? reminderIntervalFromRawValue(*number) : std::nullopt;
    }
    static void write(platform::UserDefaults& store, std::string_view key, ReminderInterval value) {
        store.set(key, days(value));
    }
};

// An enumeration with case names: exactly one of the names, in its case.
template <class E>
struct Stored<E, std::void_t<decltype(EnumNames<E>::names)>> {
    static std::optional<E> read(const platform::UserDefaults& store, std::string_view key) {
        auto name = store.string(key);
        return name ? fromRawValue<E>(*name) : std::nullopt;
    }
    static void write(platform::UserDefaults& store, std::string_view key, E value) {
        store.set(key, rawValue(value));
    }
};

// A setting's default. A set or map is made when asked, by `make` (empty
// without it); any other value is written in the line itself.
template <class T>
struct SettingDefault {
    T value;
    constexpr T operator()() const { return value; }
};
template <class Key, class Compare>
struct SettingDefault<std::set<Key, Compare>> {
    std::set<Key, Compare> (*make)() = nullptr;
    std::set<Key, Compare> operator()() const { return make ? make() : std::set<Key, Compare>{}; }
};
template <class Key, class Value>
struct SettingDefault<std::map<Key, Value>> {
    std::map<Key, Value> (*make)() = nullptr;
    std::map<Key, Value> operator()() const { return make ? make() : std::map<Key, Value>{}; }
};

// What a form offers for a setting whose value may be absent: the present values.
template <class T>
struct SettingChoice {
    using type = T;
};
template <class T>
struct SettingChoice<std::optional<T>> {
    using type = T;
};

// One line of the table.
template <class T>
struct Setting {
    using Value = T;
    using Choice = typename SettingChoice<T>::type;

    T Settings::Values::*member; // the state's member that holds it
    std::string_view key;
    AppStateField field; // its observers are told this; the lines of one field are written together
    SettingDefault<T> fallback;
    SettingUse use;
    // What the forms offer, in their order; empty where they offer none.
    std::span<const Choice> choices = {};
    SettingCheck check = SettingCheck::kind;

    bool isChoice(const Choice& value) const {
        return std::find(choices.begin(), choices.end(), value) != choices.end();
    }
    // The stored value when it passes its check, else the default.
    T read(const platform::UserDefaults& store) const {
        auto value = Stored<T>::read(store, key);
        if constexpr (std::is_same_v<T, Choice>)
            if (value && check == SettingCheck::choice && !isChoice(*value)) value.reset();
        if (value) return *std::move(value);
        return fallback();
    }
    void write(platform::UserDefaults& store, const T& value) const { Stored<T>::write(store, key, value); }
};

namespace Settings {

using Field = AppStateField;
using Use = SettingUse;
using Check = SettingCheck;
using Folders = std::vector<std::filesystem::path>;
using Strings = std::vector<std::string>;
using Names = std::set<std::string, std::less<>>; // exact folder names
using ToolKeys = std::set<std::string>;
using AgeSource = LargeOldOptions::AgeSource;
using HiddenUntil = std::map<std::string, Date>; // id -> until when

// The tools a check-up runs until the user chooses: those the tool registry checks.
std::set<std::string> checkedToolsByDefault();

inline Names builtInSkippedFolders() {
    return {DuplicateOptions::builtInFolderNames.begin(), DuplicateOptions::builtInFolderNames.end()};
}

// The choices the forms offer; 0 days keeps the log forever.
inline constexpr std::array<int64_t, 4> retentionChoicesDays{30, 90, 365, 0};
inline constexpr std::array<int64_t, 5> dupMinimumChoices{0, 100'000, 1'000'000, 10'000'000, 100'000'000};
inline constexpr std::array<int64_t, 5> largeThresholdChoices{50'000'000, 100'000'000, 250'000'000, 500'000'000,
                                                              1'000'000'000};
inline constexpr std::array<int, 5> largeAgeChoicesMonths{1, 3, 6, 12, 24};
inline constexpr std::array<int, 4> appsUnusedChoicesMonths{3, 6, 12, 24};
// The smallest sizes the iCloud tool offers, in decimal megabytes.
inline constexpr std::array<int, 4> cloudChoicesMB{10, 50, 100, 500};
inline constexpr std::array<int, 4> wipeDownChoicesMinutes{1, 3, 5, 10};
inline constexpr std::array<AgeSource, 2> largeAgeSources{AgeSource::lastOpened, AgeSource::modified};
inline constexpr std::array<SimilarStrictness, 3> strictnesses{SimilarStrictness::strict, SimilarStrictness::normal,
                                                               SimilarStrictness::loose};

// In the order start-up reads them and an assignment writes them. Each line:
// LINE(member, type, key, field, default, where it is pushed[, choices[, which values it takes]]).
// A type is one word (an alias above where it would hold a comma).
#define ORVO_SETTINGS(LINE)                                                                                            \
    LINE(retentionDays, int64_t, "logRetentionDays", Field::retentionDays, 90, Use::actionLog, retentionChoicesDays)   \
    LINE(permanentCaches, bool, "permanentlyDeleteRegenerableCaches", Field::permanentCaches, false, Use::sessions)    \
    LINE(userExclusions, Folders, "userExclusions", Field::userExclusions, {}, Use::sessions)                          \
    LINE(dupMinimumSize, int64_t, "dupMinimumSize", Field::duplicateOptions, 1'000'000, Use::sessions,                 \
         dupMinimumChoices)                                                                                            \
    LINE(dupExcludedFolders, Names, "dupExcludedFolders", Field::duplicateOptions, builtInSkippedFolders,              \
         Use::sessions)                                                                                                \
    LINE(dupSkipHidden, bool, "dupSkipHidden", Field::duplicateOptions, true, Use::sessions)                           \
    LINE(largeThreshold, int64_t, "largeThreshold", Field::largeOldOptions, 100'000'000, Use::sessions,                \
         largeThresholdChoices)                                                                                        \
    LINE(largeAgeSource, AgeSource, "largeAgeSource", Field::largeOldOptions, AgeSource::lastOpened, Use::sessions,    \
         largeAgeSources)                                                                                              \
    LINE(largeMinAgeMonths, std::optional<int>, "largeMinAgeMonths", Field::largeOldOptions, std::nullopt,             \
         Use::sessions, largeAgeChoicesMonths)                                                                         \
    LINE(appsUnusedMonths, int, "appsUnusedMonths", Field::appsUnusedMonths, 6, Use::sessions,                         \
         appsUnusedChoicesMonths)                                                                                      \
    LINE(favourites, Strings, "favouriteTools", Field::favourites, {}, Use::whereShown)                                \
    LINE(checkupIncluded, ToolKeys, "checkupIncluded", Field::checkupIncluded, checkedToolsByDefault, Use::checkup)    \
    LINE(reminder, ReminderInterval, "checkupReminder", Field::reminder, ReminderInterval::off, Use::whereShown)       \
    LINE(lastCheckup, std::optional<Date>, "lastCheckup", Field::lastCheckup, std::nullopt, Use::whereShown)           \
    LINE(reminderChosen, std::optional<Date>, "checkupReminderChosen", Field::reminder, std::nullopt,                  \
         Use::whereShown)                                                                                              \
    LINE(reminderPosted, std::optional<Date>, "checkupReminderPosted", Field::reminder, std::nullopt,                  \
         Use::whereShown)                                                                                              \
    LINE(overviewHidden, HiddenUntil, "overviewHidden", Field::overviewHidden, {}, Use::whereShown)                    \
    LINE(wipeDownMinutes, int, "wipeDownMinutes", Field::wipeDownMinutes, 3, Use::whereShown, wipeDownChoicesMinutes,  \
         Check::choice)                                                                                                \
    LINE(downloadsIgnoredSources, Strings, "downloadsIgnoredSources", Field::downloadsIgnoredSources, {},              \
         Use::sessions)                                                                                                \
    LINE(securityRevocation, bool, "securityRevocation", Field::securityRevocation, false, Use::sessions)              \
    LINE(securityClamAV, bool, "securityClamAV", Field::securityClamAV, false, Use::sessions)                          \
    LINE(securityWatch, bool, "securityWatch", Field::securityWatch, true, Use::watches)                               \
    LINE(cloudMinimumMB, int, "cloudMinimumMB", Field::cloudMinimumMB, 50, Use::sessions, cloudChoicesMB,              \
         Check::choice)                                                                                                \
    LINE(similarStrictness, SimilarStrictness, "similarStrictness", Field::similarStrictness,                          \
         SimilarStrictness::normal, Use::sessions, strictnesses)                                                       \
    LINE(menuBarShown, bool, "menuBarShown", Field::menuBarShown, true, Use::menuBar)                                  \
    LINE(alertsOn, bool, "alertsOn", Field::alertsOn, false, Use::whereShown)

// The state's members, one per line, each read from the store at start-up.
struct Values {
#define ORVO_SETTING_MEMBER(member, Type, ...) Type member{};
    ORVO_SETTINGS(ORVO_SETTING_MEMBER)
#undef ORVO_SETTING_MEMBER
    friend bool operator==(const Values&, const Values&) = default;
};

#define ORVO_SETTING_LINE(member, Type, ...) inline constexpr Setting<Type> member{&Values::member, __VA_ARGS__};
ORVO_SETTINGS(ORVO_SETTING_LINE)
#undef ORVO_SETTING_LINE

// Every line above, in its order, for code that walks the table.
#define ORVO_SETTING_ADDRESS(member, ...) &member,
inline constexpr auto all = std::tuple{ORVO_SETTINGS(ORVO_SETTING_ADDRESS)};
#undef ORVO_SETTING_ADDRESS

#undef ORVO_SETTINGS

// Calls `visit` with each line in turn.
template <class Visit>
void forEach(Visit&& visit) {
    std::apply([&](const auto*... setting) { (visit(*setting), ...); }, all);
}

// Every member at its default.
Values defaults();
// Every member as the store holds it, each through its line; writes nothing.
Values read(const platform::UserDefaults& store);

// The fields that gather several lines, made from their members and put back.
inline DuplicateOptions duplicateOptions(const Values& values) {
    return DuplicateOptions(values.dupMinimumSize, values.dupExcludedFolders, values.dupSkipHidden);
}
inline void put(Values& values, DuplicateOptions options) {
    values.dupMinimumSize = options.minimumSize;
    values.dupExcludedFolders = std::move(options.excludedFolderNames);
    values.dupSkipHidden = options.skipHiddenFiles;
}
inline LargeOldOptions largeOldOptions(const Values& values) {
    return LargeOldOptions{values.largeThreshold, values.largeAgeSource, values.largeMinAgeMonths};
}
inline void put(Values& values, const LargeOldOptions& options) {
    values.largeThreshold = options.threshold;
    values.largeAgeSource = options.ageSource;
    values.largeMinAgeMonths = options.minimumAgeMonths;
}

} // namespace Settings

} // namespace orvo
