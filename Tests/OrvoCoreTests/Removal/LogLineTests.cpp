// The quick line reader against the general JSON parser: whatever the quick one
// answers, the full one answers the same, and the quick one answers for the lines
// the log writes.
#include "OrvoCore/Removal/ActionLog.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <ostream>

using namespace orvo;

namespace orvo {
// A failed comparison shows the entries as lines rather than as bytes.
void PrintTo(const LogEntry& entry, std::ostream* out) {
    // googletest looks up PrintTo in the value's own namespace, so failed comparisons print the
    // encoded line. If encoding throws, the original path is printed instead, so the message still
    // names the entry.
    try {
        *out << encodeLogLine(entry);
    } catch (const std::exception&) {
        *out << entry.originalPath;
    }
}
} // namespace orvo

namespace {

// The uppercase action identifier every built line carries; a lowercase form is tested separately.
constexpr const char* uuidText = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

// A line with every required key; `before` goes in front of the closing brace,
// `path` is the originalPath's JSON text.
std::string line(const std::string& before = "", const std::string& path = R"(\/a)",
                 const std::string& size = "1", const std::string& time = "2024-05-01T12:00:00Z") {
    // Builds the keys in alphabetical order. `before` is spliced in after timeZone and must start
    // with a comma, so line(",") makes the trailing-comma case. `size` is raw JSON text, which
    // lets cases put a string or a malformed number there.
    return R"({"action":"trash","actionID":")" + std::string(uuidText) + R"(","module":"Junk","originalPath":")" + path +
           R"(","outcome":"movedToTrash","size":)" + size + R"(,"time":")" + time + R"(","timeZone":"UTC")" + before +
           "}";
}

// Every case with `quick` true also has `decodes` true. The test relies on this, since a quick
// answer must equal the full parser's entry.
struct Case {
    const char* name;
    std::string text;
    bool quick;   // the quick reader answers it
    bool decodes; // the line gives an entry
};

