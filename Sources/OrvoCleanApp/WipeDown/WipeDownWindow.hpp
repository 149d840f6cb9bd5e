#pragma once
// One black window per screen while the wipe-down mode is on. It takes the
// keyboard focus and swallows every key, click, scroll, touch and gesture; only
// Escape, with or without modifiers, goes to the controller, which times the
// hold. Its overlay shows the hint lines for the first seconds and again while
// Escape is held, with a ring that fills as the hold goes on.

#include <cstdint>

#include <QPointer>
#include <QWidget>

class QLabel;
class QScreen;

namespace orvo {

class WipeDownController;

class WipeDownOverlay : public QWidget {
    Q_OBJECT

public:
    WipeDownOverlay(WipeDownController& controller, int hintMilliseconds, QWidget* parent = nullptr);
    ~WipeDownOverlay() override;

    bool showsHint() const { return showHint_; }
    // What the overlay shows now: the hint lines, the ring.
    bool hintShown() const;
    bool ringShown() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();

    WipeDownController& controller_;
    uint64_t token_ = 0;
    bool showHint_ = true;
    QWidget* ring_;
    QLabel* hint_;
    QLabel* limitHint_;
};

class WipeDownWindow : public QWidget {
    Q_OBJECT

public:
    WipeDownWindow(WipeDownController& controller, QScreen* screen, int hintMilliseconds);

    WipeDownOverlay* overlay() const { return overlay_; }

protected:
    bool event(QEvent* event) override;

private:
    WipeDownController& controller_;
    WipeDownOverlay* overlay_;
};

} // namespace orvo
