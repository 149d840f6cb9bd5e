#pragma once
// The local snapshots page: the snapshots of every local, writable volume with
// the space each volume can free by itself, and the deletion of one snapshot
// at a time through the helper after a confirmation. Listing runs off the main
// thread, one volume after another; each deletion that the helper answers is
// one action-log record.
//
// This system keeps no such snapshots and has no tool that lists them: every
// volume then says that they are not available here.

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

class QMessageBox;
class QVBoxLayout;

namespace orvo {

struct SnapshotServices {
    std::shared_ptr<HelperClient> helper;
    std::shared_ptr<MainExecutor> main;
    // Called on a worker thread, one after another.
    std::function<std::vector<URL>()> volumes;
    SnapshotLister::Runner run;
    std::function<std::optional<int64_t>(const URL& volume)> purgeable;
    // The file system's name of a volume; absent when it can't be read.
    std::function<std::optional<std::string>(const URL& volume)> volumeName;
    // The desktop's backup settings, where there are any.
    std::function<bool()> hasBackupSettings;
    std::function<void()> openBackupSettings;

    static SnapshotServices live(std::shared_ptr<HelperClient> helper);
};

class SnapshotsView : public QWidget {
    // No Q_OBJECT: moc can't read the helper's headers, and the page needs no signals of its own.
public:
    struct Volume {
        URL url;
        std::vector<LocalSnapshot> snapshots;
        std::optional<int64_t> purgeable;
        std::optional<std::string> error;
        std::optional<std::string> name; // read with the listing
    };

    SnapshotsView(const ScreenContext& context, SnapshotServices services, QWidget* parent = nullptr);
    ~SnapshotsView() override;

    // The date token of a snapshot name: its first "."-separated part of 17
    // characters of which exactly 14 are numeric; absent when none is.
    static std::optional<std::string> date(std::string_view name);

    const std::vector<Volume>& volumes() const { return volumes_; }
    bool loading() const { return loading_; }
    const std::optional<std::string>& lastResult() const { return lastResult_; }
    int pendingWork() const { return pendingCalls_ + jobs_.pending(); }

    void refresh();
    void remove(const URL& volume, const LocalSnapshot& snapshot);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void redraw();
    void confirmDelete(const URL& volume, const LocalSnapshot& snapshot);

    const ScreenContext context_;
    SnapshotServices services_;
    BackgroundWork jobs_;
    uint64_t helperToken_ = 0;
    std::vector<Volume> volumes_;
    bool loading_ = false;
    std::optional<std::string> lastResult_;
    int pendingCalls_ = 0;

    QVBoxLayout* formFrame_;
    QWidget* form_ = nullptr;
    QPointer<QMessageBox> deleting_;
};

void registerSnapshotsScreen(ScreenFactory& screens, std::function<SnapshotServices()> services);

} // namespace orvo