std::vector<Case> cases() {
    // Fills every optional field with quotes, a backslash, a newline, a tab, a non-ASCII letter
    // and a negative size, so the round trip through `encodeLogLine` covers each escape the writer
    // can produce.
    LogEntry full(*UUID::fromString(uuidText), *Date::fromISO8601("2024-05-01T12:00:00Z"), "Junk, \"cleaner\"",
                  Destination::quarantine, "/home/ü/a \"b\"\\c\n.txt", -4096, "/q/x", Outcome::quarantined,
                  "in use\t(pid 4)", "ff00");
    full.timeZone = "Europe/Paris";
    full.trashIdentity = "2049:1234";
    full.wasLocked = false;
    full.freshCopy = true;
    full.freshCopyIdentity = "2049:99:10:1714564800";
    full.sideFiles = "-wal -shm";
    // The same entry with paths holding a lone 0xE9 byte, which is not UTF-8; the quick reader
    // must still answer for it.
    LogEntry latin1 = full;
    latin1.originalPath = "/old/caf\xE9";
    latin1.destination = "/Trash/caf\xE9";
    // The quick reader declines a surrogate pair, arrays or fractions under unknown keys, a
    // repeated key, escaped key names, 19-digit sizes, a leading space and a byte-order mark; the
    // full parser accepts all of these. Both refuse lone surrogates, bad or short escapes, raw
    // control characters, each kind of bad UTF-8, wrong value types, fractional or exponent sizes,
    // fractional seconds, an outcome in the wrong case, a missing time zone, bad base64 and
    // anything after the object. Eighteen digits still go the quick way.
    return {
        {"as append writes it, every key", encodeLogLine(full), true, true},
        {"a path that isn't UTF-8, with its bytes", encodeLogLine(latin1), true, true},
        {"only the required keys", line(), true, true},
        {"slashes unescaped", line("", "/a/b"), true, true},
        {"every short escape", line("", R"(\/a\"b\\c\n\t\b\f\r)"), true, true},
        {"unicode escapes, NUL among them", line("", R"(\u00e9\u0041\u20AC\u0000x)"), true, true},
        {"UTF-8 of two, three and four bytes", line("", "caf\xC3\xA9 \xE2\x98\x83 \xF0\x9F\x98\x80"), true, true},
        {"DEL is plain text", line("", "a\x7F"), true, true},
        {"a surrogate pair", line("", R"(\ud83d\ude00)"), false, true},
        {"a lone surrogate", line("", R"(\ud800x)"), false, false},
        {"a bad escape", line("", R"(\x41)"), false, false},
        {"a short unicode escape", line("", R"(\u12)"), false, false},
        {"a raw tab in a string", line("", "a\tb"), false, false},
        {"ill-formed UTF-8", line("", "\xC3\x28"), false, false},
        {"an overlong encoding", line("", "\xC0\xAF"), false, false},
        {"an encoded surrogate", line("", "\xED\xA0\x80"), false, false},
        {"beyond U+10FFFF", line("", "\xF4\x90\x80\x80"), false, false},
        {"a cut-off sequence", line("", "\xE2\x98"), false, false},
        {"optional keys null", line(R"(,"reason":null,"destination":null,"wasLocked":null)"), true, true},
        {"flags", line(R"(,"wasLocked":true,"freshCopy":false)"), true, true},
        {"a flag of the wrong type", line(R"(,"wasLocked":"yes")"), false, false},
        {"a text of the wrong type", line(R"(,"reason":5)"), false, false},
        {"unknown keys of every plain kind", line(R"(,"extra":"x\/y","n":-12,"b":true,"z":null,"":"")"), true, true},
        {"an unknown key holding an array", line(R"(,"extra":[1,{"a":2}])"), false, true},
        {"an unknown key holding a fraction", line(R"(,"extra":1.5e3)"), false, true},
        {"an unknown key nested too deep", line(R"(,"extra":)" + std::string(100, '[') + std::string(100, ']')),
         false, false},
        {"a repeated key", line(R"(,"size":2)"), false, true},
        {"a key spelt with an escape", line(R"(,"re\u0061son":"r")"), false, true},
        {"a required key spelt with an escape",
         R"({"\u0061ction":"trash","actionID":")" + std::string(uuidText) +
             R"(","module":"M","originalPath":"\/a","outcome":"held","size":1,"time":"2024-05-01T12:00:00Z","timeZone":"UTC"})",
         false, true},
        {"a negative size", line("", R"(\/a)", "-5"), true, true},
        {"minus zero", line("", R"(\/a)", "-0"), true, true},
        {"eighteen digits", line("", R"(\/a)", "999999999999999999"), true, true},
        {"the largest size", line("", R"(\/a)", "9223372036854775807"), false, true},
        {"the smallest size", line("", R"(\/a)", "-9223372036854775808"), false, true},
        {"a size past the largest", line("", R"(\/a)", "9223372036854775808"), false, false},
        {"a size with a fraction", line("", R"(\/a)", "1.5"), false, false},
        {"a whole size with an exponent", line("", R"(\/a)", "1e3"), false, false},
        {"a leading zero", line("", R"(\/a)", "01"), false, false},
        {"a plus sign", line("", R"(\/a)", "+1"), false, false},
        {"a size as text", line("", R"(\/a)", R"("1")"), false, false},
        {"a lone minus", line("", R"(\/a)", "-"), false, false},
        {"a time with an offset", line("", R"(\/a)", "1", "2024-05-01T14:00:00+02:00"), true, true},
        {"a time with a fraction", line("", R"(\/a)", "1", "2024-05-01T12:00:00.5Z"), false, false},
        {"a lowercase action identifier",
         R"({"action":"trash","actionID":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","module":"M","originalPath":"\/a","outcome":"held","size":1,"time":"2024-05-01T12:00:00Z","timeZone":"UTC"})",
         true, true},
        {"an unknown outcome", R"({"action":"trash","actionID":")" + std::string(uuidText) +
                                   R"(","module":"M","originalPath":"\/a","outcome":"MovedToTrash","size":1,"time":"2024-05-01T12:00:00Z","timeZone":"UTC"})",
         false, false},
        {"no time zone", R"({"action":"trash","actionID":")" + std::string(uuidText) +
                             R"(","module":"M","originalPath":"\/a","outcome":"held","size":1,"time":"2024-05-01T12:00:00Z"})",
         false, false},
        {"the path's bytes in base64", line(R"(,"originalPathBytes":"L2NhZuk=")"), true, true},
        {"the destination's bytes alone", line(R"(,"destinationBytes":"L3E=")"), true, true},
        {"bytes that aren't base64", line(R"(,"originalPathBytes":"not base64!")"), false, false},
        {"spaces between the tokens and a carriage return",
         R"({ "action" : "trash" , "actionID":")" + std::string(uuidText) +
             "\",\t\"module\":\"M\",\"originalPath\":\"\\/a\",\"outcome\":\"held\",\"size\": 1 ,"
             "\"time\":\"2024-05-01T12:00:00Z\",\"timeZone\":\"UTC\" }\r",
         true, true},
        {"a leading space", " " + line(), false, true},
        {"a byte-order mark", "\xEF\xBB\xBF" + line(), false, true},
        {"a trailing comma", line(","), false, false},
        {"cut off", line().substr(0, 60), false, false},
        {"something after the object", line() + "x", false, false},
        {"two objects", line() + line(), false, false},
        {"true misspelt", line(R"(,"wasLocked":tru)"), false, false},
        {"an empty object", "{}", false, false},
        {"an array", "[1]", false, false},
        {"null", "null", false, false},
        {"not JSON", "not json", false, false},
    };
}

} // namespace

