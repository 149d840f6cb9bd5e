#pragma once
// What the settings window tests share: a state over the thirteen tools of the
// registry with an ignore list in a temporary folder, a menu-bar model over
// recorders, and desktop services that record what they are asked.

#include "OrvoCleanAppTests/Support/MenuBarFixture.hpp"
#include "OrvoCleanAppTests/Support/WidgetFixture.hpp"
#include "OrvoCleanApp/MenuBar/MenuBarModel.hpp"
#include "OrvoCleanApp/Services/BackgroundWork.hpp"
#include "OrvoCleanApp/Settings/SettingsServices.hpp"
#include "OrvoCleanApp/Settings/SettingsView.hpp"
#include "OrvoCleanApp/State/ToolRegistry.hpp"
#include "Support/TestBundles.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <QUndoStack>

#include <utility>

namespace orvo::test {

class SettingsFixture : public WidgetFixture {
protected:
    URL listFile = temp / "data" / "IgnoreList.json";
    std::shared_ptr<IgnoreList> ignoreList;
    bool withIgnoreList = true;

    // The menu-bar model's recorders.
    std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
    std::shared_ptr<FakeLoginItem> loginItem = std::make_shared<FakeLoginItem>();
    SamplingSource source;
    std::shared_ptr<MenuBarModel> model;

    // What the services were asked and answer.
    std::vector<URL> chosenItems;
    std::vector<URL> chosenFolders; // what the folder chooser answers
    std::optional<URL> importFrom;
    std::optional<URL> exportTo;
    std::vector<QString> exportNames;
    bool hasNotificationSettings = true;
    std::vector<DesktopPlace> opened;
    bool trusted = false;
    QUndoStack undo;
    // The ignore list's import runs on a thread of its own, reporting through the main executor.
    std::shared_ptr<BackgroundWork> work = std::make_shared<BackgroundWork>(main);
    struct Timer {
        double seconds;
        QPointer<QObject> context;
        std::function<void()> job;
    };
    std::vector<Timer> timers;

    void SetUp() override {
        if (withIgnoreList) ignoreList = std::make_shared<IgnoreList>(listFile);
        AppState::Dependencies made = dependencies();
        made.ignoreList = ignoreList;
        state = AppState::make(std::move(made));
        std::vector<AppState::Tool> tools;
        for (const auto& row : ToolRegistry::tools())
            tools.push_back({std::string(row.key), std::string(row.title), "note", "symbol",
                             makeSession(std::make_shared<FakeScanner>(std::string(row.key)))});
        state->installTools(std::move(tools));
        stateObject = std::make_unique<AppStateObject>(state);

        MenuBarModel::Dependencies bar;
        bar.defaults = defaults;
        bar.main = main;
        bar.home = home;
        bar.notifier = notifier;
        bar.wifi = std::make_shared<FakeWifi>();
        bar.ejector = std::make_shared<RecordingEjector>();
        bar.loginItem = loginItem;
        bar.sampling = source.sampling();
        bar.trashFolder = temp.folder("home/.local/share/Trash/files");
        model = MenuBarModel::make(std::move(bar));
    }

    SettingsServices services() {
        SettingsServices made;
        made.chooseItems = [this](QWidget*) { return chosenItems; };
        made.chooseFolders = [this](QWidget*) { return chosenFolders; };
        made.chooseImport = [this](QWidget*) { return importFrom; };
        made.chooseExport = [this](QWidget*, const QString& name) {
            exportNames.push_back(name);
            return exportTo;
        };
        made.places.placeOf = [this](SystemPane pane) -> std::optional<DesktopPlace> {
            if (pane != SystemPane::notifications || !hasNotificationSettings) return std::nullopt;
            return DesktopPlace{DesktopPlace::Kind::program, "/usr/bin/gnome-control-center"};
        };
        made.places.open = [this](const DesktopPlace& place) { opened.push_back(place); };
        made.menuBar = model;
        made.accessibilityTrusted = [this] { return trusted; };
        made.undo = &undo;
        made.work = work;
        made.after = [this](double seconds, QObject* context, std::function<void()> job) {
            timers.push_back({seconds, context, std::move(job)});
        };
        return made;
    }

    // A settings view on pane `id`, shown.
    std::unique_ptr<SettingsView> open(std::optional<int> id = std::nullopt) {
        if (id) defaults->set(SettingsView::tabKey, int64_t{*id});
        auto view = std::make_unique<SettingsView>(*stateObject, services());
        view->show();
        settle();
        return view;
    }

    // Runs every timer whose context is still there, in the order they were set.
    void fireTimers() {
        auto due = std::exchange(timers, {});
        for (auto& timer : due)
            if (timer.context) timer.job();
        settle();
    }

    template <class T = QWidget>
    static T* find(QWidget& root, const QString& name) {
        auto* found = root.findChild<T*>(name);
        EXPECT_TRUE(found) << name.toStdString();
        return found;
    }
    static std::vector<std::string> rows(QComboBox* box) {
        std::vector<std::string> texts;
        for (int i = 0; i < box->count(); ++i) texts.push_back(box->itemText(i).toStdString());
        return texts;
    }
    // Chooses the row with `text` as a user does.
    static void pick(QComboBox* box, const QString& text) {
        const int index = box->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        box->setCurrentIndex(index);
        Q_EMIT box->activated(index);
        settle();
    }
    static bool shown(QWidget* widget) { return widget && widget->isVisible(); }
};

} // namespace orvo::test
