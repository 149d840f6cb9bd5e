// Prints as a file system without birth times gives them (ext4 with 128-byte
// inodes): the object part can't tell a newcomer on a freed inode, so the print
// binds what no program can set, the change time, and the content of a small
// file; a print written before those parts were still reads, and never passes
// for unchanged.

#include "Platform/ItemPrint.hpp"
#include "Platform/Descriptor.hpp"
#include "Support/TempFolder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvo;
using namespace orvo::platform;
namespace fs = std::filesystem;

namespace {

// The print of `path` as a file system without birth times would give it.
std::optional<ItemPrint> unbornPrint(const fs::path& path, bool deep = false) {
    Descriptor folder(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return itemPrintAt(folder.get(), path.filename().c_str(), deep, BirthTime::unknown);
}

// Sets the modification time of `path` to that of `like`, as touch -r does.
void sameTimes(const fs::path& path, const fs::path& like) {
    struct stat st {};
    ASSERT_EQ(::lstat(like.c_str(), &st), 0);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

} // namespace

TEST(ItemPrint, WithoutABirthTimeItHoldsTheChangeTimeAndASmallFilesContent) {
    test::TempFolder tmp;
    const fs::path small = tmp.write("small.txt", "the original");
    const fs::path large = tmp.write("large.bin", std::string(ItemPrint::smallFile + 1, 'x'));
    const fs::path folder = tmp.folder("folder");

    auto p = unbornPrint(small);
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->birthKnown());
    EXPECT_TRUE(p->object.ends_with(":-"));
    EXPECT_TRUE(p->changed);
    EXPECT_TRUE(p->content);
    EXPECT_EQ(ItemPrint::fromText(p->text()), p);
    for (const fs::path& path : {large, folder}) {
        SCOPED_TRACE(path.filename().string());
        auto q = unbornPrint(path);
        ASSERT_TRUE(q);
        EXPECT_TRUE(q->changed);
        EXPECT_FALSE(q->content);
        EXPECT_EQ(ItemPrint::fromText(q->text()), q);
    }
}

// What a newcomer could share with the original and what it can't: a rewrite
// of the same size with the modification time set back (touch -r, cp -p,
// rsync) is another object for the print, and never the same unchanged.
TEST(ItemPrint, ANewContentWithTheSameSizeAndTimeIsNotTakenForTheItem) {
    test::TempFolder tmp;
    const fs::path item = tmp.write("item.txt", "the original");
    const fs::path twin = tmp.write("twin.txt", "a newcomer!!");
    sameTimes(twin, item);
    auto before = unbornPrint(item);
    ASSERT_TRUE(before);
    {
        // The same inode rewritten with other bytes of the same size, its time set back.
        tmp.write("item.txt", "a newcomer!!");
        sameTimes(item, twin);
    }
    auto after = unbornPrint(item);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->object, before->object);
    EXPECT_EQ(after->facts, before->facts); // size and modification time alike
    EXPECT_FALSE(after->sameObject(*before));
    EXPECT_FALSE(*after == *before);
}

// Our own steps change the change time and keep the object: such a print is
// still the same object, but no longer unchanged; the change time is bound only
// where a print was taken after the item's last own step.
TEST(ItemPrint, AModeChangeKeepsTheObjectButNotTheChangeTime) {
    test::TempFolder tmp;
    const fs::path item = tmp.write("tool.sh", "#!/bin/sh\n");
    ::chmod(item.c_str(), 0755);
    auto before = unbornPrint(item);
    ASSERT_TRUE(before);
    // The change time moves on the clock's next tick at the latest.
    std::optional<ItemPrint> after;
    for (int attempt = 0; attempt < 1000 && (!after || after->changed == before->changed); ++attempt) {
        ::chmod(item.c_str(), attempt % 2 ? 0755 : 0644);
        after = unbornPrint(item);
    }
    ASSERT_TRUE(after);
    ASSERT_NE(after->changed, before->changed);
    EXPECT_TRUE(after->sameObject(*before));
    EXPECT_FALSE(*after == *before);
}

// A print written down before prints held the change time (two parts) reads as
// it was, still names the object, and is never taken for an unchanged item
// without a birth time: in doubt, what it names stays.
TEST(ItemPrint, APrintWrittenBeforeTheChangeTimeStillReadsAndIsNeverUnchanged) {
    test::TempFolder tmp;
    const fs::path item = tmp.write("item.txt", "x");
    auto now = unbornPrint(item);
    ASSERT_TRUE(now);
    auto old = ItemPrint::fromText(now->object + "/" + now->facts);
    ASSERT_TRUE(old);
    EXPECT_FALSE(old->changed);
    EXPECT_FALSE(old->content);
    EXPECT_TRUE(now->sameObject(*old));
    EXPECT_FALSE(*now == *old);

    struct Case {
        const char* text;
        bool reads;
    };
    const std::vector<Case> texts = {
        {"1:2:32768:-/0123456789abcdef", true},
        {"1:2:32768:-/0123456789abcdef/c=5.6", true},
        {"1:2:32768:-/0123456789abcdef/c=5.6/d=ab", true},
        {"1:2:32768:5.6/0123456789abcdef", true},
        {"1:2:32768:-/0123456789abcdef/d=ab/c=5.6", false}, // out of order
        {"1:2:32768:-/0123456789abcdef/x=1", false},
        {"1:2:32768:-/0123456789abcdef/c=", false},
        {"1:2:32768:-/", false},
        {"/0123456789abcdef", false},
        {"1:2:32768:-/a/c=1/d=2/e=3", false},
    };
    for (const auto& c : texts) {
        SCOPED_TRACE(c.text);
        auto read = ItemPrint::fromText(c.text);
        EXPECT_EQ(read.has_value(), c.reads);
        if (read) {
            EXPECT_EQ(read->text(), c.text);
        }
    }
}

// A change time in whole seconds, read in the second it names, could be shared
// by a file made later in that second: such a print equals no print, not even
// one read back from its own text.
TEST(ItemPrint, AChangeTimeThatVouchesForNothingMakesNoTwoPrintsEqual) {
    const std::string sure = "1:2:32768:-/0123456789abcdef/c=5.0/d=ab";
    const std::string unsure = "1:2:32768:-/0123456789abcdef/c=5.0?/d=ab";
    EXPECT_EQ(*ItemPrint::fromText(sure), *ItemPrint::fromText(sure));
    EXPECT_FALSE(*ItemPrint::fromText(unsure) == *ItemPrint::fromText(unsure));
    EXPECT_TRUE(ItemPrint::fromText(unsure)->sameObject(*ItemPrint::fromText(sure)));
}

// With a birth time the print is as before: two parts, the object alone decides.
TEST(ItemPrint, WithABirthTimeThePrintKeepsItsTwoParts) {
    test::TempFolder tmp;
    const fs::path item = tmp.write("item.txt", "x");
    auto print = itemPrint(item, false);
    ASSERT_TRUE(print);
    if (!print->birthKnown()) GTEST_SKIP() << "this file system keeps no birth time";
    EXPECT_FALSE(print->changed);
    EXPECT_FALSE(print->content);
    EXPECT_EQ(print->text(), print->object + "/" + print->facts);
}
