/*
 * Builds the window-modal sheet that adds chosen paths to the ignore list. It lists each path,
 * then offers a picker for how to ignore them (the exact path or the folder) and one for which
 * tool (all tools or one), followed by any refusal notes. The defaults follow the selection:
 * folder when any item is a directory or an app. Pressing Add reads both pickers and passes the
 * kind and the optional tool id to the add callback.
 */
#include "OrvoCleanApp/Settings/AddIgnoreSheet.hpp"

#include "OrvoCleanApp/Settings/SettingsPanes.hpp"
#include "OrvoCleanApp/Shell/Confirmation.hpp"
#include "OrvoCleanApp/Style/OneLine.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoCore/Text/Fixed/Application.hpp"
#include "OrvoCore/Text/Fixed/Confirmation.hpp"
#include "OrvoCore/Text/Fixed/IgnoreList.hpp"
#include "OrvoCore/Text/S.hpp"

#include <QComboBox>
#include <filesystem>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvo {

// A path with an embedded NUL is refused first. An empty path, or one whose real path resolves to
// "/", is refused as the root. The path is squeezed to one line for the message.
std::optional<std::string> AddIgnoreSheet::refusal(const URL& url) {
    const std::string& path = url.native();
    const std::string shown = oneLine(path).toStdString();
    if (path.find('\0') != std::string::npos) return S::ignoreRefusedNul(shown);
    if (path.empty() || realPath(url).native() == "/") return S::ignoreRefusedRoot(shown);
    return std::nullopt;
}

// Decided by the ".app" extension alone, not by what the path holds.
bool AddIgnoreSheet::isApp(const URL& url) { return url.extension() == ".app"; }

AddIgnoreSheet::AddIgnoreSheet(const AppState& state, std::vector<URL> urls, Add add, QWidget* parent)
    : QDialog(parent), urls_(std::move(urls)), add_(std::move(add)) {
    setObjectName(QStringLiteral("addIgnoreSheet"));
    setWindowModality(Qt::WindowModal);
    // A sheet: a title and a close button, nothing to maximise or minimise.
    // Its size fixed too: a window manager offers to maximise any window that
    // can grow.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    handBackActivationOnClose(*this);
    setWindowTitle(qshown(S::ignoreAddButton));
    setFixedWidth(480);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(10);

    auto* items = new QVBoxLayout;
    items->setSpacing(4);
    bool anApp = false;
    bool aFolder = false;
    std::vector<std::string> refusals;
    for (const URL& url : urls_) {
        std::error_code error;
        // symlink_status makes a link to a folder count as a link, not a folder. A missing path
        // sets the error and reads as not a directory.
        aFolder = aFolder || std::filesystem::is_directory(std::filesystem::symlink_status(url, error));
        auto* path = new PathLabel(oneLine(settings::shownPlace(url, state.home())), this);
        path->setObjectName(QStringLiteral("ignoreSheetItem"));
        items->addWidget(path);
        anApp = anApp || isApp(url);
        if (auto why = refusal(url)) refusals.push_back(*why);
    }
    column->addLayout(items);

    auto* form = new QVBoxLayout;
    kind_ = settings::picker(form, S::ignoreHow, "ignoreHow");
    for (auto kind : {IgnoreEntry::Kind::exactPath, IgnoreEntry::Kind::folder})
        kind_->addItem(qshown(S::ignoreKind(kind)), static_cast<int>(kind));
    // What was chosen says what it is: a folder (or an app) with everything
    // inside, a file (or a link) as the one item.
    kind_->setCurrentIndex(aFolder || anApp ? 1 : 0);
    column->addLayout(form);
    if (anApp) {
        appNote_ = settings::note(qshown(S::ignoreAppNote), this, "ignoreAppNote");
        column->addWidget(appNote_);
    }
    auto* where = new QVBoxLayout;
    module_ = settings::picker(where, S::ignoreWhere, "ignoreWhere");
    // The all-tools entry carries an invalid QVariant, which the Add handler turns into no tool
    // id.
    module_->addItem(qshown(S::allTools), QVariant());
    for (const auto& tool : state.tools()) module_->addItem(qshown(tool.title), QString::fromStdString(tool.id));
    module_->setCurrentIndex(0);
    column->addLayout(where);
    for (const auto& why : refusals) {
        QLabel* line = settings::note(qshown(why), this, "ignoreRefused");
        column->addWidget(line);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(qshown(S::cancel), this);
    cancel->setObjectName(QStringLiteral("ignoreSheetCancel"));
    // Turning off auto-default keeps Return on the Add button even while Cancel has focus.
    cancel->setAutoDefault(false);
    auto* confirm = new QPushButton(qshown(S::ignoreAddButton), this);
    confirm->setObjectName(QStringLiteral("ignoreSheetAdd"));
    confirm->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    column->addLayout(buttons);

    // Escape rejects the dialog, which is the cancel action; Return presses the default button.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, this, [this] {
        // The kind comes back from the int stored with each picker item.
        const auto kind = static_cast<IgnoreEntry::Kind>(kind_->currentData().toInt());
        const QVariant module = module_->currentData();
        std::optional<std::string> id;
        if (module.isValid()) id = module.toString().toStdString();
        if (add_) add_(kind, id);
    });
    // The height is fixed once the layout is complete, measured at the fixed 480 width, so the
    // sheet can't be resized in either direction.
    setFixedHeight(hasHeightForWidth() ? heightForWidth(480) : sizeHint().height());
}

} // namespace orvo
