/*
 * Checks that routeDiagnosticsThroughQt sends diagnostics to Qt's logging under the category
 * "orvo." plus their own, with newlines escaped, and that Qt filter rules can silence one
 * category. A recording handler takes the place of Qt's while messages are sent. Afterwards Qt's
 * handler, the filter rules and the diagnostics sink are put back.
 */
#include "OrvoCleanApp/App/QtDiagnostics.hpp"

#include "Platform/Diagnostics.hpp"

#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvo {
namespace {

struct Line {
    QtMsgType type;
    std::string category;
    std::string message;
};
// Global, because the message handler is a plain function pointer and cannot capture anything.
std::vector<Line> lines;

void record(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // A message without a category is stored with an empty one.
    lines.push_back({type, context.category ? context.category : "", message.toStdString()});
}

TEST(QtDiagnostics, LinesReachTheirOwnCategoryEscapedAndCanBeQuietedByRules) {
    lines.clear();
    routeDiagnosticsThroughQt();
    QtMessageHandler previous = qInstallMessageHandler(record);
    diagnostics::warning("results", "the undo failed:\nno Trash");
    diagnostics::report(diagnostics::Level::critical, "helper.listener", "peer refused");
    QLoggingCategory::setFilterRules(QStringLiteral("orvo.results.warning=false"));
    diagnostics::warning("results", "not shown");
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previous);
    diagnostics::setSink({});

    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].type, QtWarningMsg);
    EXPECT_EQ(lines[0].category, "orvo.results");
    EXPECT_EQ(lines[0].message, "the undo failed:\\nno Trash");
    EXPECT_EQ(lines[1].type, QtCriticalMsg);
    EXPECT_EQ(lines[1].category, "orvo.helper.listener");
}

} // namespace
} // namespace orvo
