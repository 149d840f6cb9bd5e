/*
 * Exposes a TreemapView to Qt accessibility. A factory builds a TreemapAccessible for each
 * TreemapView, and that element hands out one TileAccessible per laid-out tile, registering each
 * with QAccessible only when a reader first asks for it. Each tile element remembers the view, its
 * index and the view's tilesVersion at creation. Once that version moves on, the tile reports
 * itself invalid and does nothing. Before every child lookup, the parent compares the version and
 * the tile count and deletes all its registered tile elements if either changed, so an old id is
 * never handed out for a new node. Pressing or opening a tile calls the view's press and open, the
 * same methods a click and a double click use.
 */
#include "OrvoCleanApp/StorageMap/TreemapAccessible.hpp"

#include "OrvoCleanApp/StorageMap/TreemapView.hpp"
#include "OrvoCleanApp/Style/Widgets.hpp"
#include "OrvoCore/Text/Fixed/StorageMap.hpp"
#include "OrvoCore/Text/S.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QWidget>

#include <vector>

namespace orvo {
namespace {

// The action name is the shown open-folder text itself, so localizedActionName and
// localizedActionDescription return it unchanged instead of asking the base class.
QString openActionName() { return qshown(S::openFolder); }

// One tile. It stands for a place in the view's tiles while the view's nodes
// stay the same; after that it is stale and does nothing, and its parent
// drops it the next time it is asked for its children.
class TileAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // The version is captured here and tile() compares against it, so an element made before a
    // setNodes goes stale even when its index is still in range.
    TileAccessible(TreemapView* view, std::size_t index)
        : view_(view), index_(index), version_(view->tilesVersion()) {}

    bool isValid() const override { return tile() != nullptr; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        QAccessibleInterface* up = parent();
        return up ? up->window() : nullptr;
    }

