// The photos library page over an in-memory library: access, the album
// picker, scanning and stopping, the results with their ticks, the deletion
// with its question and its report, and a large library that scans without
// holding up the window.

#include "OrvoCleanAppTests/Support/AnsweringQuestions.hpp"
#include "OrvoCleanApp/App/PhotoKitLibrary.hpp"
#include "OrvoCleanApp/PhotosLibrary/PhotosLibraryView.hpp"
#include "OrvoCleanApp/Shell/Placeholder.hpp"
#include "OrvoCleanApp/Shell/QtMainExecutor.hpp"
#include "OrvoCleanApp/Style/Glass.hpp"
#include "OrvoCleanApp/Style/Components.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/MenuBar.hpp"
#include "OrvoCore/Text/Fixed/PhotosLibrary.hpp"
#include "OrvoCore/Text/S.hpp"
#include "OrvoCoreTests/Text/ForeignNames.hpp"
#include "Platform/DateText.hpp"
#include "Platform/Errors.hpp"
#include "Support/LinePrinter.hpp"
#include "Support/PinnedLocale.hpp"
#include "OrvoCleanAppTests/Support/WidgetFixture.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace orvo;
using namespace orvo::test;
using platform::Bitmap;
using platform::FeaturePrint;
using Phase = PhotosLibraryView::Phase;

namespace {

// Widget texts are QStrings, so each expected wording is converted here before it is compared with
// a label or button.
QString shown(std::string_view text) { return QString::fromStdString(S::shown(text)); }

// The in-memory library, with hooks where a test makes it wait, fail or refuse,
// and a record of what it was asked.
class TestLibrary final : public FakePhotosLibrary {
public:
    using FakePhotosLibrary::FakePhotosLibrary;

    // Runs inside assets() after the album is recorded and outside the lock. Tests use it to park
    // the worker on a Gate, or to throw so that the scan fails.
    std::function<void()> beforeAssets; // runs on the scan's worker
    bool albumsFail = false;
    // When set, delete_ throws a UserError with this text before the fake deletes anything, so
    // deleted() stays empty.
    std::optional<std::string> refusal; // delete_ throws this

    // Counts each access request under the lock. Tests read the count to show that showing the
    // page again, or coming back after a deletion, asks no second time.
    PhotosAccess requestAccess() override {
        std::lock_guard guard(mutex_);
        ++accessAsks_;
        return FakePhotosLibrary::requestAccess();
    }
    // The failure is thrown before the fake lists anything, so the page gets no album names at
    // all.
    std::vector<std::string> albums() override {
        if (albumsFail) throw UserError("The albums could not be read.");
        return FakePhotosLibrary::albums();
    }
    std::vector<LibraryAsset> assets(const std::optional<std::string>& album) override {
        {
            // The album is recorded before the hook runs, so a scan that is stopped or fails is
            // still on record. The lock covers only the push, so a parked hook never holds the
            // mutex that accessAsks() and albumsAsked() need from the main thread.
            std::lock_guard guard(mutex_);
            albumsAsked_.push_back(album);
        }
        if (beforeAssets) beforeAssets();
        return FakePhotosLibrary::assets(album);
    }
    void delete_(const std::vector<std::string>& ids) override {
        // The refusal is checked before any id is passed on, so a refused deletion removes
        // nothing.
        if (refusal) throw UserError(*refusal);
        FakePhotosLibrary::delete_(ids);
    }
    int accessAsks() const {
        std::lock_guard guard(mutex_);
        return accessAsks_;
    }
    std::vector<std::optional<std::string>> albumsAsked() const {
        std::lock_guard guard(mutex_);
        return albumsAsked_;
    }

private:
    // Mutable so the const readers can lock it. It guards the two records, which scan workers
    // write and the test thread reads.
    mutable std::mutex mutex_;
    int accessAsks_ = 0;
    std::vector<std::optional<std::string>> albumsAsked_;
};

// Photos with images the printer places, and what the library is made of.
struct Photos {
    // Assets in the order they were added. Result order and the order of deletion follow the
    // library's answer, not this vector directly.
    std::vector<LibraryAsset> assets;
    // Keyed by asset id. An asset without an entry here is one the tests count as only in the
    // cloud.
    std::map<std::string, LibraryImage> images;
    // Shared with every library made from these photos, so positions set by add() reach the scan
    // through the services' printer.
    std::shared_ptr<test::LinePrinter> printer = std::make_shared<test::LinePrinter>();

