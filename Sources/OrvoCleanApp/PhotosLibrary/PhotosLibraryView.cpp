/*
 * The photos library page, run as a phase machine (idle form, scanning, results, deleting, done)
 * in which every setPhase rebuilds the content below a fixed header and error row through redraw.
 * The library's access is asked once, on first show, and album titles are read only after a yes. A
 * scan runs PhotosSimilarity::scan on a worker through inBackground and passes its examined count
 * through a shared pair of atomics. It ends by posting a change that lands only while its scan
 * number is still the current one. Every post from a worker reaches the page only while alive_
 * still locks, so a post that arrives after the page is destroyed is dropped.
 */
#include "OrvoCleanApp/PhotosLibrary/PhotosLibraryView.hpp"
#include "OrvoCleanApp/State/SettingsTable.hpp"

#include "OrvoCleanApp/State/AppStateObject.hpp"
#include "OrvoCleanApp/State/ToolRegistry.hpp"
#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/Components.hpp"
#include "OrvoCleanApp/Style/Glass.hpp"
#include "OrvoCleanApp/Style/PickerKeys.hpp"
#include "OrvoCleanApp/Style/Symbols.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/MenuBar.hpp"
#include "OrvoCore/Text/Fixed/PhotosLibrary.hpp"
#include "OrvoCore/Text/Fixed/Scanning.hpp"
#include "Platform/Errors.hpp"
#include "Platform/TextServices.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <atomic>
#include <exception>

