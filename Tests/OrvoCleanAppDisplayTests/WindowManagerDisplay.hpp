#pragma once

#include <string>

namespace orvo::test {

// Empty once the tests' own X server and its window manager run and the
// application is connected to them; otherwise why not, for the tests to skip with.
const std::string& windowManagerMissing();

} // namespace orvo::test
