// Linked into every test program: XDG_RUNTIME_DIR names a private folder of the program's own, made
// before the first test and removed after the last. What the code under test keeps there (the
// private temporary folder, for one, which would otherwise be a fresh folder left in TMPDIR, or
// land in the user's real runtime folder) never outlives the run.
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

class PrivateRuntimeFolder final : public ::testing::Environment {
public:
    void SetUp() override {
        folder_ = std::make_unique<orvo::test::TempFolder>(); // made 0700, as a runtime folder must be
        ::setenv("XDG_RUNTIME_DIR", folder_->path().c_str(), 1);
    }
    void TearDown() override { folder_.reset(); }

private:
    std::unique_ptr<orvo::test::TempFolder> folder_;
};

::testing::Environment* const privateRuntimeFolder = ::testing::AddGlobalTestEnvironment(new PrivateRuntimeFolder);

} // namespace
