#pragma once
// The pill-shaped tab row above the screens of a pillar. Each pill carries the
// tab's tile and title and is found by "subtab." + the tab's screen identifier.

#include "OrvoCleanApp/Shell/NavPillar.hpp"

#include <QScrollArea>

#include <functional>
#include <string>
#include <vector>

class QAbstractButton;

namespace orvo {

class SubTabBar : public QScrollArea {
    Q_OBJECT

public:
    using Select = std::function<void(const std::string& id)>;

    SubTabBar(std::vector<NavPillar::Tab> tabs, std::string selected, Select select, QWidget* parent = nullptr);
    const std::vector<NavPillar::Tab>& tabs() const { return tabs_; }
    const std::string& selected() const { return selected_; }
    QAbstractButton* pill(const std::string& id) const;
    // The pills have left out their tiles to fit the bar's width.
    bool isCompact() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void fitPills();

    QWidget* fade_;
    std::vector<QAbstractButton*> pills_; // in the order of the tabs
    std::vector<NavPillar::Tab> tabs_;
    std::string selected_;
    Select select_;
};

} // namespace orvo
