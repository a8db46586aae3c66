#pragma once

#include <QFont>
#include <QSize>
#include <QWidget>

class QDialog;
class QHBoxLayout;
class QPushButton;

namespace quorvel {

// What the options and exit dialogs share: their font, the strip of buttons along the bottom, and a size
// that is the design's unless this system's font needs more room.
QFont dialogFont();

class DialogButtonBar : public QWidget {
public:
    enum class Shade { Flat, Gradient };
    DialogButtonBar(Shade shade, QWidget* parent);
    // Right-aligned, in the order added.
    QPushButton* addButton(const QString& text, const QString& objectName);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Shade m_shade;
    QHBoxLayout* m_layout;
};

// Puts content above the bar and fixes the dialog's size.
void finishDialog(QDialog* dialog, QWidget* content, DialogButtonBar* bar, QSize designSize);

} // namespace quorvel
