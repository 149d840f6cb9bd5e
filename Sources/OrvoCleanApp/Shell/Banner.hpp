#pragma once
// A one-line message on a glass panel, its symbol before it: the tool page's
// last error, and the notices of the results and storage-map screens.

#include <QWidget>

#include <string>

class QLabel;

namespace orvo {

class Banner : public QWidget {
    Q_OBJECT

public:
    Banner(const QString& text, const std::string& symbol, QWidget* parent = nullptr);
    QString text() const;
    const std::string& symbol() const { return symbol_; }

private:
    QLabel* text_;
    std::string symbol_;
};

} // namespace orvo
