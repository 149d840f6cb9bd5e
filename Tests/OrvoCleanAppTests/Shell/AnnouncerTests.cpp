#include "OrvoCleanApp/Shell/Announcer.hpp"

#include <QLabel>
#include <QWidget>
#include <gtest/gtest.h>

using namespace orvo;

// The alert itself reaches only a running accessibility bridge (none exists on
// the offscreen platform); what it carries is the label's name.
TEST(AccessibleAnnouncer, SpeaksThroughALabelNoOneSees) {
    QWidget window;
    window.resize(400, 300);
    AccessibleAnnouncer announcer(&window);
    window.show();
    announcer.announce("Scan finished. 3 found.");
    EXPECT_EQ(announcer.label()->accessibleName(), "Scan finished. 3 found.");
    EXPECT_EQ(announcer.label()->objectName(), "announcement");
    EXPECT_EQ(announcer.label()->size(), QSize(0, 0));
    EXPECT_EQ(announcer.label()->textFormat(), Qt::PlainText);
    announcer.announce("Finished. 8 done.");
    EXPECT_EQ(announcer.label()->accessibleName(), "Finished. 8 done.");
}
