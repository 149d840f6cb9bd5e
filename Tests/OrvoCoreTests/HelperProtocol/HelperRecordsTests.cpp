/*
 * Round-trips the helper's record types through HelperJSON, and checks the exact text the encoder
 * writes and the input each reader refuses. The shared fixtures hold values that a lossy number or
 * string form would change. roundTrip encodes a vector, decodes it with the matching reader and
 * returns the result, falling back to an empty vector so that a failure shows as a failed
 * expectation. Doubles are also compared by bit pattern, because == cannot tell a negative zero
 * from a positive one. Further tests pin the junk list's two wire forms, the refusal of a whole
 * array for one bad element, and equality and hashing.
 */
#include "OrvoCore/HelperProtocol/HelperProtocol.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <unordered_set>

using namespace orvo;

namespace {

// Dates and durations that a lossy number form would change: fractions that
// need all 17 digits, the far future, the smallest subnormal, a negative zero.
const Date awkward{754'000'000.123456789};
const Date farFuture = Date::distantFuture();
// A date before the reference point, so the negative range and a fraction needing every digit are
// both covered.
const Date beforeReference{-3.5e9 + 1.0 / 3.0};

// The items cover the largest int64 size, an item with no date, and a path with a quote, a
// backslash, a newline and non-ASCII characters that the encoder must escape and the decoder
// restore.
const std::vector<SystemJunkItem> junkItems{
    {"/Library/Caches/com.example.big", true, std::numeric_limits<int64_t>::max(), awkward, "System caches"},
    {"/Library/Logs/DiagnosticReports", true, 1, std::nullopt, "System logs"},
    {"/private/var/log/wifi.log.3", false, 4096, beforeReference, "Rotated system logs"},
    {"/Library/Caches/\"quoted\" \\ back\nslash é 🧹", false, 8192, farFuture, "System caches"},
};
// Covers the smallest int64 size, a zero size, an absent date and an empty path. The round trip
// below shows the encoder accepts the empty path.
const std::vector<HoldRequest> holdRequests{
    {"/Library/Caches/a", std::numeric_limits<int64_t>::min(), Date{5e-324}},
    {"/Library/Caches/b", 0, std::nullopt},
    {"", 12, awkward},
};
// A success with a held path and size, a failure with a reason and no size, and a failure with
// neither.
const std::vector<HoldOutcome> holdOutcomes{
    {"/Library/Caches/a", true, std::nullopt, "/Library/Application Support/Orvo Clean/Holding/X/0/a", 4096},
    {"/Library/Caches/b", false, "size changed since scan", std::nullopt},
    {"/Library/Caches/c", false, std::nullopt, std::nullopt},
};
// Statuses reach both int32 limits. Seconds include a negative zero, a huge value and a fraction
// with more digits than a double holds, so only an exact number form brings them back.
const std::vector<CommandResult> commandResults{
    {"/usr/bin/killall -HUP mDNSResponder", 0, 0.123456789012345678, "done\n"},
    {"/usr/sbin/purge", -1, 0, "the command couldn't start"},
    {"tmutil", std::numeric_limits<int32_t>::min(), -0.0, ""},
    {"/bin/x", std::numeric_limits<int32_t>::max(), 1e300, "\xEF\xBF\xBD tail"},
};

// bit_cast exposes the raw IEEE bits, so two doubles match here only if every bit agrees,
// including the sign of zero.
uint64_t bits(double d) { return std::bit_cast<uint64_t>(d); }

// The decoder is passed as a function pointer, so one template serves every reader that returns an
// optional vector of records.
template <class Record>
std::vector<Record> roundTrip(const std::vector<Record>& records,
                              std::optional<std::vector<Record>> (*decode)(std::string_view)) {
    auto text = HelperJSON::encode(records);
    EXPECT_TRUE(text.has_value());
    // If encoding failed, the reader gets empty text, which it refuses, and the fallback below
    // yields an empty vector instead of dereferencing an empty optional.
    auto back = decode(text.value_or(""));
    EXPECT_TRUE(back.has_value()) << text.value_or("");
    return back.value_or(std::vector<Record>{});
}

} // namespace

