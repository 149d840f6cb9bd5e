#pragma once
// The photos library page: finds sets of near-identical photos inside the
// user's photos library and asks the library to delete the ones the user
// ticks (it keeps them in its Recently Deleted album; there is no put-back of
// our own). It has no session and stays out of the one-activity gate: it talks
// to the application's photos library directly, and its whole state lives in
// the page, starting empty each time the page is made.
//
// Every call into the library blocks, so each runs on a worker (BackgroundWork)
// and reports back through the main executor; a report that arrives for a
// scan the user has since stopped or replaced is dropped.

#include "OrvoCleanApp/Services/BackgroundWork.hpp"
#include "OrvoCleanApp/Services/DesktopServices.hpp"
#include "OrvoCleanApp/Shell/ScreenFactory.hpp"
#include "OrvoCore/Removal/ActionLog.hpp"
#include "OrvoScanners/Photos/PhotosLibraryScan.hpp"
#include "Platform/MainExecutor.hpp"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QMessageBox;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace orvo {

class BigNumber;

struct PhotosLibraryServices {
    // Where the workers' reports run: the application's main thread.
    std::shared_ptr<MainExecutor> main;
    // Owner of the workers, which outlives the page: a deletion, whose action-log
    // entries must be written, runs to its end whatever becomes of the page that
    // started it. Made by registerPhotosLibraryScreen when absent.
    std::shared_ptr<BackgroundWork> work;
    // The desktop's counterpart of the library's access settings; the button
    // that opens it is left out where there is none.
    DesktopPlaces places;
    // Opens the application that holds the library; absent where there is none
    // (the button is left out).
    std::function<void()> openPhotos;
    // Opens the action-log window.
    std::function<void()> openLog;
    // How photos are compared; the platform's printer when absent.
    std::shared_ptr<const platform::FeaturePrinter> printer;
    // Whether the system has a photos library service at all. Where it has
    // none, the page says so and leads to the similar photos tool, which works
    // on folders; it asks nothing of the library and offers nothing to scan.
    bool libraryService = true;

    // This desktop: no photos library service, no photos application, the live
    // desktop places.
    static PhotosLibraryServices live(std::shared_ptr<MainExecutor> main, std::function<void()> openLog);
};

class PhotosLibraryView : public QWidget {
    Q_OBJECT

public:
    enum class Phase { idle, scanning, results, deleting, done };

    PhotosLibraryView(const ScreenContext& context, PhotosLibraryServices services, QWidget* parent = nullptr);
    ~PhotosLibraryView() override;

    // The page's state, for those who look at it.
    Phase phase() const { return phase_; }
    const std::optional<PhotosAccess>& access() const { return access_; }
    const std::vector<std::string>& albums() const { return albums_; }
    const std::optional<std::string>& album() const { return album_; }
    int64_t examined() const { return examined_; }
    const std::optional<PhotosScanResult>& result() const { return result_; }
    const std::set<std::string>& selected() const { return selected_; }
    const std::vector<LogEntry>& outcome() const { return outcome_; }
    const std::optional<std::string>& error() const { return error_; }

    // The members of every set, sets in result order and members in set order.
    std::vector<PhotoSetMember> members() const;
    // The members whose photo is ticked, in the same order.
    std::vector<PhotoSetMember> ticked() const;

    // Starts a scan of the chosen album (or the whole library).
    void scan();
    // Stops the running scan: the page is back at its form at once, without a
    // result or a message.
    void stop();
    // Deletes the ticked photos (after the confirmation).
    void deleteTicked();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Hands a report to the main thread, where it runs unless the page has gone.
    using Post = std::function<void(std::function<void()>)>;
    // Runs `work` on a worker of the services' BackgroundWork; what it posts runs
    // on the main thread.
    std::stop_source inBackground(std::function<void(const Post&)> work,
                                  BackgroundWork::AtEnd atEnd = BackgroundWork::AtEnd::stop);
    void askAccessOnce();
    void requestAccess();
    void setPhase(Phase phase);
    void redraw();
    void showError();

    QWidget* scopeForm();
    QWidget* noLibraryService();
    QWidget* scanningView();
    QWidget* deletingView();
    // The results and done phases (PhotosLibraryResults.cpp).
    QWidget* resultsView();
    QWidget* doneView();
    void addCards(int count);
    void addCardsWhenNearEnd();
    QWidget* setCard(const PhotoSet& set, int index, QWidget* parent);
    void tick(const std::string& id, bool on);
    void showSelection();
    void confirmDelete();
    void backToForm();

    const ScreenContext context_;
    PhotosLibraryServices services_;
    // What the reports hold weakly: gone with the page.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);

    std::optional<PhotosAccess> access_;
    std::vector<std::string> albums_;
    std::optional<std::string> album_;
    Phase phase_ = Phase::idle;
    int64_t examined_ = 0;
    std::optional<PhotosScanResult> result_;
    std::set<std::string> selected_;
    QMessageBox* confirming_ = nullptr;
    std::vector<LogEntry> outcome_;
    std::optional<std::string> error_;
    // The running scan: asked to stop by Stop and when the page goes; its
    // number tells its reports from those of an earlier scan.
    std::optional<std::stop_source> task_;
    uint64_t scanNumber_ = 0;
    bool accessAsked_ = false;

    QVBoxLayout* frame_ = nullptr;
    QWidget* errorRow_ = nullptr;
    QLabel* errorText_ = nullptr;
    QWidget* content_ = nullptr;
    BigNumber* examinedFigure_ = nullptr;
    // Results: the cards built so far, the ticks of their rows by photo id.
    QScrollArea* cardsScroll_ = nullptr;
    QVBoxLayout* cardsColumn_ = nullptr;
    int cardsBuilt_ = 0;
    bool cardsQueued_ = false;
    std::map<std::string, QCheckBox*> tickBoxes_;
    QLabel* selectedText_ = nullptr;
    QPushButton* deleteButton_ = nullptr;
    QPushButton* selectNone_ = nullptr;
};

// Registers the page under the "photosLibrary" screen id.
void registerPhotosLibraryScreen(ScreenFactory& screens, PhotosLibraryServices services);

} // namespace orvo
