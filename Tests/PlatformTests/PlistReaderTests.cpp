/*
 * Checks that the property-list reader gives the same values for the XML and binary forms of one
 * fixture, and refuses input whose binary trailer, offsets or nesting don't fit the bytes it has.
 * The refusal is checked on both entry points, a file path and bytes in memory. The helpers
 * rewrite single trailer fields of a good binary list, so that each case breaks exactly one thing.
 * The last tests check that bundle lookups and the settings store go through the same reader and
 * treat a refused file as absent or empty.
 */
#include "Platform/Bundle.hpp"
#include "Platform/PlistReader.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

using namespace orvo;
using platform::PlistValue;
using platform::PlistReader::read;
namespace fs = std::filesystem;

namespace {

// The same launch agent written by another program as XML and as a binary list.
const fs::path xmlAgent = fs::path(ORVO_FIXTURES) / "Plists" / "agent-xml.plist";
// Both fixtures must hold the same values, because the first test compares the two parsed trees as
// a whole.
const fs::path binaryAgent = fs::path(ORVO_FIXTURES) / "Plists" / "agent-binary.plist";

// A binary list's trailer: the last 32 bytes.
constexpr std::size_t offsetSizeAt = 6, countAt = 8, topAt = 16, tableAt = 24;

// Overwrites the one-byte field at `field` within the trailer, leaving every other byte of the
// list as it was.
std::string withTrailerByte(std::string bytes, std::size_t field, unsigned char value) {
    bytes[bytes.size() - 32 + field] = static_cast<char>(value);
    return bytes;
}

// Writes `value` big-endian over the 8 bytes at `field`, starting from the last byte and shifting
// 8 bits right each step: 0x0102 at field 24 leaves 0x02 at size-32+31, 0x01 at size-32+30 and
// zeros before them.
std::string withTrailerNumber(std::string bytes, std::size_t field, uint64_t value) {
    for (int i = 7; i >= 0; --i, value >>= 8)
        bytes[bytes.size() - 32 + field + static_cast<std::size_t>(i)] = static_cast<char>(value & 0xff);
    return bytes;
}

// Reads the 8-byte big-endian trailer field back, so cases can be built from the good file's own
// table offset and object count.
uint64_t trailerNumber(const std::string& bytes, std::size_t field) {
    uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[bytes.size() - 32 + field + i]);
    return value;
}

} // namespace

TEST(PlistReader, XMLAndBinaryListsReadTheSame) {
    auto fromXML = read(xmlAgent);
    auto fromBinary = read(binaryAgent);
    ASSERT_TRUE(fromXML);
    ASSERT_TRUE(fromBinary);
    // Comparing whole trees first means any key that differs between the two forms fails here,
    // before the single values below are checked.
    EXPECT_EQ(*fromXML, *fromBinary);

    EXPECT_EQ(fromBinary->text("Label"), "com.example.agent");
    const auto* arguments = fromBinary->find("ProgramArguments")->get<PlistValue::Array>();
    ASSERT_TRUE(arguments);
    ASSERT_EQ(arguments->size(), 3u);
    // The binary form stores non-ASCII text as UTF-16; it must come back as the same UTF-8 the XML
    // gives.
    EXPECT_EQ(*(*arguments)[2].get<std::string>(), "Größe ✓") << "UTF-16 text in the binary form";
    EXPECT_EQ(*fromBinary->find("RunAtLoad")->get<bool>(), true);
    EXPECT_EQ(*fromBinary->find("Disabled")->get<bool>(), false);
    EXPECT_EQ(*fromBinary->find("StartInterval")->get<int64_t>(), 3600);
    EXPECT_EQ(*fromBinary->find("Offset")->get<int64_t>(), -42);
    EXPECT_EQ(*fromBinary->find("Ratio")->get<double>(), 0.25);
    EXPECT_EQ(*fromBinary->find("Stamp")->get<Date>(), Date::fromUnix(1714564800)); // 2024-05-01 12:00 UTC
    EXPECT_EQ(*fromBinary->find("Blob")->get<PlistValue::Data>(), (PlistValue::Data{0, 1, 2, 254, 255}));
    const auto* keepAlive = fromBinary->find("KeepAlive");
    ASSERT_TRUE(keepAlive);
    EXPECT_EQ(*keepAlive->find("SuccessfulExit")->get<bool>(), false);
    // text() answers only for strings: a present integer key gives nothing rather than its digits.
    EXPECT_FALSE(fromBinary->text("StartInterval")) << "a number is no text";
    EXPECT_FALSE(fromBinary->find("Missing"));
}

