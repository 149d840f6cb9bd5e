#pragma once
// Small pieces several screens share: a one-line path shortened in its middle
// (its tooltip shows it whole), a secondary-style plain-text label, and texts
// of the core's string views.

#include "OrvoCore/Text/DesktopWording.hpp"

#include <QLabel>
#include <QString>

#include <string>
#include <string_view>

namespace orvo {

inline QString qtext(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A text of the text table, or one built from its texts, as this desktop words
// it (OrvoCore/Text/DesktopWording.hpp). Every text a screen shows goes through here.
inline QString qshown(std::string_view text) { return QString::fromStdString(S::shown(text)); }

// A path on one line: as much as fits, cut in its middle; the whole path is its tooltip.
class PathLabel : public QLabel {
    Q_OBJECT

public:
    explicit PathLabel(const QString& path, QWidget* parent = nullptr);
    const QString& path() const { return path_; }
    void setPath(const QString& path);
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString path_;
};

// Plain text in the secondary colour, wrapped when asked.
QLabel* secondaryLabel(const QString& text, bool wrap, QWidget* parent = nullptr);

} // namespace orvo
