/*
 * Links against the scanners library and checks the name it reports.
 */
#include <gtest/gtest.h>

namespace orvo::scanners {
const char* libraryName();
}

TEST(OrvoScanners, LibraryLinks) { EXPECT_STREQ(orvo::scanners::libraryName(), "OrvoScanners"); }