    // The view's own element is the parent; once the QPointer is null the tile has neither a
    // parent nor a window.
    QAccessibleInterface* parent() const override {
        return view_ ? QAccessible::queryAccessibleInterface(view_.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text kind) const override {
        const TreemapView::Tile* shown = tile();
        if (!shown || kind != QAccessible::Name) return {};
        return shown->name + QStringLiteral(", ") + shown->size;
    }
    void setText(QAccessible::Text, const QString&) override {}

    // Tile rects are in the view's coordinates and readers expect screen ones: a tile at (10,20)
    // in a view whose origin is at (300,200) on screen reports (310,220).
    QRect rect() const override {
        const TreemapView::Tile* shown = tile();
        if (!shown) return {};
        return shown->rect.toAlignedRect().translated(view_->mapToGlobal(QPoint(0, 0)));
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    // A stale element is marked invalid; a hidden view or a zero-size tile is marked invisible.
    QAccessible::State state() const override {
        QAccessible::State state;
        const TreemapView::Tile* shown = tile();
        if (!shown) {
            state.invalid = true;
            return state;
        }
        if (!view_->isVisible() || shown->rect.isEmpty()) state.invisible = true;
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    // A stale tile offers no actions; a live one offers press, which highlights, and open.
    QStringList actionNames() const override {
        if (!tile()) return {};
        return {pressAction(), openActionName()};
    }
    QString localizedActionName(const QString& name) const override {
        return name == openActionName() ? name : QAccessibleActionInterface::localizedActionName(name);
    }
    QString localizedActionDescription(const QString& name) const override {
        return name == openActionName() ? name : QAccessibleActionInterface::localizedActionDescription(name);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    void doAction(const QString& name) override {
        const TreemapView::Tile* shown = tile();
        if (!shown) return;
        StorageNode* node = shown->node;
        TreemapView* view = view_.data();
        // Either call may rebuild the tiles, and this element goes with them:
        // nothing of it is read afterwards.
        if (name == pressAction()) view->press(node);
        else if (name == openActionName()) view->open(*node);
    }

private:
    // Null when the view is gone, when the nodes changed since this element was made, or when the
    // index is past the current tiles; tiles() may lay them out first.
    const TreemapView::Tile* tile() const {
        if (!view_ || view_->tilesVersion() != version_) return nullptr;
        const auto& tiles = view_->tiles();
        return index_ < tiles.size() ? &tiles[index_] : nullptr;
    }

    QPointer<TreemapView> view_;
    std::size_t index_;
    quint64 version_;
};

// The view: its children are the tiles, made when first asked for, so a
// folder of many children costs nothing until a reader walks it.
class TreemapAccessible final : public QAccessibleWidget {
public:
    explicit TreemapAccessible(TreemapView* view) : QAccessibleWidget(view, QAccessible::Client) {}
    ~TreemapAccessible() override { dropTiles(); }

    // Reads the count straight from the view; child() and indexOfChild() call catchUp before they
    // touch tileIds_.
    int childCount() const override { return static_cast<int>(view()->tiles().size()); }

    // Ids are registered on first request and cached by index, so repeated calls for one index
    // return the same element until the tiles change; an out-of-range index gives null.
    QAccessibleInterface* child(int index) const override {
        catchUp();
        if (index < 0 || static_cast<std::size_t>(index) >= tileIds_.size()) return nullptr;
        QAccessible::Id& id = tileIds_[static_cast<std::size_t>(index)];
        if (id == 0) id = QAccessible::registerAccessibleInterface(new TileAccessible(view(), static_cast<std::size_t>(index)));
        return QAccessible::accessibleInterface(id);
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        catchUp();
        if (!child) return -1;
        const QAccessible::Id id = QAccessible::uniqueId(const_cast<QAccessibleInterface*>(child));
        for (std::size_t i = 0; i < tileIds_.size(); ++i)
            if (tileIds_[i] == id) return static_cast<int>(i);
        return -1;
    }

    // Maps the screen point into the view, finds the tile under it, and turns the tile's address
    // into its index by subtracting tiles().data().
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPointF local = view()->mapFromGlobal(QPoint(x, y));
        const TreemapView::Tile* hit = view()->tileAt(local);
        if (!hit) return nullptr;
        return child(static_cast<int>(hit - view()->tiles().data()));
    }

    QString text(QAccessible::Text kind) const override {
        // The empty folder's placeholder is painted; readers get its words.
        if (kind == QAccessible::Description && view()->isEmpty()) return qshown(S::mapEmptyFolder);
        return QAccessibleWidget::text(kind);
    }

private:
    TreemapView* view() const { return static_cast<TreemapView*>(widget()); }

    // Elements made for an earlier set of nodes name other nodes now.
    void catchUp() const {
        // Nothing changed when both the version and the count still match; otherwise every
        // registered tile element is deleted and there is one zero id per current tile.
        if (version_ == view()->tilesVersion() && tileIds_.size() == view()->tiles().size()) return;
        dropTiles();
        version_ = view()->tilesVersion();
        tileIds_.assign(view()->tiles().size(), 0);
    }

    // Deleting through QAccessible makes the registry forget each id. The destructor calls this
    // too, so registered tile elements go with the view's element.
    void dropTiles() const {
        for (QAccessible::Id id : tileIds_)
            if (id != 0) QAccessible::deleteAccessibleInterface(id);
        tileIds_.clear();
    }

    mutable std::vector<QAccessible::Id> tileIds_; // by tile, 0 until asked for
    mutable quint64 version_ = 0;
};

// Qt asks the installed factories for objects that have no element yet; returning null for
// anything other than a TreemapView leaves those objects to the other factories and the defaults.
QAccessibleInterface* makeTreemapAccessible(const QString&, QObject* object) {
    if (auto* view = qobject_cast<TreemapView*>(object)) return new TreemapAccessible(view);
    return nullptr;
}

} // namespace

// Installing the factory twice would register it twice; the flag makes every later call return at
// once.
void installTreemapAccessibility() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(makeTreemapAccessible);
}

} // namespace orvo