    // A photo at `at` on the line; none: only in the cloud. `sharp` gives it
    // detail, otherwise it is flat grey (and so as blurry as can be).
    LibraryAsset& add(const std::string& id, std::optional<float> at, bool sharp = true, int64_t width = 4000,
                      int64_t height = 3000, std::optional<Date> date = std::nullopt) {
        // Every asset has the same 2,000,000 bytes. Only id, name, size and date vary.
        assets.push_back(LibraryAsset{.id = id, .name = id + ".HEIC", .date = date, .width = width, .height = height,
                                      .bytes = 2'000'000});
        // With no position, no image is stored, so the asset is listed but has no pixels to check.
        if (at) {
            auto image = std::make_shared<Bitmap>();
            // An 8×8 RGBA bitmap is 256 bytes. Filling it with 255 leaves alpha opaque, because
            // the loop below writes only the three colour channels.
            image->width = image->height = 8;
            image->rgba.resize(8 * 8 * 4, 255);
            for (int64_t y = 0; y < 8; ++y)
                for (int64_t x = 0; x < 8; ++x) {
                    // A checkerboard of black and white pixels, since (x+y)%2 alternates: (0,0)
                    // gives 0 and (1,0) gives 255. The flat variant is mid-grey 128 everywhere,
                    // with no edges at all.
                    const uint8_t value = sharp ? ((x + y) % 2 ? 255 : 0) : 128;
                    // The byte offset is (y*8+x)*4+c. For example, x=1, y=2, c=0 gives 17*4 = 68.
                    for (int c = 0; c < 3; ++c) image->rgba[std::size_t((y * 8 + x) * 4 + c)] = value;
                }
            // The printer is keyed by the bitmap's address, taken before the pointer is moved. The
            // move keeps the same object, so the key still matches the image stored in images.
            printer->at[image.get()] = *at;
            images[id] = std::move(image);
        }
        // The reference lets a caller set isVideo or isScreenshot. It must be used before the next
        // add(), because push_back may reallocate the vector.
        return assets.back();
    }
    std::shared_ptr<TestLibrary> library(PhotosAccess access) const {
        // Each call makes a new library, so hooks, refusals and records set on an earlier one do
        // not carry over.
        return std::make_shared<TestLibrary>(assets, images, access);
    }
};

// The parse result is dereferenced unchecked, so callers pass only valid ISO 8601 text.
Date day(const char* iso) { return *Date::fromISO8601(iso); }

// Two sets and a loner. Beach: the sharp one is kept, the flat one is blurry.
// Panorama: the flat one is so much larger that it is kept, and is blurry all the same.
Photos usualPhotos() {
    Photos photos;
    // Beach photos are 0.1 apart on the printer's line and five seconds apart in time. The results
    // test finds them as one set.
    photos.add("beach-1", 0.0f, true, 4000, 3000, day("2024-05-01T12:00:00Z"));
    photos.add("beach-2", 0.1f, false, 4000, 3000, day("2024-05-01T12:00:05Z"));
    // At 20000×20000 against 128×128, size outweighs sharpness: the results give this flat photo
    // both the keep and the blurry badge.
    photos.add("pano-big", 5.0f, false, 20000, 20000, day("2023-02-03T12:00:00Z"));
    // No date, so its row shows no date label, and at 128×128 it is not left out as small.
    photos.add("pano-small", 5.1f, true, 128, 128);
    photos.add("lone", 10.0f);
    // Without an image, this asset is reported as one photo only in the cloud, not checked.
    photos.add("cloud-only", std::nullopt);
    photos.add("clip", 20.0f).isVideo = true;
    photos.add("screen", 30.0f).isScreenshot = true;
    return photos;
}

class PhotosLibraryViewTest : public WidgetFixture {
protected:
    std::shared_ptr<TestLibrary> library;
    // Runs its results back through the fixture's manual executor. The large-library test supplies
    // its own executor for the page instead.
    std::shared_ptr<BackgroundWork> work = std::make_shared<BackgroundWork>(main);
    std::unique_ptr<PhotosLibraryView> view;
    std::vector<DesktopPlace> opened;
    int logOpened = 0;
    int photosOpened = 0;
    std::optional<DesktopPlace> settingsPlace;
    std::function<void()> openPhotos;
    std::shared_ptr<const platform::FeaturePrinter> printer;

    ~PhotosLibraryViewTest() override {
        // The page is released before the workers are joined. A test may also have reset it
        // already, which makes this a no-op.
        view.reset();
        work.reset(); // joins the workers before the library goes
    }

    void useLibrary(std::shared_ptr<TestLibrary> made, std::shared_ptr<const platform::FeaturePrinter> by) {
        // Drops any page built on the old state. The caller must then show a new one with show()
        // or open().
        view.reset();
        library = std::move(made);
        printer = std::move(by);
        auto deps = dependencies();
        deps.photosLibrary = library;
        // A new AppState carries the test library, so every page shown afterwards reads from it.
        state = AppState::make(deps);
        stateObject = std::make_unique<AppStateObject>(state);
    }
    void useLibrary(const Photos& photos, PhotosAccess access = PhotosAccess::allowed) {
        useLibrary(photos.library(access), photos.printer);
    }

    PhotosLibraryServices services(std::shared_ptr<MainExecutor> executor = nullptr) {
        PhotosLibraryServices made;
        // Defaults to the fixture's executor. Then nothing posted to the main thread runs until a
        // test calls runUntil or drain.
        made.main = executor ? executor : main;
        made.work = work;
        // Only the photos pane gets an answer, and it is settingsPlace. The denied-access test
        // sets that to nullopt to show the page without a settings button.
        made.places.placeOf = [this](SystemPane pane) -> std::optional<DesktopPlace> {
            return pane == SystemPane::photos ? settingsPlace : std::nullopt;
        };
        // Places are recorded, not opened, so a test can check the target.
        made.places.open = [this](const DesktopPlace& place) { opened.push_back(place); };
        made.openLog = [this] { ++logOpened; };
        // Copied now, so a test must set openPhotos before show() or open() for the page to see
        // it.
        made.openPhotos = openPhotos;
        made.printer = printer;
        return made;
    }