TEST(PlistReader, RefusesWhatIsNoListOrDoesNotFitItsOwnLength) {
    test::TempFolder temp;
    const std::string good = test::readFile(binaryAgent);
    ASSERT_TRUE(good.starts_with("bplist00"));
    // The good file's own table offset and count, so the cases below can point just past them or
    // one beyond.
    const uint64_t table = trailerNumber(good, tableAt);
    const uint64_t count = trailerNumber(good, countAt);
    // The first object's offset points at the offset table itself.
    std::string offsetPastTable = good;
    // The first entry of the offset table is overwritten big-endian in the table's own width with
    // the table's offset: width 2 and table 300 give bytes 0x01 and 0x2C. Object 0 then starts
    // inside the table.
    const unsigned offsetSize = static_cast<unsigned char>(good[good.size() - 32 + offsetSizeAt]);
    for (unsigned i = 0; i < offsetSize; ++i)
        offsetPastTable[table + i] = static_cast<char>(table >> (8 * (offsetSize - 1 - i)) & 0xff);

    // 600 nested arrays in otherwise valid XML; the reader must refuse them rather than recurse
    // that deep.
    std::string deep = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < 600; ++i) deep += "<array>";
    for (int i = 0; i < 600; ++i) deep += "</array>";
    deep += "</plist>";

    struct Case {
        const char* name;
        std::string bytes;
    };
    // Each case breaks one field. An object count of 0x2000'0000'0000'0001 times an 8-byte width
    // wraps past 2^64 to 8, so a size check made by multiplying alone would pass it.
    const Case cases[] = {
        {"offset table far past the end", withTrailerNumber(good, tableAt, 0x7fff'ffff'ffff'fff0)},
        {"offset table just past the end", withTrailerNumber(good, tableAt, good.size())},
        {"offset table inside the trailer", withTrailerNumber(good, tableAt, good.size() - 16)},
        {"offset table inside the header", withTrailerNumber(good, tableAt, 3)},
        {"more objects than the table holds", withTrailerNumber(good, countAt, count + 1)},
        {"an object count that wraps around", withTrailerNumber(good, countAt, 0x2000'0000'0000'0001)},
        {"no objects", withTrailerNumber(good, countAt, 0)},
        {"top object beyond the count", withTrailerNumber(good, topAt, count)},
        {"offsets three bytes wide", withTrailerByte(good, offsetSizeAt, 3)},
        {"offsets of no width", withTrailerByte(good, offsetSizeAt, 0)},
        {"an object offset past the objects", offsetPastTable},
        {"cut in half", good.substr(0, good.size() / 2)},
        {"only the magic", "bplist00"},
        {"empty", ""},
        {"plain text", "Label = com.example.agent"},
        {"unfinished XML", "<?xml version=\"1.0\"?><plist><dict><key>a</key>"},
        {"nested beyond reason", deep},
    };
    // Every case is written to the same file name, overwriting the last one, and must be refused
    // both when read from disk and when parsed from memory.
    for (const auto& c : cases) {
        auto file = temp.write("case.plist", c.bytes);
        EXPECT_FALSE(read(file)) << c.name;
        EXPECT_FALSE(platform::PlistReader::parse(c.bytes)) << c.name;
    }

    // The size cap counts before anything is parsed.
    EXPECT_TRUE(read(binaryAgent, good.size()));
    // A cap one byte under the file's size is refused even though the file itself is good.
    EXPECT_FALSE(read(binaryAgent, good.size() - 1));
    EXPECT_FALSE(read(temp / "missing.plist"));
    // A folder under a .plist name is refused like a missing file.
    EXPECT_FALSE(read(temp.folder("folder.plist")));
    // readDictionary refuses a well-formed list whose top object is an array, and accepts the
    // agent fixture whose top object is a dictionary.
    EXPECT_FALSE(platform::PlistReader::readDictionary(
        temp.write("list.plist", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>")));
    EXPECT_TRUE(platform::PlistReader::readDictionary(binaryAgent));
}

// A binary list of one dictionary whose single key is the object `key` (marker
// and content) and whose value is the text "x"; one-byte offsets and references.
std::string binaryDictionaryWithKey(const std::string& key) {
    // Layout: header, dictionary at 8, key, value, then one offset byte per object. Every offset
    // must stay under 256 for the one-byte table.
    std::string bytes = "bplist00";
    const std::size_t dictionaryAt = bytes.size();
    bytes += "\xd1\x01\x02"; // one pair: key object 1, value object 2
    const std::size_t keyAt = bytes.size();
    bytes += key;
    const std::size_t valueAt = bytes.size();
    bytes += "\x51x";
    const std::size_t tableOffset = bytes.size();
    for (std::size_t at : {dictionaryAt, keyAt, valueAt}) bytes += static_cast<char>(at);
    std::string trailer(32, '\0');
    // The width bytes sit at trailer offsets 6 and 7; the count is the low byte of the big-endian
    // field at 8 to 15.
    trailer[6] = 1;  // offset width
    trailer[7] = 1;  // reference width
    trailer[15] = 3; // objects
    // The table offset is the low byte of the field at 24 to 31. The top-object field stays zero,
    // so object 0, the dictionary, is the top.
    trailer[31] = static_cast<char>(tableOffset);
    return bytes + trailer;
}

TEST(PlistReader, ABinaryKeyHoldingANulIsRefusedAndTheProcessLives) {
    using namespace std::string_literals;
    // The property-list library asserted that a key's length is its C length, and aborted.
    struct Case {
        const char* name;
        std::string key;
        bool readable;
    };
    const Case cases[] = {
        {"ASCII key", "\x53" "a\0b"s, false},
        {"ASCII key of a long length", "\x5f\x10\x03" "a\0b"s, false},
        {"UTF-16 key", "\x62\0a\0\0"s, false},
        {"plain ASCII key", "\x53" "abc"s, true},
        {"plain UTF-16 key", "\x62\0a\0b"s, true},
    };
    test::TempFolder temp;
    for (const auto& c : cases) {
        const std::string bytes = binaryDictionaryWithKey(c.key);
        auto list = platform::PlistReader::parse(bytes);
        // Keys with an embedded NUL must be refused without ending the process; the plain keys
        // must still read.
        EXPECT_EQ(list.has_value(), c.readable) << c.name;
        if (list) {
            // A readable case is a dictionary holding its single pair.
            EXPECT_EQ(list->get<PlistValue::Dictionary>()->size(), 1u) << c.name;
        }
        // Settings in such a file are an empty store, as any unreadable file is.
        auto settings = platform::UserDefaults::atFile(temp.write("settings.plist", bytes));
        // The settings store opened on the same bytes shows the key only when the list was
        // readable; otherwise it holds no keys at all.
        EXPECT_EQ(settings->keys().size(), c.readable ? 1u : 0u) << c.name;
    }
    // A text value holding a NUL is no key: the list still reads.
    std::string valueWithNul = binaryDictionaryWithKey("\x51k");
    // The replacement is as long as what it replaces, so the offset table and trailer still point
    // at the right bytes.
    valueWithNul.replace(valueWithNul.find("\x51x"), 2, "\x51\0"s);
    auto list = platform::PlistReader::parse(valueWithNul);
    ASSERT_TRUE(list);
    // A NUL inside a value is accepted: only keys are refused for it.
    EXPECT_TRUE(list->text("k"));
}

TEST(PlistReader, BundlesAndSettingsReadThroughIt) {
    test::TempFolder temp;
    const std::string good = test::readFile(binaryAgent);
    // The table offset is moved far past the end, the same fault as the first refusal case.
    const std::string bad = withTrailerNumber(good, tableAt, 0x7fff'ffff'ffff'fff0);

    // An information list in the binary form, and one that lies about its length.
    temp.write("Good.app/Contents/Info.plist",
               test::readFile(fs::path(ORVO_FIXTURES) / "Plists" / "Info-binary.plist"));
    temp.write("Bad.app/Contents/Info.plist", bad);
    EXPECT_EQ(platform::bundleIdentifier(temp / "Good.app"), "com.example.editor");
    EXPECT_EQ(platform::bundleDisplayName(temp / "Good.app"), "Editor");
    // A bundle whose information list is refused has no identifier, rather than an error or a
    // partial answer.
    EXPECT_EQ(platform::bundleIdentifier(temp / "Bad.app"), std::nullopt);

    // Settings that do not fit their length are unreadable: an empty store, the
    // file kept beside at the first write.
    auto settings = temp.write("settings.plist", bad);
    auto store = platform::UserDefaults::atFile(settings);
    EXPECT_TRUE(store->keys().empty());
    store->set("a", 1);
    // The first write moves the unreadable original aside under a ".unreadable" suffix, byte for
    // byte unchanged, before the new store replaces it.
    EXPECT_EQ(test::readFile(temp / "settings.plist.unreadable"), bad);

    // A binary settings file is read like an XML one.
    auto binary = temp.write("binary.plist", good);
    EXPECT_EQ(platform::UserDefaults::atFile(binary)->string("Label"), "com.example.agent");
    // The settings store reads the binary agent's integer directly, negative value included.
    EXPECT_EQ(platform::UserDefaults::atFile(binary)->integer("Offset"), -42);
}
