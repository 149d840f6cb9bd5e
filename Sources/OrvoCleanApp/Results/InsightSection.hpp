#pragma once
// The detail pane's explanation of a finding: on request it asks the on-device
// language model what the finding is, what removing it would change and
// whether that is safe, from the finding's facts alone (never its contents).
// Where no model is available the section is not there at all.
//
// It moves between four states: ready (the ask button), asking (progress),
// answered (the answer and a note) and failed ("No answer: ..."). Answered and
// failed stay until another finding is shown. A reply belongs to the finding
// it was asked for: one that arrives after the pane moved on to another
// finding is dropped, never shown as that finding's answer.

#include "OrvoCleanApp/Services/LanguageModel.hpp"
#include "OrvoCore/Scan/ScanModel.hpp"
#include "Platform/Date.hpp"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

namespace orvo {

class InsightSection : public QWidget {
    Q_OBJECT

public:
    InsightSection(std::shared_ptr<LanguageModel> model, URL home, std::function<Date()> now,
                   QWidget* parent = nullptr);

    // The finding to explain and the name of the tool that listed it. Another
    // finding (by its URL) than the one shown clears the answer, the failure
    // and the progress.
    void setItem(const ScanItem& item, const std::string& tool);
    // No finding is shown: the section is gone with its state, as if made anew.
    void clear();
    // Starts one request for the finding (the ask button's action).
    void ask();

    const std::optional<std::string>& answer() const { return answer_; }
    bool busy() const { return busy_; }
    const std::optional<std::string>& error() const { return error_; }

private:
    void redraw();

    std::shared_ptr<LanguageModel> model_;
    URL home_;
    std::function<Date()> now_;
    std::optional<ScanItem> item_;
    std::string tool_;
    std::optional<std::string> answer_;
    bool busy_ = false;
    std::optional<std::string> error_;
    // Counts the findings shown: a reply carries the count it was asked under.
    uint64_t shownCount_ = 0;

    QPushButton* askButton_;
    QWidget* progress_;
    QLabel* answerLabel_;
    QLabel* note_;
    QLabel* errorLabel_;
};

} // namespace orvo
