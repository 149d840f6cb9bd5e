#include "OrvoCore/HelperProtocol/MaintenanceCommands.hpp"

#include <gtest/gtest.h>

using namespace orvo;

namespace {

const std::string paced = MaintenanceTasks::putBackWaits("something else is now at the original location", "1 minute");
const std::string pacedLong = MaintenanceTasks::putBackWaits("something else is now at the original location", "2 hours");
const std::string share = MaintenanceTasks::putBackWaitsForShare("5 hours");
const std::string pacedStart = "It couldn't be put back when it was last tried (something else is now at the original "
                               "location); it can be tried again";
const std::string shareStart =
    "The helper has written as many changes for you in a day as it writes for one user; this item can be put back";

} // namespace

// The helper rounds a wait up ("1 minute" with 6 s left): shown later, its
// words say how long it lasts at most from then, never longer, and "now" once
// that has passed, however long ago they were said.
TEST(WaitWords, AWaitTheHelperNamedIsCountedDownFromWhenItWasSaid) {
    struct Case {
        const char* name;
        const std::string& words;
        double secondsAgo;
        std::string shown;
    };
    const Case cases[]{
        {"just said", paced, 0, pacedStart + " within 1 minute."},
        {"6 s left at most", paced, 54, pacedStart + " within 1 minute."},
        {"passed", paced, 60, pacedStart + " now."},
        {"passed long ago, after a restart", paced, 3 * 86400, pacedStart + " now."},
        {"hours, counted in minutes below two hours", pacedLong, 3600, pacedStart + " within 60 minutes."},
        {"hours, an hour and a minute later", pacedLong, 3660, pacedStart + " within 59 minutes."},
        {"the day's share", share, 0, shareStart + " within 5 hours."},
        {"the day's share, passed", share, 5 * 3600, shareStart + " now."},
        // A clock set back since makes the wait no longer than was said.
        {"said in the future", paced, -600, pacedStart + " within 1 minute."},
    };
    for (const auto& c : cases) EXPECT_EQ(MaintenanceTasks::waitAsItStands(c.words, c.secondsAgo), c.shown) << c.name;
}

TEST(WaitWords, WordsOfNoWaitStayAsTheyAre) {
    for (const std::string words :
         {"something else is now at the original location", "It is still in the holding area.",
          "the holding area is busy; try again in a moment.", "it can be tried again in a while.",
          "it can be tried again in 3 weeks.", "it can be tried again in 0 minutes.", ""})
        EXPECT_EQ(MaintenanceTasks::waitAsItStands(words, 30), words);
}
