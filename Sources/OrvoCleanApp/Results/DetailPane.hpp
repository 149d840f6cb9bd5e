#pragma once
// The results screen's right-hand pane: everything known about the one
// highlighted finding, taken from the session's review and its scanner (never
// from another look at the disk): name and path, sizes and dates, storage
// sharing, fingerprint, why it is listed, the explanation section, a trash
// bin's oldest item and contents, the downloads tool's ignore buttons, an app's
// related files, its protection, and the reveal and preview buttons. With no
// finding, several, or one no longer among the findings, a neutral placeholder.
//
// The pane keeps nothing of its own beyond what it shows: it is filled again
// whenever the highlight, the review or the scanner changes, and only the
// related files' boxes follow a tick. The preview of a file, which the screen
// loads off the main thread, is shown at its top.

#include "OrvoCleanApp/Services/DesktopServices.hpp"
#include "OrvoCleanApp/Services/LanguageModel.hpp"
#include "OrvoCore/Session/Session.hpp"

#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QFormLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace orvo {

struct FilePreview;
class InsightSection;
class PathLabel;
class RelatedFiles;
class SelectableText;

struct DetailServices {
    std::shared_ptr<Revealer> revealer;
    std::shared_ptr<LanguageModel> languageModel;
    // Adds a download-source rule for the tool with this module id.
    std::function<void(const std::string& key, const std::string& module)> ignoreSource;
    // The home folder and the clock the explanation's prompt is worded with.
    URL home;
    std::function<Date()> now;
};

class DetailPane : public QWidget {
    Q_OBJECT

public:
    DetailPane(std::shared_ptr<Session> session, DetailServices services, QWidget* parent = nullptr);
    ~DetailPane() override;

    // The highlighted findings and the session as they are now.
    void show(const URLSet& highlighted);
    // The finding shown; absent while the placeholder is.
    const std::optional<ScanItem>& shown() const { return shown_; }

    // The preview of `url` at the pane's top, until closed or replaced.
    void showPreview(const URL& url, const FilePreview& preview);
    void closePreview();
    bool previewShown() const;

    InsightSection* insight() const { return insight_; }
    RelatedFiles* related() const { return related_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

Q_SIGNALS:
    // The shown finding's preview is asked for.
    void quickLookRequested(const URL& url);
    // The user closed the preview.
    void previewClosed();

private:
    // The pane's parts, built once: the preview at the top, and the form of
    // cards below it, top to bottom.
    QWidget* buildPreview();
    QScrollArea* buildForm();
    void addIdentity(QVBoxLayout* column);
    void addFacts(QVBoxLayout* column);
    void addReason(QVBoxLayout* column);
    void addInsight(QVBoxLayout* column);
    void addTrashBin(QVBoxLayout* column);
    void addSources(QVBoxLayout* column);
    void addRelated(QVBoxLayout* column);
    void addMarks(QVBoxLayout* column);
    void addActions(QVBoxLayout* column);

    void fill(const ScanItem& item);
    void fillFacts(const ScanItem& item);
    void fillSources(const ScanItem& item);
    void scalePreview();

    std::shared_ptr<Session> session_;
    DetailServices services_;
    std::optional<ScanItem> shown_;
    const ModuleScanner* shownScanner_ = nullptr;

    QWidget* preview_;
    PathLabel* previewTitle_;
    QLabel* previewImage_;
    QImage previewSource_; // the image shown, scaled to the pane's width
    SelectableText* previewText_;
    QStackedWidget* stack_;
    QScrollArea* scroll_;
    QWidget* form_;

    SelectableText* title_;
    SelectableText* path_;
    QLabel* badge_;
    QFormLayout* facts_;
    struct Fact {
        QLabel* label;
        QLabel* value;
    };
    std::vector<Fact> factRows_;
    QLabel* reason_;
    InsightSection* insight_;
    QWidget* insightCard_;
    QWidget* oldestSection_;
    QLabel* oldest_;
    QWidget* insideSection_;
    SelectableText* inside_;
    QWidget* sourcesSection_;
    QVBoxLayout* sources_;
    RelatedFiles* related_;
    QWidget* relatedCard_;
    QWidget* protectedSection_;
    QLabel* protectedText_;
    QWidget* systemSection_;
    QWidget* lockedSection_;
    QPushButton* reveal_;
    QPushButton* quickLook_;
};

} // namespace orvo
