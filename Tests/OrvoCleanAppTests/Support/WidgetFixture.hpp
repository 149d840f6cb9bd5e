#pragma once
// What the widget tests share: the application-state sandbox with its Qt face,
// an announcer that records what it is asked to say, a screen factory, and
// helpers to let deferred deletions and posted work run.

#include "AppStateFixture.hpp"
#include "OrvoCleanApp/State/AppStateObject.hpp"
#include "OrvoCleanApp/Shell/Announcer.hpp"
#include "OrvoCleanApp/Shell/ScreenFactory.hpp"
#include "OrvoCleanApp/Services/DesktopServices.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace orvo::test {

class AnnouncementRecorder final : public Announcer {
public:
    std::vector<std::string> said;
    void announce(const std::string& text) override { said.push_back(text); }
};

class RecordingRevealer final : public Revealer {
public:
    std::vector<std::vector<std::string>> revealed;
    void reveal(const std::vector<std::string>& paths) override { revealed.push_back(paths); }
};

class RecordingClipboard final : public Clipboard {
public:
    std::vector<std::string> texts;
    void setText(const std::string& text) override { texts.push_back(text); }
};

// A scan tool that adds `count` plain items under its first location and
// reports `unread` places it could not check.
inline std::shared_ptr<FakeScanner> countingScanner(const std::string& id, int count, int unread) {
    return std::make_shared<FakeScanner>(id, [count, unread](ScanContext& context) {
        URL root = context.scope.locations.front();
        for (int i = 0; i < count; ++i) {
            ScanItem item;
            item.url = root / ("item-" + std::to_string(i));
            item.logicalSize = item.allocatedSize = 1000;
            context.add(std::move(item));
        }
        for (int i = 0; i < unread; ++i) context.notChecked(root / ("unread-" + std::to_string(i)),
                                                           NotCheckedReason::permissionDenied());
    });
}

class WidgetFixture : public AppStateFixture {
protected:
    AnnouncementRecorder announcer;
    ScreenFactory screens;
    std::shared_ptr<AppState> state;
    std::unique_ptr<AppStateObject> stateObject;

    // A state over `tools`, with its Qt face.
    void makeStateWith(std::vector<AppState::Tool> tools) {
        state = makeState();
        state->installTools(std::move(tools));
        stateObject = std::make_unique<AppStateObject>(state);
    }
    ScreenContext context() { return ScreenContext{*stateObject, announcer, screens}; }

    // Runs the session's scan to its end: workers report through the manual
    // main executor, which runs their reports here.
    void scan(const std::shared_ptr<Session>& session) {
        if (session->scope().empty()) session->setScope({temp.path()});
        session->startScan();
        ASSERT_TRUE(main->runUntil([&] { return !session->isBusy(); }));
    }

    // Lets queued work and deferred deletions run.
    static void settle() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

// Where pictures of the screens go, for a person to look at.
inline std::filesystem::path screensFolder() {
    std::filesystem::path folder = ORVO_SCREENS_DIR;
    std::filesystem::create_directories(folder);
    return folder;
}

inline void saveScreen(QWidget& widget, const std::string& name) {
    widget.grab().save(QString::fromStdString((screensFolder() / (name + ".png")).string()));
}

} // namespace orvo::test
