// The widget tests need one QApplication for the whole program. It is made
// before the first test on the offscreen platform (no display needed, no window
// shown on a desktop) and goes after the last. Font caches are kept in a
// temporary folder, never under the real home.

#include "Support/TempFolder.hpp"

#include <QApplication>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace {

class QtTestApplication final : public ::testing::Environment {
public:
    void SetUp() override {
        caches_ = std::make_unique<orvo::test::TempFolder>();
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(caches_->path().string()));
        auto runtime = caches_->folder("runtime");
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.string()));
        static int argc = 1;
        static char name[] = "OrvoCleanAppTests";
        static char* argv[] = {name, nullptr};
        application_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override {
        application_.reset();
        caches_.reset();
    }

private:
    std::unique_ptr<orvo::test::TempFolder> caches_;
    std::unique_ptr<QApplication> application_;
};

::testing::Environment* const qtTestApplication = ::testing::AddGlobalTestEnvironment(new QtTestApplication);

} // namespace