    // Shows the page; the library's answer to the access request is not in yet.
    void show(std::shared_ptr<MainExecutor> executor = nullptr) {
        view = std::make_unique<PhotosLibraryView>(context(), services(std::move(executor)));
        view->resize(900, 680);
        view->show();
        // Activation lets the Return and Escape key clicks in the tests reach the page.
        QApplication::setActiveWindow(view.get());
        settle();
    }
    // Shows the page and lets the access step end.
    void open() {
        show();
        // Waits both for an answer and for the access worker to finish. The drain then runs
        // whatever that worker posted back, such as the album list.
        ASSERT_TRUE(main->runUntil([&] { return view->access().has_value() && work->running() == 0; }));
        main->drain();
        settle();
    }
    template <class T = QWidget>
    T* find(const char* name) {
        // Settling first lets widgets built by queued work exist. A null result means no child of
        // that object name, which tests use to prove a control is absent.
        settle();
        return view->findChild<T*>(QString::fromLatin1(name));
    }
    template <class T = QWidget>
    T* find(const std::string& name) {
        return find<T>(name.c_str());
    }
    bool visible(const char* name) {
        QWidget* widget = find(name);
        // False both when the widget is missing and when it is hidden.
        return widget && widget->isVisible();
    }
    void click(const char* name) {
        auto* button = find<QPushButton>(name);
        ASSERT_NE(button, nullptr) << name;
        // Asserting enabled keeps a test from going on after a click that Qt would ignore on a
        // disabled button.
        ASSERT_TRUE(button->isEnabled()) << name;
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }
    void runUntilPhase(Phase phase) {
        // On timeout, the failure message prints the phase the page was stuck in, as a number.
        ASSERT_TRUE(main->runUntil([&] { return view->phase() == phase; })) << "phase " << int(view->phase());
        settle();
    }
    void scanToResults() {
        click("photosScan");
        runUntilPhase(Phase::results);
    }
    QMessageBox* question() { return find<QMessageBox>("photosDeleteConfirm"); }
    // The texts of a member row's badges, left to right.
    std::vector<std::string> badgesOf(const std::string& id) {
        std::vector<std::string> texts;
        QWidget* row = find("photosMember." + id);
        // An empty list means either a row without badges or no row at all.
        if (!row) return texts;
        for (auto* badge : row->findChildren<QLabel*>("photosBadge")) texts.push_back(badge->text().toStdString());
        return texts;
    }
    void tick(const std::string& id, bool on) {
        auto* box = find<QCheckBox>("photosTick." + id);
        ASSERT_NE(box, nullptr) << id;
        // Clicks only when the state differs, so asking for the current state does nothing. The
        // point 8 px in at mid-height lands on the tick box itself.
        if (box->isChecked() != on) QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        settle();
    }
    // The footer label must exist. This dereferences it unchecked.
    QString footer() { return find<QLabel>("photosSelected")->text(); }
};

// ---- Access and the form

TEST_F(PhotosLibraryViewTest, BeforeTheAnswerAllowIsOfferedAndScanIsDisabled) {
    Photos photos = usualPhotos();
    useLibrary(photos);
    // Set before show(), so the first answer already carries this album.
    library->setAlbumList({"Holidays"});
    show();
    // Titled as every tool's page is, above its note.
    ASSERT_TRUE(find<QLabel>("pageTitle"));
    EXPECT_EQ(find<QLabel>("pageTitle")->text(), shown(S::photosTool));
    EXPECT_TRUE(find<QLabel>("pageTitle")->isVisible());
    EXPECT_LT(find<QLabel>("pageTitle")->geometry().bottom(), find<QLabel>("photosNote")->geometry().top());
    // Until the library answers, access is empty, Allow is offered, and Scan stays disabled.
    EXPECT_FALSE(view->access().has_value());
    EXPECT_TRUE(visible("photosAllow"));
    EXPECT_FALSE(find<QPushButton>("photosScan")->isEnabled());
    saveScreen(*view, "photos-library-asking");

    // The answer arrives: the form says so, offers the albums and may scan.
    ASSERT_TRUE(main->runUntil([&] { return view->albums().size() == 1; }));
    settle();
    EXPECT_EQ(view->access(), PhotosAccess::allowed);
    EXPECT_FALSE(visible("photosAllow"));
    EXPECT_EQ(find<QLabel>("photosAccessOK")->text(), shown(S::photosAccessOK));
    EXPECT_TRUE(find<QPushButton>("photosScan")->isEnabled());
    auto* picker = find<QComboBox>("photosAlbum");
    // The first entry is the whole library, followed by each album in the library's order.
    ASSERT_EQ(picker->count(), 2);
    EXPECT_EQ(picker->itemText(0), shown(S::photosAll));
    EXPECT_EQ(picker->itemText(1), "Holidays");
    saveScreen(*view, "photos-library-idle");

    // Shown again, the page asks no more.
    view->hide();
    view->show();
    settle();
    main->drain();
    EXPECT_EQ(library->accessAsks(), 1);
}

TEST_F(PhotosLibraryViewTest, RefusedAccessShowsTheRefusalAndASettingsButtonOnlyWhereThereIsAPlace) {
    // Each round makes a new library and page, so the button check starts clean.
    for (bool place : {false, true}) {
        SCOPED_TRACE(place);
        useLibrary(usualPhotos(), PhotosAccess::denied);
        settingsPlace = place ? std::optional(DesktopPlace{DesktopPlace::Kind::program, "/usr/bin/settings"}) : std::nullopt;
        open();
        EXPECT_EQ(view->access(), PhotosAccess::denied);
        EXPECT_EQ(find<QLabel>("photosDenied")->text(), shown(S::photosDenied));
        EXPECT_FALSE(find<QPushButton>("photosScan")->isEnabled());
        EXPECT_FALSE(visible("photosAllow"));
        EXPECT_TRUE(view->albums().empty());
        auto* settings = find<QPushButton>("photosOpenSettings");
        // The settings button exists only when placeOf gave a place for the photos pane.
        ASSERT_EQ(settings != nullptr, place);
        if (settings) {
            click("photosOpenSettings");
            ASSERT_EQ(opened.size(), 1u);
            EXPECT_EQ(opened[0].target, "/usr/bin/settings");
        }
        // Return does nothing while Scan is disabled.
        QTest::keyClick(view.get(), Qt::Key_Return);
        settle();
        EXPECT_EQ(view->phase(), Phase::idle);
        EXPECT_TRUE(library->albumsAsked().empty());
    }
}

// This system has no photos library service: the page says so in one note,
// leads to the similar photos tool, and has no control that could do nothing.
TEST_F(PhotosLibraryViewTest, WithoutALibraryServiceThePageSaysSoAndLeadsToSimilarPhotos) {
    // With this library type the page is expected to ask nothing: access stays empty and no worker
    // runs.
    auto shipped = std::make_shared<PhotoKitLibrary>();
    auto deps = dependencies();
    deps.photosLibrary = shipped;
    state = AppState::make(deps);
    stateObject = std::make_unique<AppStateObject>(state);
    // Live services with a do-nothing Photos opener. Its work is swapped for the fixture's so
    // running() can be checked.
    PhotosLibraryServices live = PhotosLibraryServices::live(main, [] {});
    live.work = work;
    view = std::make_unique<PhotosLibraryView>(context(), live);
    view->resize(900, 680);
    view->show();
    settle();
    main->drain();
    settle();
    EXPECT_EQ(view->access(), std::nullopt) << "there is no library to ask";
    EXPECT_EQ(work->running(), 0);
    const std::string note = find<QLabel>("photosNote")->text().toStdString();
    EXPECT_TRUE(note.starts_with("Not available on this system: there is no photos library service here")) << note;
    EXPECT_NE(note.find("Similar photos"), std::string::npos);
    // Each of these controls must be absent, not merely hidden.
    for (const char* control : {"photosScan", "photosAlbum", "photosAllow", "photosOpenSettings", "photosDenied",
                                "photosScopeNote", "photosScanShortcut"})
        EXPECT_EQ(view->findChild<QObject*>(control), nullptr) << control;
    // Return does nothing: there is nothing to scan.
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(view->phase(), Phase::idle);
    // Gathers every visible label and button text, and checks that none of them names foreign
    // software.
    std::vector<std::string> words;
    for (auto* label : view->findChildren<QLabel*>())
        if (label->isVisible()) words.push_back(label->text().toStdString());
    for (auto* button : view->findChildren<QAbstractButton*>())
        if (button->isVisible()) words.push_back(button->text().toStdString());
    for (const auto& text : words) EXPECT_TRUE(foreignNamesIn(text).empty()) << text;
    saveScreen(*view, "photos-library-not-available");

    auto* similar = find<QPushButton>("photosOpenSimilar");
    ASSERT_TRUE(similar);
    EXPECT_EQ(similar->text().toStdString(), "Open Similar Photos");
    similar->click();
    // The page's button switches the app's selected screen to the similar photos tool.
    EXPECT_EQ(state->selectedScreen(), "similar");
}

TEST_F(PhotosLibraryViewTest, AllowAsksTheLibraryAndLoadsNoAlbums) {
    // Access starts as not asked, so open() ends with that answer, Allow offered and Scan
    // disabled.
    useLibrary(usualPhotos(), PhotosAccess::notAsked);
    library->setAlbumList({"Holidays"});
    open();
    EXPECT_EQ(view->access(), PhotosAccess::notAsked);
    EXPECT_TRUE(visible("photosAllow"));
    EXPECT_FALSE(find<QPushButton>("photosScan")->isEnabled());

    // The library is changed before the click, so the request Allow sends comes back allowed.
    library->setAccess(PhotosAccess::allowed);
    click("photosAllow");
    ASSERT_TRUE(main->runUntil([&] { return view->access() == PhotosAccess::allowed; }));
    settle();
    EXPECT_TRUE(find<QPushButton>("photosScan")->isEnabled());
    // After Allow, no album list is loaded. The picker holds only the whole-library entry.
    EXPECT_TRUE(view->albums().empty());
    EXPECT_EQ(find<QComboBox>("photosAlbum")->count(), 1);
}

TEST_F(PhotosLibraryViewTest, TheChosenAlbumIsWhatIsScannedAndUnreadableAlbumsLeaveTheWholeLibrary) {
    useLibrary(usualPhotos());
    library->setAlbumList({"Holidays", "Pets"});
    open();
    auto* picker = find<QComboBox>("photosAlbum");
    // Index 2 is "Pets": entry 0 is the whole library, 1 is Holidays.
    picker->setCurrentIndex(2);
    scanToResults();
    click("photosRescan");
    // Rescan returns to the form and keeps the album chosen for the last scan.
    EXPECT_EQ(find<QComboBox>("photosAlbum")->currentIndex(), 2) << "the choice survives";
    find<QComboBox>("photosAlbum")->setCurrentIndex(0);
    // Return starts the scan as the Scan button does.
    QTest::keyClick(view.get(), Qt::Key_Return);
    runUntilPhase(Phase::results);
    // One record per scan, in order: "Pets" first, then nullopt for the whole library.
    EXPECT_EQ(library->albumsAsked(), (std::vector<std::optional<std::string>>{"Pets", std::nullopt}));

    // Albums that cannot be read: only the whole library, and no message.
    view.reset();
    library->albumsFail = true;
    open();
    EXPECT_EQ(view->access(), PhotosAccess::allowed);
    // Unreadable albums leave just the whole-library entry, and no error is shown.
    EXPECT_EQ(find<QComboBox>("photosAlbum")->count(), 1);
    EXPECT_FALSE(visible("photosError"));
}

// ---- Scanning

TEST_F(PhotosLibraryViewTest, TheFigureCountsFromZeroEachScanAndAScanEndsWithNothingTicked) {
    Photos photos = usualPhotos();
    useLibrary(photos);
    Gate gate;
    // Parks the scan's worker inside assets(), so the scanning screen can be checked before
    // anything is examined.
    library->beforeAssets = [&gate] { gate.park(); };
    open();
    click("photosScan");
    EXPECT_EQ(view->phase(), Phase::scanning);
    EXPECT_NE(find("photosRing"), nullptr);
    auto* figure = find<BigNumber>("photosExamined");
    ASSERT_NE(figure, nullptr);
    EXPECT_EQ(figure->valueLabel()->text(), "0");
    EXPECT_EQ(figure->captionLabel()->text(), shown(S::examinedCaption));
    saveScreen(*view, "photos-library-scanning");
    gate.release();
    runUntilPhase(Phase::results);
    // Six photos examined, and the figure matches it as soon as the results phase is reached.
    EXPECT_EQ(view->examined(), 6) << "the last report is in before the result";
    EXPECT_TRUE(view->selected().empty());
    EXPECT_EQ(footer(), shown(S::photosSelected(0)));
    EXPECT_EQ(footer().toStdString(), "Nothing selected");
    EXPECT_FALSE(find<QPushButton>("photosDelete")->isEnabled());

    // Rescan clears the result and returns to the form.
    click("photosRescan");
    EXPECT_EQ(view->phase(), Phase::idle);
    EXPECT_FALSE(view->result().has_value());
    // Without the hook, the second scan runs straight through. Right after the click the figure
    // reads 0 again rather than the last scan's 6.
    library->beforeAssets = nullptr;
    click("photosScan");
    EXPECT_EQ(find<BigNumber>("photosExamined")->valueLabel()->text(), "0");
    EXPECT_EQ(view->examined(), 0);
    runUntilPhase(Phase::results);
}

TEST_F(PhotosLibraryViewTest, StopAndEscapeReturnToTheFormAtOnceWithoutResultOrMessage) {
    for (bool escape : {false, true}) {
        SCOPED_TRACE(escape);
        useLibrary(usualPhotos());
        Gate gate;
        library->beforeAssets = [&gate] { gate.park(); };
        open();
        click("photosScan");
        {
            // Blocks this thread on the gate's condition variable, for up to 10 seconds, until the
            // worker has parked. Stop or Escape then lands in mid-scan.
            std::unique_lock lock(gate.mutex);
            ASSERT_TRUE(gate.changed.wait_for(lock, std::chrono::seconds(10), [&] { return gate.parked; }));
        }
        if (escape)
            QTest::keyClick(view.get(), Qt::Key_Escape);
        else
            click("photosStop");
        settle();
        // The page returns to the form at once, while the worker may still be running.
        EXPECT_EQ(view->phase(), Phase::idle) << "back before the scan has ended";
        // Waits for the workers to end, then drains what they posted. A stopped scan must leave no
        // result and no error.
        ASSERT_TRUE(main->runUntil([&] { return work->running() == 0; }));
        main->drain();
        settle();
        EXPECT_EQ(view->phase(), Phase::idle);
        EXPECT_FALSE(view->result().has_value());
        EXPECT_FALSE(view->error().has_value());
        EXPECT_FALSE(visible("photosError"));
        EXPECT_TRUE(visible("photosScan"));
        view.reset();
    }
}

TEST_F(PhotosLibraryViewTest, AScanThatFailsShowsItsMessageUntilTheNextScan) {
    useLibrary(usualPhotos());
    // The throw happens on the scan's worker, so the failure reaches the page as the scan's
    // outcome.
    library->beforeAssets = [] { throw UserError("The library is being repaired."); };
    open();
    click("photosScan");
    // The phase returns to idle first. The error is waited for separately before it is checked.
    runUntilPhase(Phase::idle);
    ASSERT_TRUE(main->runUntil([&] { return view->error().has_value(); }));
    settle();
    EXPECT_TRUE(visible("photosError"));
    EXPECT_EQ(find<QLabel>("photosErrorText")->text(), "The library is being repaired.");
    EXPECT_EQ(view->access(), PhotosAccess::allowed);
    saveScreen(*view, "photos-library-scan-failed");

    // Parking the next scan keeps it in the scanning phase while the message is checked.
    Gate gate;
    library->beforeAssets = [&gate] { gate.park(); };
    click("photosScan");
    // The message goes as the next scan starts, not when it ends.
    EXPECT_FALSE(visible("photosError")) << "gone as the next scan starts";
    gate.release();
    runUntilPhase(Phase::results);
    EXPECT_FALSE(visible("photosError"));
}

// ---- Results

TEST_F(PhotosLibraryViewTest, ResultsShowTheCountsTheSetsAndEachPhotosMarks) {
    useLibrary(usualPhotos());
    open();
    scanToResults();
    // The result is dereferenced directly, since the results phase implies there is one.
    const auto& result = *view->result();
    ASSERT_EQ(result.sets.size(), 2u);
    auto* count = find<BigNumber>("photosSetCount");
    EXPECT_EQ(count->valueLabel()->text(), "2");
    EXPECT_EQ(count->captionLabel()->text(), shown(S::photosSetsCaption));
    // Six examined, one only in the cloud, and two left out: the video and the screenshot.
    EXPECT_EQ(find<QLabel>("photosExaminedLine")->text().toStdString(), "6 photos examined");
    EXPECT_EQ(find<QLabel>("photosNotDownloaded")->text().toStdString(), "1 photo only in the cloud, not checked");
    EXPECT_EQ(find<QLabel>("photosSkipped")->text().toStdString(),
              "2 items left out (videos, screenshots, small images)");

    // Newest set first; its title counts its photos.
    EXPECT_EQ(find("photosSet.0")->findChild<QLabel*>("photosSetTitle")->text().toStdString(), "2 photos alike");
    EXPECT_NE(find("photosSet.0")->findChild<QWidget*>("photosMember.beach-1"), nullptr);
    // Beach-1 is sharp and kept. Beach-2 is flat, so blurry. Pano-big is kept for its size yet
    // blurry. Pano-small is sharp and not kept, so it has no badges.
    EXPECT_EQ(badgesOf("beach-1"), (std::vector<std::string>{"suggested to keep"}));
    EXPECT_EQ(badgesOf("beach-2"), (std::vector<std::string>{"blurry"}));
    EXPECT_EQ(badgesOf("pano-big"), (std::vector<std::string>{"suggested to keep", "blurry"}));
    EXPECT_TRUE(badgesOf("pano-small").empty());
    QWidget* big = find("photosMember.pano-big");
    EXPECT_EQ(big->findChild<QCheckBox*>()->text(), "pano-big.HEIC");
    // Width and height are joined by a multiplication sign, U+00D7.
    EXPECT_EQ(big->findChild<QLabel*>("photosPixels")->text(), QString::fromUtf8("20000 \u00D7 20000"));
    EXPECT_EQ(big->findChild<QLabel*>("photosDate")->text().toStdString(),
              platform::abbreviatedDate(day("2023-02-03T12:00:00Z")));
    EXPECT_EQ(find("photosMember.pano-small")->findChild<QLabel*>("photosDate"), nullptr) << "no date, none shown";
    saveScreen(*view, "photos-library-results");
}

TEST_F(PhotosLibraryViewTest, SelectionButtonsAndTheFooterCount) {
    useLibrary(usualPhotos());
    open();
    scanToResults();
    auto* none = find<QPushButton>("photosSelectNone");
    // Select none stays disabled until something is ticked.
    EXPECT_FALSE(none->isEnabled());

    tick("beach-1", true);
    EXPECT_EQ(footer().toStdString(), "1 photo selected");
    EXPECT_TRUE(find<QPushButton>("photosDelete")->isEnabled());
    EXPECT_TRUE(none->isEnabled());
    // Delete only asks. Cancel closes the question without deleting anything.
    click("photosDelete");
    ASSERT_NE(question(), nullptr);
    EXPECT_EQ(question()->text(), shown(S::photosConfirmTitle(1)));
    EXPECT_EQ(question()->text().toStdString(), "Delete 1 photo in Photos?");
    QTest::mouseClick(question()->findChild<QPushButton*>("photosConfirmCancel"), Qt::LeftButton);
    settle();

    // All but the suggested: the kept ones lose their ticks.
    click("photosSelectAllButSuggested");
    EXPECT_EQ(view->selected(), (std::set<std::string>{"beach-2", "pano-small"}));
    EXPECT_FALSE(find<QCheckBox>("photosTick.beach-1")->isChecked());
    EXPECT_TRUE(find<QCheckBox>("photosTick.beach-2")->isChecked());
    EXPECT_TRUE(find<QCheckBox>("photosTick.pano-small")->isChecked());
    EXPECT_EQ(footer().toStdString(), "2 photos selected");
    click("photosDelete");
    EXPECT_EQ(question()->text().toStdString(), "Delete 2 photos in Photos?");
    EXPECT_EQ(question()->informativeText(), shown(S::photosConfirmBody));
    saveScreen(*question(), "photos-library-confirm");
    QTest::mouseClick(question()->findChild<QPushButton*>("photosConfirmCancel"), Qt::LeftButton);
    settle();
    EXPECT_EQ(view->phase(), Phase::results);
    // Cancel leaves the page in results with the same two ticks.
    EXPECT_EQ(view->selected().size(), 2u) << "Cancel leaves the ticks";

    click("photosSelectNone");
    EXPECT_TRUE(view->selected().empty());
    EXPECT_FALSE(find<QCheckBox>("photosTick.beach-2")->isChecked());
    EXPECT_FALSE(none->isEnabled());
    EXPECT_FALSE(find<QPushButton>("photosDelete")->isEnabled());
    // After all the questions and cancels, the library was never asked to delete.
    EXPECT_TRUE(library->deleted().empty());
}

TEST_F(PhotosLibraryViewTest, AResultWithoutSetsSaysSoUnderItsCounts) {
    Photos photos;
    photos.add("one", 0.0f);
    // Three units apart, unlike the 0.1 of a set, so these two photos form no set.
    photos.add("two", 3.0f);
    // At 100×100 this photo is left out as small, while pano-small's 128×128 is not.
    photos.add("tiny", 6.0f, true, 100, 100);
    useLibrary(photos);
    open();
    scanToResults();
    EXPECT_TRUE(visible("photosNothingFound"));
    EXPECT_EQ(find<Placeholder>("photosNothingFound")->title(), shown(S::photosNothingFound));
    EXPECT_EQ(find<BigNumber>("photosSetCount")->valueLabel()->text(), "0");
    EXPECT_EQ(find<QLabel>("photosExaminedLine")->text().toStdString(), "2 photos examined");
    // With nothing only in the cloud, that line is absent, not just empty.
    EXPECT_EQ(find<QLabel>("photosNotDownloaded"), nullptr);
    EXPECT_EQ(find<QLabel>("photosSkipped")->text().toStdString(),
              "1 item left out (videos, screenshots, small images)");
    EXPECT_FALSE(find<QPushButton>("photosSelectAllButSuggested")->isEnabled());
    EXPECT_FALSE(find<QPushButton>("photosDelete")->isEnabled());
    // With no sets there is no scroll area of cards.
    EXPECT_EQ(find("photosSets"), nullptr);
    saveScreen(*view, "photos-library-nothing-found");
}

// ---- Deletion

TEST_F(PhotosLibraryViewTest, AConfirmedDeletionAsksTheLibraryOnceLogsEachPhotoAndReports) {
    useLibrary(usualPhotos());
    library->setAlbumList({"Holidays"});
    int opens = 0;
    // Set before open(), since services() copies openPhotos when the page is built.
    openPhotos = [&opens] { ++opens; };
    open();
    // Holidays is chosen, so the test can later check that the choice survives a finished
    // deletion.
    find<QComboBox>("photosAlbum")->setCurrentIndex(1);
    scanToResults();
    click("photosSelectAllButSuggested");
    click("photosDelete");
    QTest::mouseClick(question()->findChild<QPushButton*>("photosConfirmDelete"), Qt::LeftButton);
    settle();
    // The deletion may already be over by the time the question closes, so either phase is
    // accepted.
    EXPECT_TRUE(view->phase() == Phase::deleting || view->phase() == Phase::done);
    runUntilPhase(Phase::done);

    // Members in result order: the newer beach set first.
    EXPECT_EQ(library->deleted(), (std::vector<std::string>{"beach-2", "pano-small"}));
    // One log entry per photo. They all share the first entry's action id, so the deletion is
    // logged as one action.
    const auto entries = log->entries(Date::now());
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.module, std::string(S::photosTool));
        EXPECT_EQ(entry.outcome, Outcome::movedToRecentlyDeleted);
        EXPECT_EQ(entry.actionID, entries[0].actionID);
    }
    // The logged path is the file name followed by the asset id in parentheses.
    EXPECT_EQ(entries[0].originalPath, "beach-2.HEIC (beach-2)");

    auto* moved = find<BigNumber>("photosMovedCount");
    EXPECT_EQ(moved->valueLabel()->text(), "2");
    EXPECT_EQ(moved->captionLabel()->text(), shown(S::photosDoneCaption));
    EXPECT_EQ(find<QLabel>("photosRecentlyDeletedNote")->text(), shown(S::photosRecentlyDeletedNote));
    // With nothing refused, no failure panel is built.
    EXPECT_EQ(find("photosFailure"), nullptr);
    saveScreen(*view, "photos-library-done");
    click("photosViewLog");
    click("photosOpenPhotos");
    EXPECT_EQ(logOpened, 1);
    // The log and Photos buttons each call their hook once.
    EXPECT_EQ(opens, 1);

    // Done (Return) goes back to the form with the same access and album.
    QApplication::setActiveWindow(view.get());
    QTest::keyClick(view.get(), Qt::Key_Return);
    settle();
    EXPECT_EQ(view->phase(), Phase::idle);
    EXPECT_FALSE(view->result().has_value());
    EXPECT_TRUE(view->selected().empty());
    EXPECT_TRUE(view->outcome().empty());
    EXPECT_EQ(view->access(), PhotosAccess::allowed);
    EXPECT_EQ(view->albums(), std::vector<std::string>{"Holidays"});
    EXPECT_EQ(find<QComboBox>("photosAlbum")->currentIndex(), 1);
    // Going back to the form keeps the answer already given. Access is not requested again.
    EXPECT_EQ(library->accessAsks(), 1);
}

