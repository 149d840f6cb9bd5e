#pragma once
// Pins the number locale to en_US for the whole test program, so grouped numbers
// don't depend on the machine's LANG. Include from any test file of a program
// that shows numbers; the registration happens once however often it is included.

#include "Platform/TextServices.hpp"

#include <gtest/gtest.h>

namespace orvo::test {

class PinnedLocale : public ::testing::Environment {
public:
    void SetUp() override { platform::setCurrentLocale("en_US"); }
};

inline ::testing::Environment* const pinnedLocale = ::testing::AddGlobalTestEnvironment(new PinnedLocale);

// Switches the current locale for one scope and restores the pinned one after.
class ScopedLocale {
public:
    explicit ScopedLocale(std::string localeID) : previous_(platform::currentLocale()) {
        platform::setCurrentLocale(std::move(localeID));
    }
    ~ScopedLocale() { platform::setCurrentLocale(previous_); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

private:
    std::string previous_;
};

} // namespace orvo::test
