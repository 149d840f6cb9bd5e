#pragma once

#include <string>

namespace orvo::test {

// The test X server's display (":N"); empty where none could be started.
const std::string& display();

} // namespace orvo::test