// However the deletion question is answered, the window it stood over has its
// keys back at once (Ctrl+Q among them).
TEST_F(PhotosLibraryViewTest, TheDeletionQuestionAnsweredLeavesTheWindowActiveForItsKeys) {
    useLibrary(usualPhotos());
    open();
    scanToResults();
    tick("beach-2", true);
    QuitKeys keys(*view);
    // Four ways to close the question. Only the last one deletes; Return picks Cancel.
    for (const Answer& answer : {clicking("photosConfirmCancel"), pressingEscape(), pressingReturn(),
                                 clicking("photosConfirmDelete")}) {
        SCOPED_TRACE(answer.how);
        // Each round re-activates the page before Delete opens the question again.
        QApplication::setActiveWindow(view.get());
        settle();
        EXPECT_TRUE(answerOnceActive(named("photosDeleteConfirm"), [&] { click("photosDelete"); }, answer));
        EXPECT_FALSE(question());
        // After each answer, the quit keys must reach the page's window.
        EXPECT_TRUE(keys.reachTheWindow());
    }
    // The last answer deleted, so the page runs on to done with just the ticked photo.
    runUntilPhase(Phase::done);
    EXPECT_EQ(library->deleted(), std::vector<std::string>{"beach-2"}) << "only Delete deleted; Return chose Cancel";
}

