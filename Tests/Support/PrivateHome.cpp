// Linked into every test program: the home and runtime folders are private folders of the program's
// own, made before the first test and removed after the last. Code under test that reaches for the
// user's places without being given a fixture's (the Trash a removal moves to, the private temporary
// folder, caches) then works inside them, never in the real home or runtime folder, and nothing it
// leaves there outlives the run.
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

class PrivateHome final : public ::testing::Environment {
public:
    void SetUp() override {
        folder_ = std::make_unique<orvo::test::TempFolder>(); // made 0700, as a runtime folder must be
        ::setenv("HOME", folder_->folder("home").c_str(), 1);
        // The XDG places follow the home.
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            ::unsetenv(name);
        ::setenv("XDG_RUNTIME_DIR", folder_->path().c_str(), 1);
    }
    void TearDown() override { folder_.reset(); }

private:
    std::unique_ptr<orvo::test::TempFolder> folder_;
};

::testing::Environment* const privateHome = ::testing::AddGlobalTestEnvironment(new PrivateHome);

} // namespace
