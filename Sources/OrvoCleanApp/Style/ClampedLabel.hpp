#pragma once
// Plain text wrapped to the width it is given and cut after a number of lines,
// the last one ending in an ellipsis when text is left over (the whole text is
// then its tool tip). It takes the height its lines need at its actual width.

#include <QWidget>

namespace orvo {

class ClampedLabel : public QWidget {
    Q_OBJECT

public:
    ClampedLabel(const QString& text, int maxLines, QWidget* parent = nullptr);
    const QString& text() const { return text_; }
    void setText(const QString& text);
    void setColour(const QColor& colour);
    // Whether the text did not fit in its lines at the current width.
    bool isElided() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitHeight();
    // The lines as shown at `width`.
    QStringList lines(int width, bool* elided = nullptr) const;

    QString text_;
    int maxLines_;
};

} // namespace orvo
