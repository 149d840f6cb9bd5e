#pragma once
// Pieces the system junk, maintenance and check-up pages share: the header with the
// page's tile, title and note, and the one-line failure label.

#include <QString>
#include <QWidget>

#include <string_view>

class QLabel;

namespace orvo {

// The tile of the page's style beside its title and note.
// `title`: where the page is no screen of the registry's (the check-up's), its own.
QWidget* pageHeader(std::string_view screenKey, std::string_view note, const char* noteObjectName, QWidget* parent,
                    std::string_view title = {});

// A warning symbol beside a text, in the secondary style; hidden until given a text.
class FailureLabel : public QWidget {
    Q_OBJECT

public:
    FailureLabel(const char* objectName, QWidget* parent = nullptr);
    void setFailure(const QString& text); // empty hides it
    QString text() const;

private:
    QLabel* text_;
};

} // namespace orvo
