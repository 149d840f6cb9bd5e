/*
 * Tests the file digest helpers against known answers. SHA-256 of a file read block by block must
 * equal the one-shot digest of the same bytes, and MD5 is taken from an already open descriptor. A
 * file that can't be opened or read raises UserError naming its path, and hex parsing fills an
 * exact count of bytes.
 */
#include "Platform/Descriptor.hpp"
#include "Platform/Errors.hpp"
#include "Platform/FileDigest.hpp"
#include "Support/TempFolder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

using namespace orvo;

TEST(FileDigest, Sha256OfFilesOfEverySizeAcrossBlockBoundaries) {
    test::TempFolder tmp;
    // Known answers for no bytes and "abc".
    EXPECT_EQ(platform::sha256HexOfFile(tmp.write("empty")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(platform::sha256HexOfFile(tmp.write("abc", "abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Read in blocks, hashed as one: the same as the digest of the whole text.
    for (std::size_t size : {platform::digestBlockSize - 1, platform::digestBlockSize, 2 * platform::digestBlockSize + 7}) {
        std::string content(size, '\0');
        // 31 is odd, so i * 31 runs through all 256 byte values every 256 bytes; i / 4096 shifts
        // that run every 4096 bytes, so byte 4096 is 1 where byte 0 is 0.
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 31 + i / 4096);
        auto file = tmp.write("big", content);
        EXPECT_EQ(platform::sha256HexOfFile(file), platform::hexString(platform::sha256Of(content))) << size;
    }
}

TEST(FileDigest, Md5MatchesTheKnownAnswer) {
    test::TempFolder tmp;
    platform::Descriptor file(::open(tmp.write("abc", "abc").c_str(), O_RDONLY));
    platform::Md5Digest md5{};
    // Returns 0 on success and writes the digest into the caller's array.
    ASSERT_EQ(platform::md5OfDescriptor(file.get(), md5), 0);
    EXPECT_EQ(platform::hexString(md5), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(FileDigest, AFileThatCantBeOpenedOrReadThrowsNamingIt) {
    test::TempFolder tmp;
    try {
        platform::sha256HexOfFile(tmp / "missing");
        FAIL() << "no error";
    } catch (const UserError& e) {
        EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos);
    }
    EXPECT_THROW(platform::sha256HexOfFile(tmp.folder("a-folder")), UserError); // read fails with EISDIR
}

TEST(FileDigest, HexParsingAcceptsEitherCaseAndOnlyTheExactLength) {
    uint8_t bytes[2];
    EXPECT_TRUE(platform::parseHex("aBc9", bytes, 2));
    EXPECT_EQ(bytes[0], 0xab);
    EXPECT_EQ(bytes[1], 0xc9);
    // Two bytes need exactly four digits: three and five are refused, as is the non-hex g.
    EXPECT_FALSE(platform::parseHex("abc", bytes, 2));
    EXPECT_FALSE(platform::parseHex("abc9f", bytes, 2));
    EXPECT_FALSE(platform::parseHex("abg9", bytes, 2));
}
