#pragma once
// The catalogue of the application: a card for every scan tool and every screen
// that is not a scan, narrowed by a search over title and note, with a
// favourites star and the last time the action log saw each tool act, and an
// Open button that switches the main window to the entry. It writes nothing
// itself: the star goes through the favourites of the state, Open through the
// selected screen.

#include "OrvoCleanApp/Shell/ScreenFactory.hpp"

#include <QWidget>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class QGridLayout;
class QLineEdit;
class QToolButton;

namespace orvo {

class AllToolsView : public QWidget {
    Q_OBJECT

public:
    explicit AllToolsView(const ScreenContext& context, QWidget* parent = nullptr);
    ~AllToolsView() override;

    // Module name -> when it last acted, read from the action log when the
    // screen was made; never recomputed while it stays.
    const std::map<std::string, double>& lastRun() const { return lastRun_; }
    // The ids of the cards the search leaves, tools first.
    std::vector<std::string> shownIDs() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Card {
        std::string id;
        QString title;
        QString note;
        bool isTool = false;
        QWidget* widget = nullptr;
        QToolButton* star = nullptr;
    };

    void buildCards();
    void filter();
    void placeCards();
    void showFavourites();
    static bool matches(const Card& card, const QString& search);

    const ScreenContext context_;
    std::map<std::string, double> lastRun_;
    QLineEdit* search_;
    QWidget* grid_;
    QGridLayout* gridLayout_;
    std::vector<Card> cards_;
    int columns_ = 0;
};

void registerAllToolsScreen(ScreenFactory& screens);

} // namespace orvo