// For each case the full parser must match `decodes` and the quick reader must match `quick`. When
// the quick reader answers, its entry must equal the full one. `decodeLogLine` must always give
// the full parser's result, whichever path it takes.
TEST(LogLine, TheQuickReaderReadsExactlyWhatTheFullParserReads) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        const auto full = decodeLogLineFully(c.text);
        EXPECT_EQ(full.has_value(), c.decodes);
        // The quick reader fills an entry passed in and reports through its return value whether
        // it answered.
        LogEntry quick;
        const bool answered = decodeLogLineQuickly(c.text, quick);
        EXPECT_EQ(answered, c.quick);
        if (answered) {
            ASSERT_TRUE(full);
            EXPECT_EQ(quick, *full);
        }
        EXPECT_EQ(decodeLogLine(c.text), full);
    }
}

TEST(LogLine, WhatTheTrickyLinesSay) {
    auto read = [](const std::string& text) {
        auto entry = decodeLogLine(text);
        EXPECT_TRUE(entry) << text;
        // A default entry lets the remaining checks run after a failed decode instead of throwing
        // on an empty optional.
        return entry.value_or(LogEntry{});
    };
    EXPECT_EQ(read(line("", R"(\/a\"b\\c\n\t\b\f\r)")).originalPath, "/a\"b\\c\n\t\b\f\r");
    // The length of 8 keeps the NUL: two bytes for é, one for A, three for the euro sign, then the
    // NUL and x.
    EXPECT_EQ(read(line("", R"(\u00e9\u0041\u20AC\u0000x)")).originalPath, std::string("\xC3\xA9" "A\xE2\x82\xAC\0x", 8));
    EXPECT_EQ(read(line("", R"(\ud83d\ude00)")).originalPath, "\xF0\x9F\x98\x80");
    // A `...Bytes` key supplies the stored bytes, as the expected values show, so a path that is
    // not UTF-8 survives.
    EXPECT_EQ(read(line(R"(,"originalPathBytes":"L2NhZuk=")")).originalPath, "/caf\xE9");
    EXPECT_EQ(read(line(R"(,"destinationBytes":"L3E=")")).destination, "/q");
    const auto nulls = read(line(R"(,"reason":null,"destination":null,"wasLocked":null)"));
    EXPECT_FALSE(nulls.reason || nulls.destination || nulls.wasLocked);
    const auto flags = read(line(R"(,"wasLocked":true,"freshCopy":false)"));
    EXPECT_EQ(flags.wasLocked, true);
    EXPECT_EQ(flags.freshCopy, false);
    EXPECT_EQ(read(line("", R"(\/a)", "-9223372036854775808")).size, INT64_MIN);
    // A time with an offset is stored as the same instant in UTC.
    EXPECT_EQ(read(line("", R"(\/a)", "1", "2024-05-01T14:00:00+02:00")).time, *Date::fromISO8601("2024-05-01T12:00:00Z"));
}

