/*
 * Pins the raw strings and numbers of the scan enumerations and their JSON form, because these
 * values are stored and read back. It checks that parsing accepts only an exact raw value, and
 * that the Outcome sets agree with successOutcome. rawValues and expectRoundTrips both work over
 * allCases, so adding, renaming or reordering a case changes the expected lists here.
 */
#include "OrvoCore/Scan/AlertRules.hpp"
#include "OrvoCore/Scan/ContentKind.hpp"
#include "OrvoCore/Scan/Destination.hpp"
#include "OrvoCore/Scan/IgnoreEntry.hpp"
#include "OrvoCore/Scan/MaintenanceTask.hpp"
#include "OrvoCore/Scan/ReminderInterval.hpp"
#include "OrvoCore/Scan/SimilarStrictness.hpp"
#include "OrvoCore/Scan/SystemFacts.hpp"
#include "Platform/JsonEnums.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace orvo;
using orvo::json::Json;

namespace {

// Collects the raw values in allCases order, so each expected vector below also pins the order in
// which the cases are declared.
template <class E>
std::vector<std::string_view> rawValues() {
    std::vector<std::string_view> out;
    for (auto c : allCases<E>()) out.push_back(rawValue(c));
    return out;
}

// For every case three paths must agree: the raw value parses back to the case, the case encodes
// to a JSON string equal to its raw value, and the dumped JSON text decodes back to the case.
template <class E>
void expectRoundTrips() {
    for (auto c : allCases<E>()) {
        EXPECT_EQ(fromRawValue<E>(rawValue(c)), c);
        Json encoded = c;
        EXPECT_EQ(encoded, Json(std::string(rawValue(c))));
        EXPECT_EQ(Json::parse(encoded.dump()).get<E>(), c);
    }
}

} // namespace

// The raw strings are written to the action log: they must never change.
TEST(Destinations, RawValuesAreThePersistentCaseNames) {
    EXPECT_EQ(rawValues<Destination>(), (std::vector<std::string_view>{"trash", "permanentlyDelete", "disable",
                                                                         "enable", "reset", "quarantine", "evict"}));
    EXPECT_EQ(rawValues<Outcome>(),
              (std::vector<std::string_view>{"movedToTrash", "permanentlyDeleted", "disabled", "enabled",
                                             "quarantined", "evicted", "held", "ran", "reset",
                                             "movedToRecentlyDeleted", "skippedChangedSinceScan", "skippedInUse",
                                             "skippedLocked", "skippedNoTrash", "failed", "notProcessed", "putBack",
                                             "putBackFailed", "asked", "goneWithAnotherPath"}));
    expectRoundTrips<Destination>();
    expectRoundTrips<Outcome>();
}

TEST(Destinations, AnythingButAnExactRawValueIsRejected) {
    // Wrong letter case, empty text, spaces before or after, and snake case are all refused;
    // fromRawValue gives an empty optional, and JSON decoding throws std::invalid_argument.
    for (const char* text : {"MovedToTrash", "", "movedToTrash ", " trash", "TRASH", "moved_to_trash"}) {
        EXPECT_FALSE(fromRawValue<Outcome>(text)) << text;
        EXPECT_FALSE(fromRawValue<Destination>(text)) << text;
        EXPECT_THROW(Json(text).get<Outcome>(), std::invalid_argument) << text;
        EXPECT_THROW(Json(text).get<Destination>(), std::invalid_argument) << text;
    }
    // JSON that is not a string, such as a number or null, is refused in the same way.
    EXPECT_THROW(Json(0).get<Outcome>(), std::invalid_argument);
    EXPECT_THROW(Json(nullptr).get<Destination>(), std::invalid_argument);
}

TEST(Destinations, OutcomeSetsAreConstantsThatAgree) {
    // These are static_asserts, so the outcome sets and successOutcome must be usable in constant
    // expressions.
    static_assert(Outcomes::completed.contains(Outcome::putBack));
    static_assert(!Outcomes::completed.contains(Outcome::held));
    static_assert(successOutcome(Destination::evict) == Outcome::evicted);

    // Every success is completed; what Put Back undoes and what lets related items
    // go ahead are successes; a check's verdict is never a completion.
    for (auto d : allCases<Destination>()) {
        auto success = successOutcome(d);
        // reset is the only destination without a success outcome, even though Outcome has its own
        // reset case.
        if (d == Destination::reset) {
            EXPECT_FALSE(success);
            continue;
        }
        ASSERT_TRUE(success) << rawValue(d);
        EXPECT_TRUE(Outcomes::completed.contains(*success)) << rawValue(d);
    }
    EXPECT_TRUE(Outcomes::undoneByPutBack.isSubsetOf(Outcomes::completed));
    EXPECT_TRUE(Outcomes::letRelatedItemsGoAhead.isSubsetOf(Outcomes::completed));
    EXPECT_TRUE(Outcomes::fromChecks.isDisjointWith(Outcomes::completed));
    EXPECT_FALSE(Outcomes::undoneByPutBack.contains(Outcome::permanentlyDeleted));
    EXPECT_FALSE(Outcomes::letRelatedItemsGoAhead.contains(Outcome::evicted));

    // Of the 20 outcomes, 12 must lie outside completed, which leaves 8 inside it.
    int problems = 0;
    for (auto o : allCases<Outcome>()) problems += Outcomes::completed.contains(o) ? 0 : 1;
    EXPECT_EQ(problems, 12); // an asked line is no end of an action
}