TEST(HelperRecords, EveryRecordRoundTripsBitForBit) {
    // The junk list reader returns a SystemJunkList rather than a bare vector, so it does not fit
    // roundTrip, and its items are taken from .items.
    auto junk = HelperJSON::decodeSystemJunkList(HelperJSON::encode(junkItems).value()).value().items;
    ASSERT_EQ(junk, junkItems);
    // The bit comparison also fails for a value that == would still accept, such as a zero of the
    // other sign.
    for (size_t i = 0; i < junk.size(); ++i) {
        if (junk[i].modified) {
            EXPECT_EQ(bits(junk[i].modified->secondsSinceReferenceDate),
                      bits(junkItems[i].modified->secondsSinceReferenceDate));
        }
    }

    auto requests = roundTrip(holdRequests, HelperJSON::decodeHoldRequests);
    ASSERT_EQ(requests, holdRequests);
    // The smallest subnormal must come back as itself, not flushed to zero or rounded to a
    // neighbour.
    EXPECT_EQ(bits(requests[0].modified->secondsSinceReferenceDate), bits(5e-324));

    EXPECT_EQ(roundTrip(holdOutcomes, HelperJSON::decodeHoldOutcomes), holdOutcomes);

    auto results = roundTrip(commandResults, HelperJSON::decodeCommandResults);
    ASSERT_EQ(results, commandResults);
    for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(bits(results[i].seconds), bits(commandResults[i].seconds));

    // Each result is also written on its own, as a single object, and read by decodeCommandResult,
    // so both the single form and the array form are covered.
    for (const auto& r : commandResults) {
        auto one = HelperJSON::decodeCommandResult(HelperJSON::encode(r).value());
        ASSERT_TRUE(one);
        EXPECT_EQ(bits(one->seconds), bits(r.seconds));
        EXPECT_EQ(*one, r);
    }
}

TEST(HelperRecords, EncodesFieldsInOrderLeavingAbsentOptionalsOut) {
    EXPECT_EQ(HelperJSON::encode(std::vector<SystemJunkItem>{}), "[]");
    EXPECT_EQ(HelperJSON::encode(std::vector<HoldOutcome>{}), "[]");
    // The expected text shows forward slashes escaped as \/, keys written in declaration order,
    // and an absent optional left out rather than written as null.
    EXPECT_EQ(
        HelperJSON::encode(std::vector<SystemJunkItem>{{"/Library/Logs/x", false, 42, std::nullopt, "System logs"}}),
        R"([{"path":"\/Library\/Logs\/x","isDirectory":false,"size":42,"category":"System logs"}])");
    EXPECT_EQ(HelperJSON::encode(std::vector<HoldRequest>{{"/a", 1, Date{0.5}}}),
              R"([{"path":"\/a","size":1,"modified":0.5}])");
    EXPECT_EQ(
        HelperJSON::encode(std::vector<HoldOutcome>{{"/a", true, std::nullopt, "/h/0/a", 8192},
                                                    {"/b", false, "no longer exists", std::nullopt}}),
        R"([{"path":"\/a","ok":true,"heldPath":"\/h\/0\/a","size":8192},{"path":"\/b","ok":false,"reason":"no longer exists"}])");
    // A helper that doesn't measure (an older one) leaves the size out; it reads as absent.
    EXPECT_EQ(HelperJSON::decodeHoldOutcomes(R"([{"path":"\/a","ok":true,"heldPath":"\/h\/0\/a"}])"),
              (std::vector<HoldOutcome>{{"/a", true, std::nullopt, "/h/0/a", std::nullopt}}));
    // A whole-number double is written as 0.0, so it keeps a fractional form.
    EXPECT_EQ(HelperJSON::encode(CommandResult{"tmutil", -1, 0, "refused: not a valid snapshot or volume"}),
              R"({"command":"tmutil","status":-1,"seconds":0.0,"output":"refused: not a valid snapshot or volume"})");
}

