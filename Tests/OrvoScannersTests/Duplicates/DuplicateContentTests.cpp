// The content tests of the duplicates tool: their byte layouts are fixed, since
// the re-check before removal recomputes them and compares the text.

#include "OrvoScanners/Duplicates/ContentDigests.hpp"
#include "OrvoScanners/Duplicates/DuplicateScanner.hpp"
#include "Platform/Errors.hpp"
#include "Platform/Tasks.hpp"
#include "Support/FakeFileFacts.hpp"
#include "Support/TempFolder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvo;
namespace fs = std::filesystem;

namespace {

// Bytes that differ from their neighbours and repeat only every 251 bytes.
std::string pattern(std::size_t length) {
    std::string bytes(length, '\0');
    // Since 7 and 251 share no factor, any 251 consecutive indices give the 251 distinct bytes 0
    // to 250: i = 0 gives 3, i = 1 gives 10, and i = 36 gives 255 mod 251 = 4.
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 7 + 3) % 251);
    return bytes;
}

// Sets both the access and the modification time to the given seconds with zero nanoseconds;
// AT_SYMLINK_NOFOLLOW stamps a link itself rather than what it points to, so a bundle holding
// links can be stamped entry by entry.
void setModified(const fs::path& p, time_t seconds) {
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Runs body and returns the numeric code of a std::system_error it throws, or 0 when it returns
// normally; other exception types are not caught here and fail the calling test.
int errorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::system_error& e) {
        return e.code().value();
    }
    return 0;
}

} // namespace

TEST(DuplicateContent, FullHashesOfKnownFiles) {
    // Computed independently: the SHA-256 of the whole content.
    struct Case {
        std::size_t length;
        const char* full;
    };
    const Case cases[]{
        {1, "084fed08b978af4d7d196a7446a86b58009e636b611db16211b65a9aadff29c5"},
        {100, "8ccfe0e9682941c3451db3606c96dfdde905896fd071c0bb2d58d01b8c6daf7d"},
        {4096, "0d356260eaf09e3b3dc81a65b2ad2399aa7c4921c0274bd2cbb54c2a21c46e3b"},
        {5000, "f969dfad9215ca9e81ed57a98c28380b8052aca65df0a0c4b2b84042727c60d5"},
        {8192, "c476a00d8b74e4d2fe350d8447e37bb4e0da1b30b0944db5f818b23b7df3c911"},
        {8193, "4a3a2bd0d1465670571dc1c78ff2628bba5ee84a90b82039ef2a52d11466aa6d"},
        {1000000, "60082309c8b65a633cc3951092947aec5f2d5d95ba794f887fcae9bf84e89096"},
    };
    test::TempFolder t;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // Each length gets its own file name, so all the cases sit in one folder without
        // overwriting each other.
        const auto file = t.write("f" + std::to_string(c.length), pattern(c.length));
        // The hash comes back as lowercase hex text, so it is compared as a string with the
        // expected value.
        EXPECT_EQ(DuplicateScanner::fullHash(file), c.full);
    }
    // Several 1 MiB chunks and a short last one.
    const auto big = t.write("big", pattern(3 * 1024 * 1024 + 17));
    // 3 * 1024 * 1024 + 17 is 3,145,745 bytes: three whole chunks and 17 bytes left over for a
    // fourth read.
    EXPECT_EQ(DuplicateScanner::fullHash(big), "b94a81035474d847a7b5f270ed72d10d51a5643254d6495dce93e2022aa22ac7");
}

