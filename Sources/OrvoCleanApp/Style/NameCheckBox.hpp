#pragma once
// A file's name cut keeping its end, and a tick box labelled with such a
// name: of names that start alike, the end is what tells them apart (a
// file's extension, a log's rotation number).

#include <QCheckBox>
#include <QString>

namespace orvo {

// A tick box labelled with a file's name: as much of it as its room holds,
// cut keeping its end; the whole name is its tooltip. It asks for the room of
// the whole name but takes less, so a long name never pushes what stands
// beside it out of its row.
class NameCheckBox : public QCheckBox {
    Q_OBJECT

public:
    explicit NameCheckBox(const QString& name, QWidget* parent = nullptr);
    const QString& name() const { return name_; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The box's width beside its label's text.
    int boxWidth() const;
    QString name_;
};

} // namespace orvo