namespace orvo {

namespace {

// What a scan says when it fails with something that carries no description.
constexpr std::string_view unreadableLibrary = "The photos library could not be read.";

// The page's tool style, found through the photos screen's registry key; the header tile, the
// scanning ring and the page's wash all use it.
ToolStyle pageStyle() { return ToolRegistry::styleOf(ToolRegistry::key(ScreenId::photosLibrary)); }

// A bold headline title over a section, shown as plain text.
QLabel* sectionHeader(std::string_view text, QWidget* parent) {
    auto* title = new QLabel(qshown(text), parent);
    title->setTextFormat(Qt::PlainText);
    title->setFont(textFont(TextStyle::headline, QFont::Bold));
    return title;
}

// Returns the panel and hands its inner column back through rows, which the caller then fills;
// each call overwrites what rows held before.
GlassPanel* sectionPanel(const char* name, QVBoxLayout** rows, QWidget* parent) {
    auto* panel = new GlassPanel(12, parent);
    panel->setObjectName(QString::fromLatin1(name));
    *rows = new QVBoxLayout(panel);
    (*rows)->setContentsMargins(14, 12, 14, 12);
    (*rows)->setSpacing(8);
    return panel;
}

// A window-wide shortcut owned by parent, so it goes away with the content widget that redraw
// replaces; keepListKeysInOpenPickers is called before each one is made.
QShortcut* shortcut(QKeySequence keys, const char* name, QWidget* parent) {
    keepListKeysInOpenPickers();
    auto* made = new QShortcut(keys, parent);
    made->setObjectName(QString::fromLatin1(name));
    made->setContext(Qt::WindowShortcut);
    return made;
}

// The examined count a scan reports from its worker, handed to the main thread
// once per turn of its loop however fast the scan counts.
struct ExaminedCount {
    // latest is overwritten by each report, so only the newest count is ever shown; pending is set
    // when a post is sent and cleared when the main thread runs it, so at most one post is in
    // flight for a scan.
    std::atomic<int64_t> latest{0};
    std::atomic<bool> pending{false};
};

} // namespace

// The live services leave libraryService false, so the page shows only the way to the similar
// photos tool, and scan and askAccessOnce return early; work and printer stay empty here and are
// filled by registerPhotosLibraryScreen or the constructor.
PhotosLibraryServices PhotosLibraryServices::live(std::shared_ptr<MainExecutor> main, std::function<void()> openLog) {
    PhotosLibraryServices services;
    services.main = std::move(main);
    services.places = DesktopPlaces::live();
    services.openLog = std::move(openLog);
    services.libraryService = false;
    return services;
}

// Missing main, work and printer services are filled with defaults, so later code uses them
// without checks; the header and error row are built once here, and everything below them comes
// from redraw.
PhotosLibraryView::PhotosLibraryView(const ScreenContext& context, PhotosLibraryServices services, QWidget* parent)
    : QWidget(parent), context_(context), services_(std::move(services)) {
    if (!services_.main) services_.main = MainExecutor::shared();
    if (!services_.work) services_.work = std::make_shared<BackgroundWork>(services_.main);
    if (!services_.printer) services_.printer = std::make_shared<platform::ImageFeaturePrinter>();
    setObjectName(QStringLiteral("photosLibraryView"));

    frame_ = new QVBoxLayout(this);
    frame_->setContentsMargins(24, 24, 24, 24);
    frame_->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    header->addWidget(new IconTile(pageStyle(), 56, this), 0, Qt::AlignTop);
    // The page's title above its note, as every tool's page has.
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new QLabel(qshown(S::photosTool), this);
    title->setObjectName(QStringLiteral("pageTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(textFont(TextStyle::title2, QFont::Bold));
    texts->addWidget(title);
    QLabel* note = secondaryLabel(qshown(S::photosNote), true, this);
    note->setObjectName(QStringLiteral("photosNote"));
    texts->addWidget(note);
    texts->addStretch(1); // together at the tile's top, however tall the tile stands
    header->addLayout(texts, 1);
    frame_->addLayout(header);

    // The error row outlives every redraw; showError only shows or hides it and sets its text.
    errorRow_ = new QWidget(this);
    errorRow_->setObjectName(QStringLiteral("photosError"));
    auto* errorLine = new QHBoxLayout(errorRow_);
    errorLine->setContentsMargins(0, 0, 0, 0);
    errorLine->setSpacing(6);
    auto* symbol = new QLabel(errorRow_);
    symbol->setPixmap(Symbols::pixmap("exclamationmark.triangle", 16, SystemColor::secondaryLabel(), devicePixelRatioF()));
    errorLine->addWidget(symbol, 0, Qt::AlignTop);
    errorText_ = secondaryLabel(QString(), true, errorRow_);
    errorText_->setObjectName(QStringLiteral("photosErrorText"));
    errorLine->addWidget(errorText_, 1);
    frame_->addWidget(errorRow_);

    // The first content is the idle phase's form.
    redraw();
}

PhotosLibraryView::~PhotosLibraryView() {
    // A scan nobody will see is stopped; a deletion runs on and logs its entries.
    if (task_) task_->request_stop();
}

// Wraps work so that the worker can hand closures to the main thread; the closure captures alive_
// as a weak pointer, not the page, and it is checked before each report runs. Returns the started
// task's stop source, which scan keeps in task_.
std::stop_source PhotosLibraryView::inBackground(std::function<void(const Post&)> work, BackgroundWork::AtEnd atEnd) {
    Post post = [main = services_.main, alive = std::weak_ptr<int>(alive_)](std::function<void()> report) {
        // The check runs on the main thread, the thread the widget is destroyed on, so the page
        // cannot go between the check and the report.
        main->post([alive, report = std::move(report)] {
            if (alive.lock()) report();
        });
    };
    return services_.work->start([work = std::move(work), post = std::move(post)] { work(post); }, atEnd);
}

// ---- Access

void PhotosLibraryView::askAccessOnce() {
    // The library is asked at most once while the page lives, and never where
    // there is none.
    if (access_ || accessAsked_ || !services_.libraryService) return;
    // Set before the worker starts, so a second show does not ask again even while the first
    // question is still unanswered.
    accessAsked_ = true;
    // The answer is posted first. Album titles are read only when access is allowed, and each post
    // redraws only in the idle phase, the only view that shows either of them.
    inBackground([this, library = context_.state.state().photosLibrary()](const Post& post) {
        const PhotosAccess answer = library->requestAccess();
        post([this, answer] {
            access_ = answer;
            if (phase_ == Phase::idle) redraw();
        });
        // When access is not allowed the albums stay empty and the picker offers only the whole
        // library.
        if (answer != PhotosAccess::allowed) return;
        std::vector<std::string> titles;
        try {
            titles = library->albums();
        } catch (...) {
            // No albums to offer: the picker offers the whole library alone.
        }
        post([this, titles = std::move(titles)] {
            albums_ = titles;
            if (phase_ == Phase::idle) redraw();
        });
    });
}

// The Allow button's handler asks again on every press but only updates access_. Album titles are
// read only through askAccessOnce, so a yes given here leaves the picker with just the whole
// library.
void PhotosLibraryView::requestAccess() {
    inBackground([this, library = context_.state.state().photosLibrary()](const Post& post) {
        const PhotosAccess answer = library->requestAccess();
        post([this, answer] {
            access_ = answer;
            if (phase_ == Phase::idle) redraw();
        });
    });
}

// ---- Scan

void PhotosLibraryView::scan() {
    // A scan needs a library service, no scan or deletion already running, and granted access; if
    // any of these is missing it does nothing.
    if (!services_.libraryService) return;
    if (phase_ == Phase::scanning || phase_ == Phase::deleting) return;
    if (access_ != PhotosAccess::allowed) return;
    error_.reset();
    examined_ = 0;
    AppState& state = context_.state.state();
    // Each scan takes a new number. Both stop and a later scan raise scanNumber_, so posts from an
    // older scan fail the number check and are dropped.
    const uint64_t number = ++scanNumber_;
    auto progress = std::make_shared<ExaminedCount>();
    // Runs on the main thread. It clears pending first so the worker can post again, then shows
    // latest only if this scan is still current and the page is still scanning.
    auto shown = [this, number, progress] {
        progress->pending = false;
        if (number != scanNumber_ || phase_ != Phase::scanning) return;
        examined_ = progress->latest;
        if (examinedFigure_) examinedFigure_->setValue(QString::fromStdString(platform::formatInteger(examined_)));
    };
    setPhase(Phase::scanning);
    // The album, strictness setting, library and printer are captured by value when the scan
    // starts, so changes made on the form while it runs do not reach this scan.
    task_ = inBackground([this, number, progress, shown, library = state.photosLibrary(), album = album_,
                          strictness = state.get(Settings::similarStrictness),
                          printer = services_.printer](const Post& post) {
        // Runs on the worker: the count is stored, and shown is posted only if no post is pending.
        // For example, 500 reports within one turn of the main loop cause one post, which shows
        // the last count.
        auto report = [&](int64_t n) {
            progress->latest = n;
            if (!progress->pending.exchange(true)) post(shown);
        };
        // Only the scan that is still the page's own may change it.
        auto finish = [this, number](std::function<void()> change) {
            return [this, number, change = std::move(change)] {
                if (number != scanNumber_ || phase_ != Phase::scanning) return;
                task_.reset();
                change();
            };
        };
        try {
            auto result = PhotosSimilarity::scan(*library, album, strictness, false, report, *printer);
            post(finish([this, result = std::move(result)]() mutable {
                result_ = std::move(result);
                selected_.clear();
                setPhase(Phase::results);
            }));
        } catch (const CancellationError&) {
            post(finish([this] { setPhase(Phase::idle); }));
        } catch (const std::exception& failure) {
            post(finish([this, message = std::string(failure.what())] {
                error_ = message;
                setPhase(Phase::idle);
            }));
        } catch (...) {
            post(finish([this] {
                error_ = std::string(unreadableLibrary);
                setPhase(Phase::idle);
            }));
        }
    });
}

// Used by the Stop button and Escape. The page returns to idle at once instead of waiting for the
// worker. Raising scanNumber_ drops the scan's cancellation post or any late result.
void PhotosLibraryView::stop() {
    if (phase_ != Phase::scanning) return;
    if (task_) task_->request_stop();
    task_.reset();
    // Whatever the stopped scan still reports is no longer the page's.
    ++scanNumber_;
    setPhase(Phase::idle);
}

// ---- Phases

void PhotosLibraryView::setPhase(Phase phase) {
    // Leaving the results phase closes an open confirmation. It is disconnected first, so its
    // finished signal cannot reach this page and start a deletion.
    if (phase != Phase::results && confirming_) {
        // The question is about ticks that are gone.
        QMessageBox* open = std::exchange(confirming_, nullptr);
        open->disconnect(this);
        open->close();
        open->deleteLater();
    }
    phase_ = phase;
    redraw();
}

void PhotosLibraryView::showError() {
    errorRow_->setVisible(error_.has_value());
    errorText_->setText(error_ ? qshown(*error_) : QString());
}

// Every pointer into the old content is cleared before the new content is built, so addCards,
// showSelection and the progress update never touch widgets that are about to go. cardsBuilt_ and
// cardsQueued_ are also reset, so card building starts again from the first set.
void PhotosLibraryView::redraw() {
    showError();
    examinedFigure_ = nullptr;
    cardsScroll_ = nullptr;
    cardsColumn_ = nullptr;
    cardsBuilt_ = 0;
    cardsQueued_ = false;
    tickBoxes_.clear();
    selectedText_ = nullptr;
    deleteButton_ = nullptr;
    selectNone_ = nullptr;
    QWidget* next = nullptr;
    switch (phase_) {
    case Phase::idle: next = scopeForm(); break;
    case Phase::scanning: next = scanningView(); break;
    case Phase::results: next = resultsView(); break;
    case Phase::deleting: next = deletingView(); break;
    case Phase::done: next = doneView(); break;
    }
    // The old content is removed only after the new content is built, and it is deleted later
    // rather than at once, because redraw can run from a click inside it, such as Rescan or Done.
    if (content_) {
        frame_->removeWidget(content_);
        content_->hide();
        content_->deleteLater();
    }
    content_ = next;
    frame_->addWidget(content_, 1);
    content_->show();
    // Called only after the scroll area is in the frame, so that a first batch that does not fill
    // the viewport is followed by more.
    if (phase_ == Phase::results) addCardsWhenNearEnd();
}

QWidget* PhotosLibraryView::noLibraryService() {
    // The note above says there is no library here; what is left is the way to
    // the tool that does the same for folders.
    auto* form = new QWidget(this);
    form->setObjectName(QStringLiteral("photosNoLibrary"));
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* similar = new QPushButton(qshown(S::openSimilarPhotos), form);
    similar->setObjectName(QStringLiteral("photosOpenSimilar"));
    glassButton(*similar, true);
    connect(similar, &QPushButton::clicked, this, [this] {
        context_.state.state().setSelectedScreen(std::string(ToolRegistry::key(ToolId::similar)));
    });
    column->addWidget(similar, 0, Qt::AlignLeft);
    column->addStretch(1);
    return form;
}

// The idle form. Allowed access shows a check mark, and denied access shows a note plus a settings
// button where possible. Any other answer, including none yet, shows an Allow button.
QWidget* PhotosLibraryView::scopeForm() {
    if (!services_.libraryService) return noLibraryService();
    auto* form = new QWidget(this);
    form->setObjectName(QStringLiteral("photosScopeForm"));
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    // Access
    column->addWidget(sectionHeader(S::photosAccessHeader, form));
    QVBoxLayout* rows = nullptr;
    column->addWidget(sectionPanel("photosAccess", &rows, form));
    if (access_ == PhotosAccess::allowed) {
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        auto* symbol = new QLabel(form);
        symbol->setPixmap(Symbols::pixmap("checkmark.circle", 18, SystemColor::green(), devicePixelRatioF()));
        line->addWidget(symbol);
        auto* ok = new QLabel(qshown(S::photosAccessOK), form);
        ok->setObjectName(QStringLiteral("photosAccessOK"));
        ok->setTextFormat(Qt::PlainText);
        ok->setWordWrap(true);
        line->addWidget(ok, 1);
        rows->addLayout(line);
    } else if (access_ == PhotosAccess::denied) {
        QLabel* denied = secondaryLabel(qshown(S::photosDenied), true, form);
        denied->setObjectName(QStringLiteral("photosDenied"));
        rows->addWidget(denied);
        // Only where this desktop has a place that grants the access.
        if (auto place = services_.places.placeOf ? services_.places.placeOf(SystemPane::photos) : std::nullopt) {
            auto* settings = new QPushButton(qshown(S::photosOpenSettings), form);
            settings->setObjectName(QStringLiteral("photosOpenSettings"));
            glassButton(*settings, false);
            connect(settings, &QPushButton::clicked, this, [this, place = *place] {
                if (services_.places.open) services_.places.open(place);
            });
            rows->addWidget(settings, 0, Qt::AlignLeft);
        }
    } else {
        auto* allow = new QPushButton(qshown(S::photosAllow), form);
        allow->setObjectName(QStringLiteral("photosAllow"));
        glassButton(*allow, true);
        connect(allow, &QPushButton::clicked, this, &PhotosLibraryView::requestAccess);
        rows->addWidget(allow, 0, Qt::AlignLeft);
    }

    // What to scan
    column->addSpacing(8);
    column->addWidget(sectionHeader(S::photosScope, form));
    column->addWidget(sectionPanel("photosScopeSection", &rows, form));
    auto* picker = new QComboBox(form);
    picker->setObjectName(QStringLiteral("photosAlbum"));
    picker->setAccessibleName(qshown(S::photosScope));
    picker->addItem(qshown(S::photosAll));
    // Index 0 is the whole library and album k sits at index k+1; the first title equal to album_
    // is chosen. With albums {"A","B"} and album_ "B", the index is 2.
    int current = 0;
    for (std::size_t k = 0; k < albums_.size(); ++k) {
        picker->addItem(QString::fromStdString(albums_[k]));
        if (current == 0 && album_ == albums_[k]) current = static_cast<int>(k) + 1;
    }
    picker->setCurrentIndex(current);
    picker->setMinimumContentsLength(24);
    // Index 0, or an index past the list, clears album_ so that the whole library is scanned.
    connect(picker, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index <= 0 || std::size_t(index) > albums_.size())
            album_.reset();
        else
            album_ = albums_[std::size_t(index) - 1];
    });
    rows->addWidget(picker, 0, Qt::AlignLeft);
    QLabel* note = secondaryLabel(qshown(S::photosScopeNote), true, form);
    note->setObjectName(QStringLiteral("photosScopeNote"));
    note->setFont(textFont(TextStyle::caption));
    rows->addWidget(note);

    // Scan
    column->addSpacing(8);
    auto* scanButton = new QPushButton(qshown(S::scan), form);
    scanButton->setObjectName(QStringLiteral("photosScan"));
    glassButton(*scanButton, true);
    // Disabled until access is allowed; scan checks access again anyway.
    scanButton->setEnabled(access_ == PhotosAccess::allowed);
    connect(scanButton, &QPushButton::clicked, this, &PhotosLibraryView::scan);
    column->addWidget(scanButton, 0, Qt::AlignLeft);
    column->addStretch(1);
    // Return and Enter press Scan only while the button is enabled.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* enter = shortcut(QKeySequence(key), "photosScanShortcut", form);
        connect(enter, &QShortcut::activated, this, [scanButton] {
            if (scanButton->isEnabled()) scanButton->click();
        });
    }
    return form;
}