TEST_F(PhotosLibraryViewTest, ARefusedDeletionEndsWithNothingMovedAndTheRefusal) {
    useLibrary(usualPhotos());
    // Every delete_ call now throws this text before anything is removed.
    library->refusal = "The user declined to delete the photos.";
    open();
    scanToResults();
    tick("beach-2", true);
    click("photosDelete");
    QTest::mouseClick(question()->findChild<QPushButton*>("photosConfirmDelete"), Qt::LeftButton);
    runUntilPhase(Phase::done);
    EXPECT_EQ(find<BigNumber>("photosMovedCount")->valueLabel()->text(), "0");
    EXPECT_TRUE(visible("photosFailure"));
    EXPECT_EQ(find<QLabel>("photosFailureText")->text(), "The user declined to delete the photos.");
    // openPhotos is left empty in this test, and the page builds no button to open Photos.
    EXPECT_EQ(find("photosOpenPhotos"), nullptr) << "no photos application to open here";
    const auto entries = log->entries(Date::now());
    // One failed entry for the one ticked photo.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].outcome, Outcome::failed);
    EXPECT_TRUE(library->deleted().empty());
    saveScreen(*view, "photos-library-refused");
}

TEST_F(PhotosLibraryViewTest, ADeletionRunsToItsEndWhenThePageGoes) {
    useLibrary(usualPhotos());
    open();
    scanToResults();
    tick("beach-2", true);
    click("photosDelete");
    QTest::mouseClick(question()->findChild<QPushButton*>("photosConfirmDelete"), Qt::LeftButton);
    // The page is destroyed right after the confirmation. The deletion still finishes and logs.
    view.reset();
    ASSERT_TRUE(main->runUntil([&] { return work->running() == 0; }));
    main->drain();
    EXPECT_EQ(library->deleted(), std::vector<std::string>{"beach-2"});
    // The single entry shows the logging happened without the page.
    EXPECT_EQ(log->entries(Date::now()).size(), 1u);
}

