/*
 * Offers a button that asks the language model to explain the finding being shown, and shows its
 * answer, a spinner while waiting, or the failure. setItem and clear change the finding; ask
 * builds the prompt through FileInsight and hands it to the model with a callback. shownCount_
 * acts as a generation counter: it is raised whenever the finding changes, and a reply arriving
 * under an older count is dropped. redraw derives every part's visibility from answer_, busy_ and
 * error_, so any state change must be followed by it.
 */
#include "OrvoCleanApp/Results/InsightSection.hpp"

#include "OrvoCleanApp/Style/Brand.hpp"
#include "OrvoCleanApp/Style/Glass.hpp"
#include "OrvoCleanApp/Style/Typography.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Services/FileInsight.hpp"
#include "OrvoCore/Text/Fixed/Results.hpp"
#include "OrvoCore/Text/S.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvo {

InsightSection::InsightSection(std::shared_ptr<LanguageModel> model, URL home, std::function<Date()> now,
                               QWidget* parent)
    : QWidget(parent), model_(std::move(model)), home_(std::move(home)), now_(std::move(now)),
      askButton_(new QPushButton(qshown(S::insightAsk), this)), progress_(new QWidget(this)),
      answerLabel_(new QLabel(this)), note_(secondaryLabel(qshown(S::insightNote), true, this)),
      errorLabel_(secondaryLabel({}, true, this)) {
    setObjectName(QStringLiteral("insightSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    askButton_->setObjectName(QStringLiteral("insightAsk"));
    glassButton(*askButton_, false);
    askButton_->setMinimumWidth(60);
    connect(askButton_, &QPushButton::clicked, this, &InsightSection::ask);
    column->addWidget(askButton_, 0, Qt::AlignLeft);

    progress_->setObjectName(QStringLiteral("insightProgress"));
    auto* progressRow = new QHBoxLayout(progress_);
    progressRow->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new QProgressBar(progress_);
    // A range of 0 to 0 makes the bar an indeterminate busy indicator.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(36, 8);
    progressRow->addWidget(spinner);
    auto* thinking = new QLabel(qshown(S::insightThinking), progress_);
    thinking->setTextFormat(Qt::PlainText);
    progressRow->addWidget(thinking, 1);
    column->addWidget(progress_);

    answerLabel_->setObjectName(QStringLiteral("insightAnswer"));
    answerLabel_->setTextFormat(Qt::PlainText);
    answerLabel_->setWordWrap(true);
    answerLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(answerLabel_);
    note_->setObjectName(QStringLiteral("insightNote"));
    note_->setFont(textFont(TextStyle::caption));
    column->addWidget(note_);
    errorLabel_->setObjectName(QStringLiteral("insightError"));
    column->addWidget(errorLabel_);
    redraw();
}

void InsightSection::setItem(const ScanItem& item, const std::string& tool) {
    // Only a change from one finding to another path counts as another; the first item, or the
    // same path filled again, keeps any answer or pending question.
    const bool another = item_ && item_->url.native() != item.url.native();
    item_ = item;
    tool_ = tool;
    if (another) {
        // Raising the count makes a still-pending reply for the previous finding be ignored.
        ++shownCount_;
        answer_.reset();
        error_.reset();
        busy_ = false;
    }
    redraw();
}

void InsightSection::clear() {
    ++shownCount_;
    item_.reset();
    answer_.reset();
    error_.reset();
    busy_ = false;
    redraw();
}

void InsightSection::ask() {
    if (!item_ || !model_) return;
    busy_ = true;
    error_.reset();
    redraw();
    // Without a clock from the caller, the current date is used for the prompt.
    const std::string prompt = FileInsight::prompt(*item_, tool_, home_, now_ ? now_() : Date::now());
    // The QPointer turns null if the section is destroyed first, and askedUnder records which
    // finding the question belongs to.
    model_->respond(prompt, [self = QPointer<InsightSection>(this), askedUnder = shownCount_](LanguageModel::Reply reply) {
        // The section is gone, or shows another finding than the one asked about.
        if (!self || self->shownCount_ != askedUnder) return;
        // A reply that was not answered carries its error text, which redraw wraps in the failure
        // message.
        if (reply.answered) self->answer_ = std::move(reply.text);
        else self->error_ = std::move(reply.text);
        self->busy_ = false;
        self->redraw();
    });
}

void InsightSection::redraw() {
    // Drawn only where the model can answer; asked again at every drawing.
    setVisible(model_ && model_->isAvailable() && item_);
    const bool answered = answer_.has_value();
    // An error shows only when there is no answer and nothing is pending; ask clears the old error
    // first.
    const bool failed = !answered && !busy_ && error_.has_value();
    answerLabel_->setVisible(answered);
    note_->setVisible(answered);
    if (answered) answerLabel_->setText(QString::fromStdString(*answer_));
    progress_->setVisible(!answered && busy_);
    errorLabel_->setVisible(failed);
    if (failed) errorLabel_->setText(qshown(S::insightFailed(*error_)));
    // Once answered, the button stays hidden until the finding changes or the section is cleared.
    askButton_->setVisible(!answered && !busy_ && !failed);
}

} // namespace orvo