TEST(ContentKinds, ByTheLastExtensionLowerCased) {
    struct Case {
        const char* path;
        ContentKind kind;
    };
    // Only the last extension counts, so "a.tar.gz" goes by gz, and it is lower-cased first, as
    // with JPG, MOV and QCOW2. No extension, a name that starts with a dot, a trailing dot, or an
    // unknown extension all give other. A trailing slash after .app still gives app, and an
    // extension on a parent folder is not used for the item inside it.
    const Case cases[] = {
        {"/p/photo.JPG", ContentKind::image},
        {"/p/photo.jpg", ContentKind::image},
        {"/p/a.tar.gz", ContentKind::archive},
        {"/p/README", ContentKind::other},
        {"/p/notes.txt", ContentKind::document},
        {"/p/paper.pdf", ContentKind::document},
        {"/p/song.mp3", ContentKind::audio},
        {"/p/clip.MOV", ContentKind::video},
        {"/p/Installer.dmg", ContentKind::archive},
        {"/p/debian-12-arm64.img", ContentKind::archive},
        {"/p/vm/disk.QCOW2", ContentKind::archive},
        {"/Applications/Foo.app", ContentKind::app},
        {"/Applications/Foo.app/", ContentKind::app},
        {"/p/data.xyzzy", ContentKind::other},
        {"/p/.bashrc", ContentKind::other},
        {"/p/trailing.", ContentKind::other},
        {"/p/folder.jpg/inner", ContentKind::other},
    };
    for (const auto& c : cases) EXPECT_EQ(contentKind(c.path), c.kind) << c.path;
}

TEST(ContentKinds, RawValuesInDeclarationOrder) {
    EXPECT_EQ(rawValues<ContentKind>(), (std::vector<std::string_view>{"document", "image", "video", "audio",
                                                                         "archive", "app", "other"}));
    EXPECT_FALSE(fromRawValue<ContentKind>("Image"));
}

TEST(SimilarStrictnessValues, OnlyLowerCaseRawValues) {
    EXPECT_EQ(fromRawValue<SimilarStrictness>("normal"), SimilarStrictness::normal);
    EXPECT_FALSE(fromRawValue<SimilarStrictness>("Normal"));
    EXPECT_EQ(rawValues<SimilarStrictness>(), (std::vector<std::string_view>{"strict", "normal", "loose"}));
    expectRoundTrips<SimilarStrictness>();
    // The SmallImage limits are pinned here too: 128 for the side and 5000 for the most images.
    EXPECT_EQ(SmallImage::side, 128);
    EXPECT_EQ(SmallImage::maxImages, 5000);
}

TEST(ReminderIntervals, RawValueIsTheNumberOfDays) {
    std::vector<int> days;
    // The raw value of each interval is its number of days, in declaration order, with off as 0;
    // any other number, whether negative, near a valid one such as 1, or just above such as 31,
    // gives none.
    for (auto interval : allCases<ReminderInterval>()) days.push_back(orvo::days(interval));
    EXPECT_EQ(days, (std::vector<int>{0, 3, 7, 14, 30}));
    EXPECT_EQ(reminderIntervalFromRawValue(7), ReminderInterval::weekly);
    EXPECT_EQ(reminderIntervalFromRawValue(0), ReminderInterval::off);
    for (int other : {-7, 1, 5, 31}) EXPECT_FALSE(reminderIntervalFromRawValue(other)) << other;
}

TEST(ServiceEnumerations, RawValuesAreCaseNamesInDeclarationOrder) {
    // For these enumerations too, the raw values are the case names in declaration order, and
    // parsing them is case-sensitive.
    EXPECT_EQ(rawValues<IgnoreEntry::Kind>(), (std::vector<std::string_view>{"exactPath", "folder", "app"}));
    EXPECT_EQ(rawValues<MaintenanceTask>(),
              (std::vector<std::string_view>{"flushDNS", "purgeMemory", "reindexSpotlight", "periodicScripts"}));
    EXPECT_EQ(rawValues<AlertKind>(), (std::vector<std::string_view>{"lowDisk", "externalFull", "memoryPressure",
                                                                       "bigTrash", "appNotResponding"}));
    EXPECT_EQ(rawValues<Snooze>(),
              (std::vector<std::string_view>{"today", "oneDay", "threeDays", "week", "always"}));
    EXPECT_EQ(rawValues<SystemFacts::Pressure>(), (std::vector<std::string_view>{"normal", "warning", "critical"}));
    EXPECT_FALSE(fromRawValue<MaintenanceTask>("FlushDNS"));
}
