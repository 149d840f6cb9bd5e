#include "OrvoCleanApp/Shell/HelperStatusCard.hpp"

#include "OrvoCleanApp/Helper/HelperClient.hpp"
#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/Symbols.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/DesktopWording.hpp"
#include "OrvoCore/Text/Fixed/AppPermissions.hpp"
#include "OrvoCore/Text/Fixed/Helper.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvo {

namespace {
QLabel* captionLabel(const char* name, QWidget* parent) {
    QLabel* label = secondaryLabel(QString(), true, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(textFont(TextStyle::caption));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}
} // namespace

HelperStatusCard::HelperStatusCard(std::shared_ptr<HelperClient> helper, QWidget* parent)
    : GlassPanel(14, parent), helper_(std::move(helper)) {
    setObjectName(QStringLiteral("helperStatusCard"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(8);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    auto* symbol = new QLabel(this);
    symbol->setPixmap(Symbols::pixmap("lock.shield", 18, palette().color(QPalette::WindowText), devicePixelRatioF()));
    titleRow->addWidget(symbol);
    auto* title = new QLabel(qshown(S::helperTitle), this);
    title->setObjectName(QStringLiteral("helperTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(textFont(TextStyle::headline, QFont::DemiBold));
    titleRow->addWidget(title, 1);
    column->addLayout(titleRow);

    note_ = secondaryLabel(QString(), true, this);
    note_->setObjectName(QStringLiteral("helperNote"));
    column->addWidget(note_);
    reason_ = captionLabel("helperReason", this);
    column->addWidget(reason_);
    lastError_ = captionLabel("helperLastError", this);
    column->addWidget(lastError_);

    auto* buttons = new GlassGroup(this);
    install_ = new QPushButton(qshown(S::helperInstall), buttons);
    install_->setObjectName(QStringLiteral("helperInstall"));
    glassButton(*install_, true);
    buttons->row()->addWidget(install_);
    refresh_ = new QPushButton(qshown(S::refresh), buttons);
    refresh_->setObjectName(QStringLiteral("helperRefresh"));
    glassButton(*refresh_, false);
    buttons->row()->addWidget(refresh_);
    buttons->row()->addStretch(1);
    column->addWidget(buttons);

    // Approval is the password prompt of the set-up itself, so waiting for it is
    // answered by setting up again.
    connect(install_, &QPushButton::clicked, this, [this] { helper_->install(); });
    connect(refresh_, &QPushButton::clicked, this, [this] { helper_->refresh(); });

    token_ = helper_->observe([this](HelperClient::Field) { redraw(); });
    redraw();
}

HelperStatusCard::~HelperStatusCard() { helper_->removeObserver(token_); }

void HelperStatusCard::redraw() {
    using Kind = HelperClient::State::Kind;
    const HelperClient::State& state = helper_->state();
    // A helper known to be on stays out of sight while it is checked again.
    if (state.kind == Kind::on) {
        // Hidden, a layout gives the card no room at all.
        if (!hiddenWhileOn_) hide();
        hiddenWhileOn_ = true;
        return;
    }
    const bool checking = helper_->checking();
    // The note speaks of setting the helper up only where the card offers it.
    const bool setUp = helper_->canSetUp();
    note_->setText(qshown(checking                              ? S::helperChecking
                          : state.kind == Kind::needsApproval ? S::helperNeedsApproval
                          : setUp                             ? S::helperNote
                                                              : S::helperNoteWithoutSetUp));
    reason_->setText(qshown(state.reason));
    reason_->setVisible(!checking && state.kind == Kind::unavailable);
    const auto& error = helper_->lastError();
    lastError_->setText(error ? qshown(*error) : QString());
    lastError_->setVisible(error.has_value());
    // Without systemd or pkexec the set-up would only fail; the reason says what to do instead.
    // Until the status is in, there is nothing to set up or check again.
    install_->setVisible(!checking && setUp);
    refresh_->setEnabled(!checking);
    // Shown again only where it was hidden for being on: a card never shown yet
    // appears with the screen that holds it.
    if (hiddenWhileOn_) show();
    hiddenWhileOn_ = false;
}

} // namespace orvo