// About 6 MiB (6 << 20 = 6,291,456 bytes) of lines. Every fifth line, counting from i = 0, has an
// array under an unknown key, which only the full parser reads. Every 101st line is cut in half,
// every 97th follows a blank line, and the paths grow by up to 396 padding bytes. The expected
// entries are exactly those `decodeLogLineFully` accepts, in file order.
TEST(ActionLog, ALargeLogReadInPiecesKeepsEveryEntryInOrder) {
    // Large enough to be cut into pieces read side by side; blank, bad and long
    // lines fall on every side of the cuts.
    test::TempFolder tmp;
    ActionLog log(tmp.path(), std::nullopt);
    std::string text;
    std::vector<LogEntry> expected;
    for (int i = 0; text.size() < (size_t{6} << 20); ++i) {
        std::string path = R"(\/item\/)" + std::to_string(i) + std::string(static_cast<size_t>(i % 37) * 11, 'x');
        std::string one = i % 5 ? line("", path, std::to_string(i)) : line(R"(,"n":[1])", path, std::to_string(i));
        // When i = 0, all three rules apply at once: the first line is a cut-off array line after
        // a blank line.
        if (i % 101 == 0) one = one.substr(0, one.size() / 2); // a cut-off line
        if (i % 97 == 0) text += "\n";
        text += one + "\n";
        if (auto entry = decodeLogLineFully(one)) expected.push_back(*entry);
    }
    // The last line must still be read without its line feed.
    text.pop_back(); // the last line without its line feed
    // Writes the file directly so it can hold blank and broken lines.
    std::ofstream(log.file, std::ios::binary) << text;
    const auto read = log.entries(Date::now());
    ASSERT_EQ(read.size(), expected.size());
    EXPECT_TRUE(read == expected);
}

// Builds the shortest entry that can decode: the shortest action and outcome names, a fixed-length
// identifier, empty texts and a one-digit size. It must decode and be at least `shortestLogLine`
// long. Dropping its closing brace must make it undecodable, so skipping lines shorter than
// `shortestLogLine` never drops a real entry.
TEST(LogLine, NoLineShorterThanTheReaderSkipsCanDecode) {
    // The shortest entry there can be: the shortest raw names, empty texts, one digit.
    auto shortest = [](const auto& names) {
        // Picks the shortest name by length from the names table.
        return *std::min_element(names.begin(), names.end(),
                                 [](std::string_view a, std::string_view b) { return a.size() < b.size(); });
    };
    const std::string text = R"({"action":")" + std::string(shortest(EnumNames<Destination>::names)) +
                             R"(","actionID":"00000000-0000-0000-0000-000000000000","module":"","originalPath":"",)"
                             R"("outcome":")" + std::string(shortest(EnumNames<Outcome>::names)) +
                             R"(","size":0,"time":"2024-05-01T12:00:00Z","timeZone":""})";
    ASSERT_TRUE(decodeLogLine(text));
    EXPECT_GE(text.size(), shortestLogLine);
    EXPECT_FALSE(decodeLogLine(text.substr(0, text.size() - 1)));
}

// 200,000 two-byte junk lines come before the entries. The run of "y" is exactly `shortestLogLine`
// long, so a length check does not skip it, but it is not JSON and must not decode. The final line
// has no line feed.
TEST(ActionLog, ALogOfShortJunkLinesReadsAsTheEntriesAmongThem) {
    test::TempFolder tmp;
    ActionLog log(tmp.path(), std::nullopt);
    std::string text;
    for (int i = 0; i < 200000; ++i) text += "x\n";
    text += line() + "\n" + std::string(shortestLogLine, 'y') + "\n" + line(R"(,"reason":"r")");
    std::ofstream(log.file, std::ios::binary) << text;
    const auto read = log.entries(Date::now());
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0], *decodeLogLine(line()));
    EXPECT_EQ(read[1].reason, "r");
}