// NaN and infinities have no JSON form, and invalid UTF-8 cannot be a JSON string. In each case
// encode returns nullopt for the whole document; one bad element among good ones is enough.
TEST(HelperRecords, ValuesJSONCannotCarryFailTheWholeDocument) {
    EXPECT_EQ(HelperJSON::encode(CommandResult{"x", 0, std::nan(""), ""}), std::nullopt);
    EXPECT_EQ(HelperJSON::encode(std::vector<CommandResult>{{"x", 0, 1, ""}, {"y", 0, INFINITY, ""}}), std::nullopt);
    EXPECT_EQ(HelperJSON::encode(std::vector<SystemJunkItem>{{"/Library/Caches/\xFF", false, 1, std::nullopt, "c"}}),
              std::nullopt);
    EXPECT_EQ(HelperJSON::encode(std::vector<HoldRequest>{{"/a", 1, Date{-INFINITY}}}), std::nullopt);
}

// A scan that left nothing out answers what it always answered; one that
// left something out answers a form that a reader of the array alone refuses
// whole, so that no such reader takes the items for all there is to hold.
TEST(HelperRecords, AJunkListIsTheOlderArrayUnlessItLeftSomethingOut) {
    // With nothing left out, the list encodes byte for byte as the plain array, and the plain
    // array reads back as a list with an empty leftOut.
    EXPECT_EQ(HelperJSON::encode(SystemJunkList{junkItems, {}}), HelperJSON::encode(junkItems));
    EXPECT_EQ(HelperJSON::decodeSystemJunkList(HelperJSON::encode(junkItems).value()), (SystemJunkList{junkItems, {}}));

    // From the JSON below, a leftOut record holds folder, items, size, notExamined, unread and
    // unmeasured. The third record has no folder, and unmeasured is 0 where it is not given.
    const SystemJunkList cut{junkItems,
                             {{"/var/log/svc/\"x\"\x01", 16138, std::numeric_limits<int64_t>::max(), 0, false},
                              {"/var/log/other", 0, 0, 1'000'000, true, 2},
                              {std::nullopt, 3, 12288, 7, true}}};
    const auto text = HelperJSON::encode(cut);
    ASSERT_TRUE(text);
    EXPECT_EQ(HelperJSON::decodeSystemJunkList(*text), cut);
    // Not the array alone, which an older reader would take for all there is.
    EXPECT_TRUE(text->starts_with("{"));
    // Even with no items, a non-empty leftOut produces the object form.
    EXPECT_TRUE(HelperJSON::encode(SystemJunkList{{}, cut.leftOut}).value().starts_with("{"));
    // An absent folder is left out of the object, and an unmeasured count of 0 is not written.
    EXPECT_EQ(HelperJSON::encode(SystemJunkList{{}, {{std::nullopt, 1, 2, 3, false}}}),
              R"({"items":[],"leftOut":[{"items":1,"size":2,"notExamined":3,"unread":false}]})");
    // Folders left out unmeasured are said only where there are some, so an
    // older reader, which ignores the key, reads the rest as it always did.
    EXPECT_EQ(HelperJSON::encode(SystemJunkList{{}, {{std::nullopt, 0, 0, 0, false, 3}}}),
              R"({"items":[],"leftOut":[{"items":0,"size":0,"notExamined":0,"unread":false,"unmeasured":3}]})");
    // A folder JSON can't carry fails the whole answer, as an item does.
    EXPECT_EQ(HelperJSON::encode(SystemJunkList{{}, {{"/var/log/\xFF", 1, 2, 0, false}}}), std::nullopt);

    // A complete leftOut record, reused by the cases below.
    const std::string record = R"({"folder":"\/v","items":1,"size":2,"notExamined":3,"unread":true})";
    // The object form needs both items and leftOut as arrays, with every element valid. unread is
    // required, counts must be integral, unmeasured must be a number when present, and folder must
    // be text. Keys outside these are skipped.
    struct Case {
        const char* name;
        std::string json;
        bool read;
    } cases[] = {
        {"both parts", R"({"items":[],"leftOut":[)" + record + "]}", true},
        {"unknown keys ignored", R"({"items":[],"leftOut":[],"more":{"x":1}})", true},
        {"no leftOut", R"({"items":[]})", false},
        {"no items", R"({"leftOut":[]})", false},
        {"items not an array", R"({"items":{},"leftOut":[]})", false},
        {"a bad item", R"({"items":[{"path":"\/a"}],"leftOut":[]})", false},
        {"leftOut not an array", R"({"items":[],"leftOut":)" + record + "}", false},
        {"a record without unread", R"({"items":[],"leftOut":[{"items":1,"size":2,"notExamined":3}]})", false},
        {"a fractional count", R"({"items":[],"leftOut":[{"items":1.5,"size":2,"notExamined":3,"unread":false}]})",
         false},
        {"unmeasured as text",
         R"({"items":[],"leftOut":[{"items":1,"size":2,"notExamined":3,"unread":false,"unmeasured":"1"}]})", false},
        {"a folder as a number",
         R"({"items":[],"leftOut":[{"folder":1,"items":1,"size":2,"notExamined":3,"unread":false}]})", false},
        {"a number", "5", false},
    };
    for (const auto& c : cases) EXPECT_EQ(HelperJSON::decodeSystemJunkList(c.json).has_value(), c.read) << c.name;
}

