// The settings table walked line by line: every setting keeps its own key, its
// default is one the forms can show, each value it admits survives the settings
// file, and a stored value it does not admit reads as its default. Through the
// state, every line loads its default, reads a value of the wrong kind as the
// default, and keeps a value it was set to across a restart; the state writes
// exactly the table's keys.

#include "OrvoCleanAppTests/Support/AppStateFixture.hpp"
#include "OrvoCleanApp/State/SettingsTable.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>

using namespace orvo;
using namespace orvo::test;
using platform::UserDefaults;

namespace {

template <class Visit>
void forEachSetting(Visit&& visit) {
    Settings::forEach(std::forward<Visit>(visit));
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// A value the setting admits that is not its default.
template <class T>
T otherThanDefault(const Setting<T>& setting) {
    const T fallback = setting.fallback();
    for (const auto& choice : setting.choices)
        if (!(T(choice) == fallback)) return T(choice);
    if constexpr (std::is_same_v<T, bool>) {
        return !fallback;
    } else if constexpr (std::is_integral_v<T>) {
        return fallback + 1;
    } else if constexpr (std::is_enum_v<T>) {
        for (T value : allCases<T>())
            if (value != fallback) return value;
        return fallback;
    } else if constexpr (std::is_same_v<T, std::optional<int>>) {
        return 1;
    } else if constexpr (std::is_same_v<T, std::optional<Date>>) {
        return Date{736257600};
    } else if constexpr (std::is_same_v<T, std::map<std::string, Date>>) {
        return {{"tip", Date::fromUnix(1.5e9)}};
    } else if constexpr (std::is_same_v<T, std::vector<std::filesystem::path>>) {
        return {"/srv/b", "/a/c"};
    } else {
        // A list or set of names; a list keeps its order.
        return {"zeta", "alpha"};
    }
}

} // namespace

TEST(SettingsTable, EachKeyIsDeclaredOnceAndEachDefaultIsOneOfItsChoices) {
    std::set<std::string_view> keys;
    forEachSetting([&](const auto& setting) {
        SCOPED_TRACE(std::string(setting.key));
        EXPECT_TRUE(keys.insert(setting.key).second) << "another setting has this key";
        if (setting.check == SettingCheck::choice) {
            EXPECT_FALSE(setting.choices.empty()) << "a setting that admits only its choices has some";
        }
        // The form's picker shows the default as one of its rows.
        const auto fallback = setting.fallback();
        if constexpr (IsOptional<std::decay_t<decltype(fallback)>>::value) {
            if (fallback && !setting.choices.empty()) {
                EXPECT_TRUE(setting.isChoice(*fallback));
            }
        } else if (!setting.choices.empty()) {
            EXPECT_TRUE(setting.isChoice(fallback));
        }
    });
    EXPECT_EQ(keys.size(), std::tuple_size_v<decltype(Settings::all)>);
}

// An assignment writes every line of its field and pushes it where the lines
// say, so the lines of one field must agree on where that is.
TEST(SettingsTable, TheLinesOfOneFieldArePushedToTheSamePlace) {
    std::map<AppStateField, SettingUse> uses;
    forEachSetting([&](const auto& setting) {
        SCOPED_TRACE(std::string(setting.key));
        const auto [first, added] = uses.emplace(setting.field, setting.use);
        EXPECT_EQ(first->second, setting.use) << "another line of " << rawValue(setting.field);
    });
}

TEST(SettingsTable, EveryAdmittedValueSurvivesTheSettingsFile) {
    TempFolder temp;
    const auto file = temp / "config" / "settings.plist";
    forEachSetting([&](const auto& setting) {
        SCOPED_TRACE(std::string(setting.key));
        for (const auto& value : {setting.fallback(), otherThanDefault(setting)}) {
            {
                auto store = UserDefaults::atFile(file);
                setting.write(*store, value);
                ASSERT_FALSE(store->lastWriteError());
            }
            EXPECT_EQ(setting.read(*UserDefaults::atFile(file)), value);
        }
        // The other value is one a reader can tell from the default.
        EXPECT_FALSE(otherThanDefault(setting) == setting.fallback());
    });
}

TEST(SettingsTable, AStoredValueTheSettingDoesNotAdmitReadsAsItsDefault) {
    forEachSetting([&](const auto& setting) {
        SCOPED_TRACE(std::string(setting.key));
        using T = typename std::decay_t<decltype(setting)>::Value;
        auto store = UserDefaults::inMemory();
        EXPECT_EQ(setting.read(*store), setting.fallback()) << "missing";
        // Every setting is stored as a Boolean, number, date, list or dictionary
        // or as one of a few names: a sentence is none of those.
        for (const UserDefaults::Value& wrongKind : {UserDefaults::Value("not a setting"), UserDefaults::Value(2.5)}) {
            store->set(setting.key, wrongKind);
            EXPECT_EQ(setting.read(*store), setting.fallback());
        }
        if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
            if (setting.check == SettingCheck::choice) {
                store->set(setting.key, *std::max_element(setting.choices.begin(), setting.choices.end()) + 1);
                EXPECT_EQ(setting.read(*store), setting.fallback()) << "no choice";
            }
        }
    });
}

// Every line through the state as start-up makes it and a form assigns it.
TEST_F(AppStateFixture, EachLineLoadsItsDefaultRefusesAnotherKindAndKeepsWhatItIsSet) {
    const auto file = temp / "config" / "Orvo Clean" / "com.krellwicklabs.orvoclean.plist";
    forEachSetting([&](const auto& setting) {
        SCOPED_TRACE(std::string(setting.key));
        defaults = UserDefaults::inMemory();
        EXPECT_EQ(makeState()->get(setting), setting.fallback()) << "nothing stored";
        for (const UserDefaults::Value& wrongKind : {UserDefaults::Value("not a setting"), UserDefaults::Value(2.5)}) {
            defaults->set(setting.key, wrongKind);
            EXPECT_EQ(makeState()->get(setting), setting.fallback()) << "stored as another kind";
        }

        std::filesystem::remove(file);
        defaults = UserDefaults::atFile(file);
        const auto other = otherThanDefault(setting);
        {
            auto state = makeState();
            takeTold();
            state->set(setting, other);
            EXPECT_EQ(state->get(setting), other);
            EXPECT_EQ(takeTold(), (std::vector<std::string>{std::string(rawValue(setting.field))}));
            ASSERT_FALSE(defaults->lastWriteError());
        }
        defaults = UserDefaults::atFile(file);
        auto reloaded = makeState();
        EXPECT_EQ(reloaded->get(setting), other) << "after a restart";
        // Only its own member changed.
        auto expected = Settings::defaults();
        expected.*setting.member = other;
        EXPECT_TRUE(reloaded->settings() == expected);
    });
}

TEST_F(AppStateFixture, TheStateWritesExactlyTheKeysOfTheTable) {
    auto state = makeState();
    // Each line set to a value that is stored (an absent one would remove its key).
    forEachSetting([&](const auto& setting) { state->set(setting, otherThanDefault(setting)); });

    std::set<std::string> declared;
    forEachSetting([&](const auto& setting) { declared.emplace(setting.key); });
    const auto written = defaults->keys();
    EXPECT_EQ(std::set<std::string>(written.begin(), written.end()), declared);
}
