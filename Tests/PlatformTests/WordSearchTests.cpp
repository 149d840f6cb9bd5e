/*
 * Tests WordSearch, which finds a name in a text as a whole word under full case folding, with
 * every character of the name taken literally. It also tests the word-splitting helpers that go
 * with it, and unitNamesApplication, which tells whether a systemd unit name was started for a
 * given desktop application id.
 */
#include "Platform/Processes.hpp"
#include "Platform/WordSearch.hpp"

#include <gtest/gtest.h>

using namespace orvo::platform;

TEST(WordSearch, FindsTheNameAsAWholeWordInAnyCase) {
    struct Case {
        std::string name, text;
        bool found;
    };
    // A match needs no letter or number of any script right before or after it, and punctuation in
    // the name, such as "C++" or "\\E.*", matches only itself.
    const std::vector<Case> cases{
        {"Foo", "Foo Helper Data", true},
        {"Foo", "my-FOO.cache", true},
        {"Foo", "Foobar", false},
        {"Foo", "barFoo", false},
        {"Foo", "Foo2", false},         // a number continues the word
        {"Foo", "Fooé", false},         // so does a letter of any script
        {"Foo", "Foo\u0301", true},     // a combining mark is neither letter nor number
        {"Éditeur", "éditeur-cache", true},
        {"Straße", "STRASSE data", true}, // full case folding
        {"C++ (Beta)", "c++ (beta) files", true},
        {"C++ (Beta)", "CXX (Beta) files", false},
        {"a.b", "axb", false},         // "." is no pattern syntax
        {"[x]", "[x] notes", true},
        {"\\E.*", "\\E.* here", true},
        {"\\E.*", "anything", false},
        {"$HOME", "my $HOME dir", true},
        {"Über 日本", "data über 日本 here", true},
    };
    for (const auto& c : cases) EXPECT_EQ(WordSearch(c.name).foundIn(c.text), c.found) << c.name << " in " << c.text;
}

TEST(WordSearch, EveryCharacterIsEscaped) {
    // Each code point becomes \x{…} with its hex value in capitals, so no character of the name
    // can act as pattern syntax.
    EXPECT_EQ(WordSearch::escaped("a.é"), "\\x{61}\\x{2E}\\x{E9}");
    EXPECT_EQ(WordSearch::escaped(""), "");
}

TEST(WordSearch, FoldedWordsIndexTheNamesATextCanHold) {
    // Words split at anything that isn't a letter or number, and each is fully case-folded.
    // leadingFoldedWord gives the first word, or an empty string when the text starts with
    // something else.
    EXPECT_EQ(WordSearch::foldedWords("My-FOO.cache 2 Straße"),
              (std::vector<std::string>{"my", "foo", "cache", "2", "strasse"}));
    EXPECT_EQ(WordSearch::leadingFoldedWord("Foo Helper"), "foo");
    EXPECT_EQ(WordSearch::leadingFoldedWord("C++ (Beta)"), "c");
    EXPECT_EQ(WordSearch::leadingFoldedWord("(Beta)"), "");
}

TEST(RunningUnits, AUnitNamesTheDesktopApplicationItRuns) {
    struct Case {
        std::string unit, id;
        bool names;
    };
    // The id must appear whole after "app-" and an optional launcher part, before
    // "-<number>.scope" or "@…service". A dash inside the id must be written \x2d there. The id
    // compares without regard to case, and an empty id never matches.
    const std::vector<Case> cases{
        {"app-flatpak-org.example.Editor-4711.scope", "org.example.Editor", true},
        {"app-gnome-org.example.Editor-12.scope", "org.example.Editor", true},
        {"app-org.example.Editor@abc.service", "org.example.Editor", true},
        {"app-gnome-my\\x2dtool-12.scope", "my-tool", true},
        {"app-gnome-my-tool-12.scope", "my-tool", false},
        {"app-gnome-org.example.EditorPlus-12.scope", "org.example.Editor", false},
        {"app-gnome-xorg.example.Editor-12.scope", "org.example.Editor", false},
        {"session-2.scope", "org.example.Editor", false},
        {"app-gnome-org.example.Editor-12.scope", "", false},
        {"app-flatpak-org.example.Editor-4711.scope", "org.example.editor", true},
    };
    for (const auto& c : cases) EXPECT_EQ(unitNamesApplication(c.unit, c.id), c.names) << c.unit << " / " << c.id;
}