TEST(DuplicateContent, OnlyTheFullHashSeesBetweenTheSamples) {
    test::TempFolder t;
    const auto& live = platform::FileFacts::live();
    // The size is passed in rather than read from the file; here it matches the 100,000 bytes
    // written.
    auto fingerprint = [&](const fs::path& file) {
        return ContentDigests::fingerprint(platform::Place::at(file.native()), 100000, live);
    };
    // With 100,000 bytes the fingerprint's samples cover 0-4095, 50000-54095 and 95904-99999.
    std::string content = pattern(100000);
    const auto original = t.write("original.bin", content);
    // Offset 20000 lies in none of the three sampled ranges, and XOR with a non-zero mask always
    // changes the byte, so only a reader of every byte sees the difference.
    content[20000] ^= 0x55;
    const auto changed = t.write("changed.bin", content);
    EXPECT_EQ(fingerprint(original), fingerprint(changed));
    EXPECT_NE(DuplicateScanner::fullHash(original), DuplicateScanner::fullHash(changed));

    // Name, dates and permissions are not content.
    const auto copy = t.write("other name.dat", pattern(100000));
    setModified(copy, 1'000'000);
    // This replaces all permission bits with owner read only; the owner can still open the file,
    // so both digests still succeed.
    fs::permissions(copy, fs::perms::owner_read);
    EXPECT_EQ(fingerprint(copy), fingerprint(original));
    EXPECT_EQ(DuplicateScanner::fullHash(copy), DuplicateScanner::fullHash(original));
}

TEST(DuplicateContent, FailsWithTheFileSystemsError) {
    test::TempFolder t;
    test::FakeFileFacts files;
    const auto locked = t.write("locked", "content");
    // The fake reports EACCES when this path is opened, without touching the real permissions.
    files.unopenable[locked.native()] = EACCES;
    const auto folder = t.folder("folder");
    const auto link = t / "link";
    fs::create_symlink(locked, link);

    // 7 is the length of "content", the size the fingerprint is told to read.
    EXPECT_EQ(errorOf([&] { ContentDigests::fingerprint(platform::Place::at(locked.native()), 7, files); }), EACCES);
    EXPECT_EQ(errorOf([&] { DuplicateScanner::fullHash(locked, files); }), EACCES);
    // From here the calls use the live file facts, so their errors come from the file system, not
    // from the fake's table; that is also why the link to the locked file fails with ELOOP rather
    // than EACCES.
    EXPECT_EQ(errorOf([&] { DuplicateScanner::fullHash(t / "missing"); }), ENOENT);
    EXPECT_EQ(errorOf([&] { DuplicateScanner::fullHash(folder); }), EISDIR);
    // A link in a file's place is not followed.
    EXPECT_EQ(errorOf([&] { DuplicateScanner::fullHash(link); }), ELOOP);
}

TEST(DuplicateContent, FullHashStopsBeforeTheNextChunkOnceCancelled) {
    test::TempFolder t;
    // Exactly three 1 MiB chunks of one repeated byte.
    const auto file = t.write("three chunks", std::string(3 * 1024 * 1024, 'x'));
    std::stop_source stop;
    int watcher = -1;
    platform::FileFacts files = platform::FileFacts::live();
    // The hook opens the file as usual, keeps a duplicate descriptor for the test, and requests
    // the stop, all before the hash reads its first byte.
    files.openForReading = [&](const platform::Place& place) {
        const int fd = platform::FileFacts::live().openForReading(place);
        watcher = ::dup(fd); // shares the read position
        stop.request_stop(); // the task is cancelled once the hash is under way
        return fd;
    };
    {
        CancellationScope scope(stop.get_token());
        // The scope makes the stop token visible to the hash while it runs; the cancellation error
        // must escape fullHash.
        EXPECT_THROW(DuplicateScanner::fullHash(file, files), CancellationError);
    }
    // A negative value means the hook never ran, and the offset check below would prove nothing.
    ASSERT_GE(watcher, 0);
    // Although the stop was requested before any read, the offset is exactly one chunk: the first
    // chunk is read, and the check before the second one throws.
    EXPECT_EQ(::lseek(watcher, 0, SEEK_CUR), 1024 * 1024);
    ::close(watcher);
}

