#pragma once
// The local snapshots page: the snapshots Timeshift and snapper keep, volume
// by volume with their tool, dates and (where the tool measures it) the space
// each alone holds, and the deletion of one snapshot at a time through the
// helper after a confirmation. Only root may ask the tools, so the listing is
// the helper's too; each deletion the helper answers is one action-log record.
//
// Where neither tool is installed the page says so, and asks the helper nothing.
//
// A deletion is one of the application's helper actions (HelperActions): its
// record is written, and its result kept for the page, also when the user has
// left the page before the helper answers.

#include "OrvoCleanApp/Helper/HelperActions.hpp"
#include "OrvoCleanApp/Helper/HelperClient.hpp"
#include "OrvoCleanApp/Services/BackgroundWork.hpp"
#include "OrvoCleanApp/Shell/ScreenFactory.hpp"
#include "OrvoCore/System/Snapshots.hpp"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QHBoxLayout;
class QMessageBox;

namespace orvo {

class FormPage;
class FormSection;

struct SnapshotServices {
    std::shared_ptr<HelperClient> helper;
    std::shared_ptr<MainExecutor> main;
    // Which snapshot tools are installed; asked on the main thread at each listing.
    std::function<std::vector<SnapshotTool>()> installedTools;
    // The file system's name of a volume; absent when it can't be read.
    std::function<std::optional<std::string>(const std::string& volume)> volumeName;
    // The installed snapshot tool's own settings program, where there is one.
    std::function<std::optional<std::string>()> settingsProgram;
    std::function<void(const std::string& program)> openSettings;

    static SnapshotServices live(std::shared_ptr<HelperClient> helper);
};

class SnapshotsView : public QWidget {
    // No Q_OBJECT: moc can't read the helper's headers, and the page needs no signals of its own.
public:
    struct Volume {
        std::string path;
        std::vector<LocalSnapshot> snapshots;
        std::optional<std::string> name; // read with the listing
    };

    SnapshotsView(const ScreenContext& context, SnapshotServices services, QWidget* parent = nullptr);
    ~SnapshotsView() override;

    // What names a snapshot on the page and in the action log: its tool, its
    // configuration (snapper) and its name.
    static std::string fullName(const LocalSnapshot& snapshot);
    // The key of a snapshot's row and its Delete button: "<volume>#<name>".
    static QString rowKey(const std::string& volume, const LocalSnapshot& snapshot);

    const std::vector<Volume>& volumes() const { return volumes_; }
    const std::vector<SnapshotToolFailure>& failures() const { return failures_; }
    bool loading() const { return loading_; }
    const std::optional<std::string>& lastResult() const { return actions_->snapshots().lastResult; }
    int pendingWork() const { return pendingCalls_ + jobs_.pending() + actions_->pending(); }

    void refresh();
    void remove(const std::string& volume, const LocalSnapshot& snapshot);

private:
    // The form, drawn anew from the state at each change: the intro, a
    // section per tool that failed, then a section per volume.
    void redraw();
    // A section of the form, named `name` and its header "title.<name>".
    FormSection* namedSection(const QString& name, const QString& title);
    FormSection* introSection(bool helperOn);
    FormSection* failureSection(const SnapshotToolFailure& failure);
    FormSection* volumeSection(const Volume& volume, bool helperOn);
    QHBoxLayout* snapshotRow(const std::string& volume, const LocalSnapshot& snapshot, bool helperOn, QWidget* parent);
    void confirmDelete(const std::string& volume, const LocalSnapshot& snapshot);

    const ScreenContext context_;
    SnapshotServices services_;
    std::shared_ptr<HelperActions> actions_;
    BackgroundWork jobs_;
    uint64_t helperToken_ = 0;
    uint64_t actionsToken_ = 0;
    int deletionsSeen_ = 0; // deletions on their way when last seen
    std::vector<SnapshotTool> tools_;
    std::vector<Volume> volumes_;
    std::vector<SnapshotToolFailure> failures_;
    std::optional<std::string> listError_; // the helper could not be asked, or its answer not read
    bool listed_ = false;                  // a listing has been asked of the helper
    bool loading_ = false;
    int pendingCalls_ = 0;

    FormPage* page_;
    QWidget* form_ = nullptr; // the sections, replaced at each redraw
    QPointer<QMessageBox> deleting_;
};

void registerSnapshotsScreen(ScreenFactory& screens, std::function<SnapshotServices()> services);

} // namespace orvo