TEST(HelperRecords, ReadersRejectTheWholeArrayForOneBadElement) {
    // Written without escaped slashes, which the reader also accepts. It has no modified key.
    const std::string good = R"({"path":"/Library/Caches/a","size":10})";
    // Reading rules: a null modified counts as absent; an integral float size and an integer date
    // are accepted; unknown keys with nested values are skipped. A size must fit int64 exactly, so
    // 2^63 and 1e19 are refused, as is a date as large as 1e300. Any bad element or any malformed
    // text refuses the whole array.
    struct Case {
        const char* name;
        std::string json;
        std::optional<std::vector<HoldRequest>> expected;
    } cases[] = {
        {"empty array", "[]", std::vector<HoldRequest>{}},
        {"no modified", "[" + good + "]", std::vector<HoldRequest>{{"/Library/Caches/a", 10, std::nullopt}}},
        {"null modified is absent", R"([{"path":"/a","size":1,"modified":null}])",
         std::vector<HoldRequest>{{"/a", 1, std::nullopt}}},
        {"integral float size, integer date", R"([{"path":"\/a","size":5.0,"modified":7}])",
         std::vector<HoldRequest>{{"/a", 5, Date{7}}}},
        {"unknown keys ignored", R"([{"path":"/a","size":1,"colour":[1,{"x":null}]}])",
         std::vector<HoldRequest>{{"/a", 1, std::nullopt}}},
        {"largest size", R"([{"path":"/a","size":9223372036854775807}])",
         std::vector<HoldRequest>{{"/a", std::numeric_limits<int64_t>::max(), std::nullopt}}},
        {"one element without size", "[" + good + R"(,{"path":"/Library/Caches/b"}])", std::nullopt},
        {"without path", R"([{"size":1}])", std::nullopt},
        {"fractional size", R"([{"path":"/a","size":5.5}])", std::nullopt},
        {"size as text", R"([{"path":"/a","size":"5"}])", std::nullopt},
        {"size past 64 bits", R"([{"path":"/a","size":9223372036854775808}])", std::nullopt},
        {"size as a huge float", R"([{"path":"/a","size":1e19}])", std::nullopt},
        {"null path", R"([{"path":null,"size":1}])", std::nullopt},
        {"path as number", R"([{"path":1,"size":1}])", std::nullopt},
        {"date as text", R"([{"path":"/a","size":1,"modified":"2024-05-01T12:00:00Z"}])", std::nullopt},
        {"date beyond any calendar", R"([{"path":"/a","size":1,"modified":1e300}])", std::nullopt},
        {"element not an object", "[" + good + ",3]", std::nullopt},
        {"object instead of array", good, std::nullopt},
        {"truncated", "[" + good, std::nullopt},
        {"not UTF-8", "[{\"path\":\"/\xFF\",\"size\":1}]", std::nullopt},
        {"empty text", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(HelperJSON::decodeHoldRequests(c.json), c.expected) << c.name;
}

// Each field's JSON kind must match: a number or text where a bool belongs, or text where a number
// belongs, is refused, and so is a missing category. status must fit int32 exactly, so -2147483648
// is read and 2147483648 is not. The single and array readers each refuse the other's form.
TEST(HelperRecords, ReadersCheckTheKindOfEveryField) {
    EXPECT_TRUE(HelperJSON::decodeSystemJunkList(R"([{"path":"/a","isDirectory":true,"size":1,"category":"c"}])"));
    EXPECT_FALSE(HelperJSON::decodeSystemJunkList(R"([{"path":"/a","isDirectory":1,"size":1,"category":"c"}])"));
    EXPECT_FALSE(HelperJSON::decodeSystemJunkList(R"([{"path":"/a","isDirectory":true,"size":1}])"));
    EXPECT_FALSE(HelperJSON::decodeHoldOutcomes(R"([{"path":"/a","ok":"true"}])"));
    EXPECT_FALSE(HelperJSON::decodeHoldOutcomes(R"([{"path":"/a","ok":false,"reason":3}])"));
    EXPECT_FALSE(HelperJSON::decodeHoldOutcomes(R"([{"path":"/a","ok":true,"size":"4096"}])"));
    EXPECT_TRUE(HelperJSON::decodeCommandResult(R"({"command":"c","status":-2147483648,"seconds":1,"output":""})"));
    EXPECT_FALSE(HelperJSON::decodeCommandResult(R"({"command":"c","status":2147483648,"seconds":1,"output":""})"));
    EXPECT_FALSE(HelperJSON::decodeCommandResult(R"({"command":"c","status":0,"seconds":"1","output":""})"));
    EXPECT_FALSE(HelperJSON::decodeCommandResult(R"([{"command":"c","status":0,"seconds":1,"output":""}])"));
    EXPECT_FALSE(HelperJSON::decodeCommandResults(R"({"command":"c","status":0,"seconds":1,"output":""})"));
}

TEST(HelperRecords, EqualityAndHashingCoverEveryField) {
    std::unordered_set<HoldRequest> requests(holdRequests.begin(), holdRequests.end());
    // Inserting an equal record again leaves the size unchanged, so equal records hash alike.
    requests.insert(holdRequests[0]);
    EXPECT_EQ(requests.size(), holdRequests.size());
    auto withoutDate = holdRequests[0];
    withoutDate.modified.reset();
    EXPECT_NE(withoutDate, holdRequests[0]);
    // Clearing only modified gives a record that equality tells apart, so the set stores it as a
    // new element.
    EXPECT_TRUE(requests.insert(withoutDate).second);

    std::unordered_set<CommandResult> results(commandResults.begin(), commandResults.end());
    // All four results stay distinct, including the one whose seconds is a negative zero.
    EXPECT_EQ(results.size(), commandResults.size());
    std::unordered_set<SystemJunkItem> items(junkItems.begin(), junkItems.end());
    EXPECT_EQ(items.count(junkItems[2]), 1u);
    std::unordered_set<HoldOutcome> outcomes(holdOutcomes.begin(), holdOutcomes.end());
    EXPECT_EQ(outcomes.count(holdOutcomes[1]), 1u);
}
