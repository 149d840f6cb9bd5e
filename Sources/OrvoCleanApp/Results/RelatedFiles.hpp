#pragma once
// The detail pane's section for an installed app of the apps tool: what the
// apps scanner linked to the app (its caches, settings, data folders, startup
// entries), grouped by the folder they lie in, each with a tick box. Ticking
// the app ticks its strong matches (the review model's rule); weak ones are
// ticked here by hand; unticking the app unticks them all. A box can be ticked
// only while the app is, and a refused tick is dropped without a word.

#include "OrvoCore/Session/Session.hpp"

#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QVBoxLayout;

namespace orvo {

class PathLabel;

class RelatedFiles : public QWidget {
    Q_OBJECT

public:
    explicit RelatedFiles(std::shared_ptr<Session> session, QWidget* parent = nullptr);

    // Whether the section is there for this finding: an installed app of the
    // apps tool that may be removed.
    static bool appliesTo(const ScanItem& app);

    // The finding the pane shows; the rows are made again.
    void setApp(const std::optional<ScanItem>& app);
    // The session's review changed: the rows are made again when its items
    // did, otherwise only the boxes follow the selection.
    void refresh();

    // The rows' tick boxes, in the order shown (each named by its item's path).
    const std::vector<QCheckBox*>& boxes() const { return boxes_; }
    // The group titles, in the order shown.
    std::vector<QString> groupTitles() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void syncBoxes();
    void tick(const URL& url, bool on);
    void elideNames();

    std::shared_ptr<Session> session_;
    std::optional<ScanItem> app_;
    uint64_t revision_ = 0;
    QVBoxLayout* rows_;
    QWidget* rowsHolder_ = nullptr;
    std::vector<QCheckBox*> boxes_;
    std::vector<PathLabel*> titles_;
};

} // namespace orvo