QWidget* PhotosLibraryView::scanningView() {
    auto* view = new QWidget(this);
    view->setObjectName(QStringLiteral("photosScanning"));
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addStretch(1);
    auto* ring = new ScanRing(pageStyle(), 128, view);
    ring->setObjectName(QStringLiteral("photosRing"));
    column->addWidget(ring, 0, Qt::AlignHCenter);
    auto* title = new QLabel(qshown(S::scanning), view);
    title->setObjectName(QStringLiteral("photosScanningTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(textFont(TextStyle::title2, QFont::Bold));
    column->addWidget(title, 0, Qt::AlignHCenter);
    // Starts from examined_, which scan has just set to zero; shown then updates this figure as
    // counts arrive.
    examinedFigure_ = new BigNumber(QString::fromStdString(platform::formatInteger(examined_)),
                                    qshown(S::examinedCaption), view);
    examinedFigure_->setObjectName(QStringLiteral("photosExamined"));
    column->addWidget(examinedFigure_, 0, Qt::AlignHCenter);
    auto* stopButton = new QPushButton(qshown(S::stop), view);
    stopButton->setObjectName(QStringLiteral("photosStop"));
    glassButton(*stopButton, false);
    connect(stopButton, &QPushButton::clicked, this, &PhotosLibraryView::stop);
    column->addWidget(stopButton, 0, Qt::AlignHCenter);
    column->addStretch(1);
    // Escape stops the scan from anywhere in the window while this view is shown.
    auto* escape = shortcut(QKeySequence(Qt::Key_Escape), "photosStopShortcut", view);
    connect(escape, &QShortcut::activated, this, &PhotosLibraryView::stop);
    return view;
}

QWidget* PhotosLibraryView::deletingView() {
    auto* view = new QWidget(this);
    view->setObjectName(QStringLiteral("photosDeleting"));
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addStretch(1);
    auto* busy = new QProgressBar(view);
    busy->setObjectName(QStringLiteral("photosDeletingProgress"));
    // A range of 0 to 0 makes the bar a busy indicator with no progress value.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedWidth(220);
    column->addWidget(busy, 0, Qt::AlignHCenter);
    auto* text = new QLabel(qshown(S::photosDeleting), view);
    text->setObjectName(QStringLiteral("photosDeletingText"));
    text->setTextFormat(Qt::PlainText);
    column->addWidget(text, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return view;
}

// Access is asked on the page's first show rather than in the constructor; askAccessOnce ignores
// any later shows.
void PhotosLibraryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    askAccessOnce();
}

// Paints the page's wash behind all its children and follows the display's reduce-transparency
// setting.
void PhotosLibraryView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Wash::paint(painter, QRectF(rect()), pageStyle(), DisplaySettings::current().reduceTransparency);
}

void registerPhotosLibraryScreen(ScreenFactory& screens, PhotosLibraryServices services) {
    // One owner of the workers for every page made, living as long as the screens.
    if (!services.main) services.main = MainExecutor::shared();
    if (!services.work) services.work = std::make_shared<BackgroundWork>(services.main);
    screens.registerScreen(std::string(ToolRegistry::key(ScreenId::photosLibrary)),
                           [services = std::move(services)](const ScreenContext& context) -> QWidget* {
                               // Each page gets a copy of services, so every page shares the same
                               // main executor and workers; the constructor's fallbacks then find
                               // them already set.
                               return new PhotosLibraryView(context, services);
                           });
}

} // namespace orvo
