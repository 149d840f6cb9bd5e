// The toolbar row: the way back to the tool's scope page (to map another
// place, or the same one anew), back and forward through the folders shown, the hidden-files
// switch, the order of the children, and the reveal of the highlighted node
// (or the shown folder) in the file manager.
#include "OrvoCleanApp/StorageMap/StorageMapView.hpp"

#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/Glass.hpp"
#include "OrvoCleanApp/Style/Symbols.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/Fixed/Results.hpp"
#include "OrvoCore/Text/Fixed/StorageMap.hpp"
#include "OrvoCore/Text/S.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {

namespace {

// Makes an auto-raised 18-pixel symbol button whose tooltip and accessible name share the help
// text, with the object name used to find it.
QToolButton* symbolButton(std::string_view symbol, std::string_view help, const char* name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setIcon(Symbols::icon(symbol, 18, SystemColor::secondaryLabel()));
    button->setIconSize(QSize(18, 18));
    button->setToolTip(qshown(help));
    button->setAccessibleName(qshown(help));
    button->setAutoRaise(true);
    return button;
}

} // namespace

// Lays out, left to right, New Scan, Back and Forward, a stretch, the hidden switch, the sort menu
// and Reveal. The back, forward, hidden and sort controls are kept in members so updateToolbar can
// set them to the view's state.
void StorageMapView::buildToolbar(QVBoxLayout* into) {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("mapToolbar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 8, 12, 4);
    row->setSpacing(6);

    auto* newScan = new QToolButton(bar);
    newScan->setObjectName(QStringLiteral("newScan"));
    newScan->setText(qshown(S::newScan));
    newScan->setToolTip(qshown(S::newScan));
    newScan->setAutoRaise(true);
    // As the completion page's Done: the map goes, the scope page comes back.
    connect(newScan, &QToolButton::clicked, this, [this] { session_->reset(); });
    row->addWidget(newScan);
    row->addSpacing(8);

    backButton_ = symbolButton("chevron.left", S::goBack, "goBack", bar);
    forwardButton_ = symbolButton("chevron.right", S::goForward, "goForward", bar);
    connect(backButton_, &QToolButton::clicked, this, &StorageMapView::goBack);
    connect(forwardButton_, &QToolButton::clicked, this, &StorageMapView::goForward);
    row->addWidget(backButton_);
    row->addWidget(forwardButton_);
    row->addStretch(1);

    hiddenToggle_ = new QToolButton(bar);
    hiddenToggle_->setObjectName(QStringLiteral("showHidden"));
    hiddenToggle_->setCheckable(true);
    hiddenToggle_->setText(qshown(S::showHidden));
    hiddenToggle_->setToolTip(qshown(S::showHidden));
    hiddenToggle_->setIcon(Symbols::icon("eye", 16, SystemColor::secondaryLabel()));
    hiddenToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    hiddenToggle_->setAutoRaise(true);
    connect(hiddenToggle_, &QToolButton::toggled, this, &StorageMapView::setShowHidden);
    row->addWidget(hiddenToggle_);

    auto* sortLabel = new QLabel(qshown(S::sortBy), bar);
    sortLabel->setTextFormat(Qt::PlainText);
    row->addSpacing(8);
    row->addWidget(sortLabel);
    sortMenu_ = new QComboBox(bar);
    sortMenu_->setObjectName(QStringLiteral("sortMenu"));
    sortMenu_->setAccessibleName(qshown(S::sortBy));
    sortMenu_->addItem(qshown(S::sortSize));
    sortMenu_->addItem(qshown(S::sortName));
    sortMenu_->addItem(qshown(S::sortModified));
    sortLabel->setBuddy(sortMenu_);
    // The item positions 0, 1 and 2 (size, name, modified) must match the addItem order above and
    // the mapping in updateToolbar.
    connect(sortMenu_, &QComboBox::currentIndexChanged, this, [this](int index) {
        setSortKey(index == 1 ? SortKey::name() : index == 2 ? SortKey::date(DateField::modified) : SortKey::size());
    });
    row->addWidget(sortMenu_);

    auto* reveal = new QPushButton(Symbols::icon("folder", 16, SystemColor::secondaryLabel()),
                                   qshown(S::revealInFinder), bar);
    reveal->setObjectName(QStringLiteral("revealInFileManager"));
    glassButton(*reveal, false);
    // With no visible highlighted row, the shown folder is revealed instead. `this->` is needed
    // because the local button named reveal hides the member function.
    connect(reveal, &QPushButton::clicked, this, [this] {
        StorageNode* node = selectedNode();
        this->reveal({node ? node : &shown()});
    });
    row->addSpacing(8);
    row->addWidget(reveal);
    into->addWidget(bar);
}

// Sets the controls to the view's state. The blockers keep these programmatic changes from firing
// toggled or currentIndexChanged back into setShowHidden or setSortKey.
void StorageMapView::updateToolbar() {
    backButton_->setEnabled(!back_.empty());
    forwardButton_->setEnabled(!forward_.empty());
    if (hiddenToggle_->isChecked() != showHidden_) {
        const QSignalBlocker quiet(hiddenToggle_);
        hiddenToggle_->setChecked(showHidden_);
    }
    // Any kind other than name or date shows as size, index 0.
    const int index = sortKey_.kind == SortKey::Case::name ? 1 : sortKey_.kind == SortKey::Case::date ? 2 : 0;
    if (sortMenu_->currentIndex() != index) {
        const QSignalBlocker quiet(sortMenu_);
        sortMenu_->setCurrentIndex(index);
    }
}

} // namespace orvo
