#pragma once
// What a screen identifier without a screen shows: a large symbol over a
// title, centred, with no description.

#include <QWidget>

#include <string>

namespace orvo {

class Placeholder : public QWidget {
    Q_OBJECT

public:
    Placeholder(const QString& title, const std::string& symbol, QWidget* parent = nullptr);
    QString title() const { return title_; }
    const std::string& symbol() const { return symbol_; }

private:
    QString title_;
    std::string symbol_;
};

} // namespace orvo