TEST(BundleDigest, OneLinePerEntryInPathOrder) {
    test::TempFolder t;
    // Writing the nested file also creates the Contents folder, which becomes a line of its own.
    const auto bundle = t.folder("Example.app");
    t.write("Example.app/Contents/Info.plist", "hello");
    // "Contents" NUL "dir" LF, then "Contents/Info.plist" NUL "file:5:" and the
    // full hash of "hello", LF.
    EXPECT_EQ(DuplicateScanner::bundleDigest(bundle),
              "3ff254481b72229abe61e1c29ccbd8317325ceebd8cdd65cf48230a7c09d1e5f");

    const auto linked = t.folder("Linked.app");
    // The destination does not exist, yet the digest succeeds, so the link is recorded without
    // being followed.
    fs::create_symlink("../elsewhere", linked / "L");
    EXPECT_EQ(DuplicateScanner::bundleDigest(linked),
              "3b5a81cef4db54004c4c9e84b777bccd632f7a4be303ae9a96b4177fe9ade1ac");

    const auto empty = t.folder("Empty.app");
    // A bundle with no entries still yields a fixed digest rather than an error.
    EXPECT_EQ(DuplicateScanner::bundleDigest(empty),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(BundleDigest, WhatChangesIt) {
    // Two bundles made alike; the second is then changed in one way.
    auto make = [](const test::TempFolder& t, const std::string& name) {
        t.write(name + "/Contents/MacOS/tool", pattern(3000));
        t.write(name + "/Contents/.hidden", "settings");
        t.write(name + "/Contents/Plugins/Inner.bundle/Contents/data", "inner");
        t.write(name + "/Contents/target", "target");
        fs::create_symlink("target", t / name / "Contents/current");
        return t / name;
    };
    struct Case {
        const char* change;
        std::function<void(const fs::path&)> apply;
        bool sameDigest;
    };
    // The content changes keep each file's length ("settings" and "Settings" are both 8 bytes,
    // "inner" and "Inner" 5), so only the hashed bytes can tell them apart, not the size in the
    // line.
    const Case cases[]{
        {"nothing", [](const fs::path&) {}, true},
        {"a hidden file's content", [](const fs::path& b) { std::ofstream(b / "Contents/.hidden") << "Settings"; },
         false},
        {"a nested package's content",
         [](const fs::path& b) { std::ofstream(b / "Contents/Plugins/Inner.bundle/Contents/data") << "Inner"; }, false},
        {"dates of every entry",
         [](const fs::path& b) {
             // The iterator lists every entry below the bundle, the link included, but not the
             // bundle folder itself.
             for (auto& e : fs::recursive_directory_iterator(b)) setModified(e.path(), 12345);
         },
         true},
        {"permissions", [](const fs::path& b) { fs::permissions(b / "Contents/MacOS/tool", fs::perms::owner_all); },
         true},
        {"a name, same bytes",
         [](const fs::path& b) { fs::rename(b / "Contents/MacOS/tool", b / "Contents/MacOS/tool2"); }, false},
        {"a link's destination text",
         [](const fs::path& b) {
             fs::remove(b / "Contents/current");
             // "./target" and "target" reach the same file, yet the digest changes, because the
             // link's text is what is recorded.
             fs::create_symlink("./target", b / "Contents/current");
         },
         false},
        {"an empty folder added", [](const fs::path& b) { fs::create_directory(b / "Contents/Resources"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        // A fresh folder per case keeps one case's change from reaching the next.
        test::TempFolder t;
        const auto a = make(t, "A.app");
        const auto b = make(t, "B.app");
        c.apply(b);
        // Only whether the two digests are equal is checked, not their values.
        EXPECT_EQ(DuplicateScanner::bundleDigest(a) == DuplicateScanner::bundleDigest(b), c.sameDigest);
    }
}

TEST(BundleDigest, LinkContentIsNotReadButItsTextCounts) {
    test::TempFolder t;
    // The same destination text gives the same line, whatever lies there.
    const auto a = t.folder("A.app");
    const auto b = t.folder("B.app");
    t.write("one", "1");
    // Both links hold the same relative text and reach one shared file outside the bundles.
    fs::create_symlink("../one", a / "link");
    fs::create_symlink("../one", b / "link");
    EXPECT_EQ(DuplicateScanner::bundleDigest(a), DuplicateScanner::bundleDigest(b));
    // Changing what the links reach leaves the two digests equal; this compares the bundles with
    // each other, not with their earlier digests.
    std::ofstream(t / "one") << "2";
    EXPECT_EQ(DuplicateScanner::bundleDigest(a), DuplicateScanner::bundleDigest(b));
}

TEST(BundleDigest, AnEntryThatCannotBeReadFailsTheWholeDigest) {
    test::TempFolder t;
    test::FakeFileFacts files;
    const auto bundle = t.folder("Locked.app");
    const auto file = t.write("Locked.app/Contents/data", "data");
    t.write("Locked.app/Contents/Resources/more", "more");
    // With no failures set, the fake lets the whole bundle be read.
    EXPECT_NO_THROW(DuplicateScanner::bundleDigest(bundle, files));

    files.unopenable[file.native()] = EACCES;
    EXPECT_EQ(errorOf([&] { DuplicateScanner::bundleDigest(bundle, files); }), EACCES);
    // Each failure is cleared before the next is set, so every check sees exactly one fault.
    files.unopenable.clear();

    files.unlistable[(bundle / "Contents/Resources").native()] = EIO;
    EXPECT_EQ(errorOf([&] { DuplicateScanner::bundleDigest(bundle, files); }), EIO);
    files.unlistable.clear();

    // A file whose values cannot be had fails the digest with EACCES, the same code an unopenable
    // file gives.
    files.noValues.insert((bundle / "Contents/Resources/more").native());
    EXPECT_EQ(errorOf([&] { DuplicateScanner::bundleDigest(bundle, files); }), EACCES);

    // With the live facts, a missing bundle folder fails rather than digesting as empty.
    EXPECT_EQ(errorOf([&] { DuplicateScanner::bundleDigest(t / "Missing.app"); }), ENOENT);
}

TEST(BundleDigest, CancelledWhileListingOrHashing) {
    test::TempFolder t;
    const auto bundle = t.folder("Big.app");
    t.write("Big.app/Contents/data", "data");
    std::stop_source stop;
    // The stop is requested before the scope exists, so both calls find it already set when they
    // start.
    stop.request_stop();
    CancellationScope scope(stop.get_token());
    EXPECT_THROW(DuplicateScanner::bundleDigest(bundle), CancellationError);
    EXPECT_THROW(DuplicateScanner::bundleSharesStorage(bundle), CancellationError);
}

TEST(BundleSharesStorage, AnyRegularFileInsideSharingBlocks) {
    test::TempFolder t;
    test::FakeFileFacts files;
    const auto bundle = t.folder("Clone.app");
    t.write("Clone.app/Contents/a", "a");
    const auto deep = t.write("Clone.app/Contents/Frameworks/X.framework/.hidden", "x");
    // Nothing is marked shared yet, so the answer is false.
    EXPECT_FALSE(DuplicateScanner::bundleSharesStorage(bundle, files));
    // The shared file is hidden and two bundle levels down, and the search still reaches it.
    files.shared.insert(deep.native());
    EXPECT_TRUE(DuplicateScanner::bundleSharesStorage(bundle, files));
    // A bundle that can't be listed shares nothing that can be seen.
    files.unreadable[bundle.native()] = EACCES;
    // Unlike the digest, a listing failure here gives false instead of an error.
    EXPECT_FALSE(DuplicateScanner::bundleSharesStorage(bundle, files));
}

TEST(DuplicateContent, FilesReadSideBySideGetTheirOwnFullHashes) {
    test::TempFolder t;
    test::FakeFileFacts files;
    // Several chunks long, so that files part in the first, a middle and the last chunk.
    const std::size_t length = 3 * 1024 * 1024 + 123;
    const std::string base = pattern(length);
    auto changedAt = [&](std::size_t at) {
        std::string bytes = base;
        // XOR with 0x5a changes exactly one byte and keeps the length.
        bytes[at] ^= 0x5a;
        return bytes;
    };
    struct Member {
        const char* name;
        std::string content;
    };
    // Equal contents sit apart in the list, which also holds a shorter, a longer and an empty
    // file, so each result has to match its own place in the input.
    const std::vector<Member> members{
        {"a", base},
        {"lastByte", changedAt(length - 1)},
        {"copyOfA", base},
        {"firstByte", changedAt(0)},
        {"middle", changedAt(length / 2)},
        {"shorter", base.substr(0, length - 5000)},
        {"longer", base + "tail"},
        {"middleCopy", changedAt(length / 2)},
        {"empty", ""},
        {"locked", base},
        {"anotherCopy", base},
    };
    std::vector<std::string> paths;
    for (const auto& member : members) paths.push_back(t.write(member.name, member.content).native());
    // Index 9 is "locked": its open fails, while its content equals that of several readable
    // members.
    files.unopenable[paths[9]] = EACCES;

    std::vector<platform::Place> places;
    for (const auto& path : paths) places.push_back(platform::Place::at(path));
    // fullOfEach returns one entry per place, in input order, holding either a digest or the error
    // that stopped it.
    const auto fulls = ContentDigests::fullOfEach(places, files.layer());
    ASSERT_EQ(fulls.size(), members.size());
    for (std::size_t m = 0; m < members.size(); ++m) {
        SCOPED_TRACE(members[m].name);
        if (m == 9) {
            EXPECT_FALSE(fulls[m].digest);
            EXPECT_EQ(fulls[m].error.value(), EACCES);
            continue;
        }
        ASSERT_TRUE(fulls[m].digest);
        // Each digest in hex must equal the single-file hash of the same path, read alone with the
        // live facts.
        EXPECT_EQ(ContentDigests::hex(*fulls[m].digest), DuplicateScanner::fullHash(URL(paths[m])));
    }
}

TEST(DuplicateContent, FingerprintsTellApartWhatTheyRead) {
    test::TempFolder t;
    struct Case {
        std::size_t length;
        std::size_t changedAt; // a byte that differs in the second file
        bool sameFingerprint;
    };
    // A 1-byte file changed at its only byte and a 5000-byte file changed at its last byte differ;
    // 54095 is the last byte of the middle sample and 99999 of the end sample, while 30000 lies
    // between samples, so only that case keeps the fingerprint.
    const Case cases[]{
        {1, 0, false},
        {5000, 4999, false},
        // Up to 32 KiB every byte counts.
        {32 * 1024, 20000, false},
        // Beyond it, the samples at the start, the middle and the end.
        {100000, 0, false},
        {100000, 50000 + 4095, false},
        {100000, 99999, false},
        {100000, 30000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " at " << c.changedAt);
        std::string other = pattern(c.length);
        other[c.changedAt] ^= 1;
        // The same three names are rewritten in every case, each time with this case's length.
        const std::string a = t.write("a", pattern(c.length)).native();
        const std::string copy = t.write("copy", pattern(c.length)).native();
        const std::string b = t.write("b", other).native();
        const auto length = static_cast<int64_t>(c.length);
        const auto& live = platform::FileFacts::live();
        const auto print = [&](const std::string& path) {
            return ContentDigests::fingerprint(platform::Place::at(path), length, live);
        };
        // Identical bytes must give equal fingerprints in every case.
        EXPECT_EQ(print(a), print(copy));
        EXPECT_EQ(print(a) == print(b), c.sameFingerprint);
    }
    EXPECT_EQ(errorOf([&] { ContentDigests::fingerprint(platform::Place::at((t / "missing").native()), 10,
                                                        platform::FileFacts::live()); }),
              ENOENT);
}