// ---- A large library

// 5,000 photos, in 2,500 pairs: the window keeps answering while they are
// scanned, and the many sets are shown a few cards at a time.
TEST_F(PhotosLibraryViewTest, FiveThousandPhotosScanWithoutHoldingUpTheWindow) {
    Photos photos;
    auto blank = [&photos](float at) {
        // An empty bitmap gives the scan nothing to measure, so the 5,000 images go through
        // quickly. Only the printer's position matters.
        auto image = std::make_shared<Bitmap>(); // no pixels: nothing to measure, quick
        photos.printer->at[image.get()] = at;
        return image;
    };
    for (int k = 0; k < 5000; ++k) {
        const std::string id = "IMG_" + std::to_string(10000 + k);
        photos.assets.push_back(LibraryAsset{.id = id, .name = id + ".JPG", .width = 4032, .height = 3024});
        // Pairs sit 10 apart, and each pair's two photos 0.1 apart: k=0 gives 0.0, k=1 gives 0.1,
        // k=2 gives 10.0, k=3 gives 10.1.
        photos.images[id] = blank(float(k / 2) * 10.0f + float(k % 2) * 0.1f);
    }
    useLibrary(photos);
    // A Qt-driven executor runs posted work from the event loop itself, not through runUntil, so
    // the window turns as it does in the app.
    auto qtMain = std::make_shared<QtMainExecutor>();
    show(qtMain);
    QEventLoop loop;
    // Polls every millisecond inside a local event loop. It quits when the condition holds or
    // after 60 seconds, and returns the condition's final value.
    auto until = [&](std::function<bool()> done) {
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (done()) loop.quit();
        });
        poll.start(1);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        return done();
    };
    ASSERT_TRUE(until([&] { return view->access() == PhotosAccess::allowed; }));

    // How long the window waits between two turns meanwhile is measured by
    // PhotosLibraryScreenBenchmark.
    std::vector<int64_t> figures;
    click("photosScan");
    // Records each new examined count seen while scanning, so progress can be checked for order.
    ASSERT_TRUE(until([&] {
        if (view->phase() == Phase::scanning)
            if (figures.empty() || figures.back() != view->examined()) figures.push_back(view->examined());
        return view->phase() == Phase::results;
    }));
    // A few more turns, with the first cards built.
    for (int k = 0; k < 20; ++k) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    EXPECT_EQ(view->result()->examined, 5000);
    EXPECT_EQ(view->result()->sets.size(), 2500u);
    // The figure never went backwards during the scan.
    EXPECT_TRUE(std::is_sorted(figures.begin(), figures.end()));
    auto* scroll = find<QScrollArea>("photosSets");
    ASSERT_NE(scroll, nullptr);
    // Cards are counted as GlassPanels. Far fewer than the 2,500 sets are built up front.
    const auto built = scroll->findChildren<GlassPanel*>().size();
    EXPECT_GT(built, 0);
    EXPECT_LT(built, 200) << "cards are built as they come into view";
    // Scrolling to the bottom and turning the loop builds more cards.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    for (int k = 0; k < 10; ++k) QCoreApplication::processEvents();
    EXPECT_GT(scroll->findChildren<GlassPanel*>().size(), built) << "scrolling to the end builds more";
    saveScreen(*view, "photos-library-many-sets");
}

} // namespace
