/*
 * Tests FakePhotosLibrary in two forms. Built from a folder, only readable, non-hidden images
 * become assets, sorted by byte order and carrying size, dimensions and file time, and
 * analysisImage returns an upright, scaled bitmap. Built in memory, the test sets access, albums
 * and images directly, and deletion records every id asked for.
 */
#include "Support/Core/FakePhotosLibrary.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

using namespace orvo;
namespace fs = std::filesystem;

namespace {

const fs::path images = fs::path(ORVO_FIXTURES) / "Images";

// Every asset is 10 x 10 and named by its id, so assets differ only by id.
LibraryAsset asset(const std::string& id) { return {.id = id, .name = id, .width = 10, .height = 10}; }

} // namespace

TEST(FakePhotosLibrary, FromFolderListsReadableImagesSortedByName) {
    test::TempFolder tmp;
    // 1200 x 600, tagged to be shown turned clockwise, left half red.
    auto jpeg = tmp / "a-photo.jpg";
    fs::copy_file(images / "red-left-blue-right-orientation6.jpg", jpeg);
    auto png = tmp / "B-green.png";
    fs::copy_file(images / "green-30x20.png", png);
    fs::copy_file(images / "green-30x20.png", tmp / ".hidden.png");
    tmp.write("c-notes.txt", "not an image");
    // A text file and a folder with an image extension are both left out.
    tmp.folder("d-folder.png");
    // The modification time is moved 50 hours back so the asset date can be checked against a
    // known value.
    const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(50);
    fs::last_write_time(jpeg, stamp);

    auto library = FakePhotosLibrary::fromFolder(tmp.path());
    auto assets = library->assets(std::nullopt);
    ASSERT_EQ(assets.size(), 2u);
    EXPECT_EQ(assets[0].id, "B-green.png"); // plain byte order: upper case first
    EXPECT_EQ(assets[1], (LibraryAsset{.id = "a-photo.jpg",
                                       .name = "a-photo.jpg",
                                       .date = assets[1].date,
                                       .width = 1200,
                                       .height = 600,
                                       .bytes = static_cast<int64_t>(fs::file_size(jpeg))}));
    ASSERT_TRUE(assets[1].date);
    // The file_clock stamp is converted to system time and then to Unix seconds, and compared
    // within a millisecond.
    auto expectedDate = Date::fromUnix(std::chrono::duration<double>(
        std::chrono::file_clock::to_sys(stamp).time_since_epoch()).count());
    EXPECT_NEAR(assets[1].date->secondsSinceReferenceDate, expectedDate.secondsSinceReferenceDate, 1e-3);
    EXPECT_EQ(assets[0].width, 30);
    EXPECT_EQ(assets[0].bytes, 109);

    auto thumb = library->analysisImage("a-photo.jpg");
    ASSERT_TRUE(thumb);
    // The 1200 x 600 image turned a quarter turn is 600 x 1200, and the test expects it at 512 x
    // 1024. The 30 x 20 png below keeps its own size.
    EXPECT_EQ(thumb->width, 512);
    EXPECT_EQ(thumb->height, 1024);
    EXPECT_GT(thumb->pixel(256, 50)[0], 200); // red is on top once turned
    EXPECT_LT(thumb->pixel(256, 1000)[0], 50);
    auto small = library->analysisImage("B-green.png");
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 30);
    // The hidden file is not in the library, so it has no image.
    EXPECT_FALSE(library->analysisImage(".hidden.png"));

    EXPECT_EQ(library->requestAccess(), PhotosAccess::allowed);
    EXPECT_TRUE(library->albums().empty());
    EXPECT_TRUE(library->deleted().empty());
}

TEST(FakePhotosLibrary, FromAMissingFolderIsEmpty) {
    test::TempFolder tmp;
    auto library = FakePhotosLibrary::fromFolder(tmp / "missing");
    EXPECT_TRUE(library->library().empty());
    EXPECT_EQ(library->requestAccess(), PhotosAccess::allowed);
}

TEST(FakePhotosLibrary, InMemoryOperations) {
    auto image = std::make_shared<const platform::Bitmap>(platform::Bitmap{1, 1, {1, 2, 3, 4}});
    FakePhotosLibrary library({asset("x"), asset("y"), asset("z")}, {{"y", image}}, PhotosAccess::denied);
    EXPECT_EQ(library.requestAccess(), PhotosAccess::denied);
    library.setAccess(PhotosAccess::allowed);
    EXPECT_EQ(library.requestAccess(), PhotosAccess::allowed);
    library.setAlbumList({"Trips", "Cats"});
    EXPECT_EQ(library.albums(), (std::vector<std::string>{"Trips", "Cats"}));
    // No album filter applies: naming an album gives the whole list.
    EXPECT_EQ(library.assets("Cats"), library.assets(std::nullopt));
    EXPECT_EQ(library.analysisImage("y"), image);
    EXPECT_EQ(library.analysisImage("x"), nullptr);

    // delete_ records every id asked for, missing and repeated ones included, and drops the
    // matching assets.
    library.delete_({"y", "missing", "y"});
    EXPECT_EQ(library.deleted(), (std::vector<std::string>{"y", "missing", "y"}));
    EXPECT_EQ(library.assets(std::nullopt), (std::vector<LibraryAsset>{asset("x"), asset("z")}));
    library.delete_({"nothing"});
    // An id not in the library removes nothing, though it is still recorded.
    EXPECT_EQ(library.library().size(), 2u);
    EXPECT_EQ(library.deleted().back(), "nothing");
}
