/*
 * Builds the common frame of a dialog: a font, a painted strip of buttons and the final layout.
 * Fill the content and the bar first and call finishDialog last, because it measures both once and
 * then fixes the size.
 */
#include "dialog_frame.h"

#include "resources/artwork.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvel {

namespace {
constexpr int ButtonHeight = 24;
constexpr int ButtonWidth = 75;
} // namespace

QFont dialogFont() {
    QFont font(QStringLiteral("Arial"));
    // In pixels rather than points, so the text does not grow with the screen's logical DPI.
    font.setPixelSize(13);
    return font;
}

DialogButtonBar::DialogButtonBar(Shade shade, QWidget* parent)
    : QWidget(parent)
    , m_shade(shade)
    , m_layout(new QHBoxLayout(this)) {
    setObjectName(QStringLiteral("ToolBar1"));
    m_layout->setContentsMargins(8, 4, 8, 4);
    m_layout->setSpacing(6);
    // The stretch comes before every button and takes the spare width, which pushes the buttons to
    // the right edge.
    m_layout->addStretch(1);
}

QPushButton* DialogButtonBar::addButton(const QString& text, const QString& objectName) {
    auto* button = new QPushButton(text, this);
    button->setObjectName(objectName);
    button->setFixedHeight(ButtonHeight);
    button->setMinimumWidth(ButtonWidth);
    m_layout->addWidget(button);
    return button;
}

void DialogButtonBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QColor face = palette().color(QPalette::Window);
    if (m_shade == Shade::Gradient) {
        QLinearGradient shade(rect().topLeft(), rect().bottomLeft());
        // A factor above 100 divides the brightness: at 114 a face of value 228 becomes 200 at the
        // bottom edge.
        shade.setColorAt(0, face.darker(102));
        shade.setColorAt(1, face.darker(114));
        painter.fillRect(rect(), shade);
    } else {
        painter.fillRect(rect(), face.darker(106));
    }
    painter.setPen(face.darker(125));
    painter.drawLine(rect().topLeft(), rect().topRight());
}

void finishDialog(QDialog* dialog, QWidget* content, DialogButtonBar* bar, QSize designSize) {
    // The main window's icon, rendered once; a dialog of its own renders it.
    QWidget* owner = dialog->parentWidget();
    dialog->setWindowIcon(owner && !owner->windowIcon().isNull() ? owner->windowIcon()
                                                                 : programIcon(qApp->devicePixelRatio()));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Only the content stretches, so height the design adds goes to it and not to the bar.
    layout->addWidget(content, 1);
    layout->addWidget(bar);
    const int width = qMax(dialog->sizeHint().width(), designSize.width());
    // Wrapped text needs a height that depends on the width, so the width is settled first: with a
    // hint of 420 and a design of 400, the height is asked for at 420.
    const int height =
        layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : dialog->sizeHint().height();
    dialog->setFixedSize(width, qMax(height, designSize.height()));
}

} // namespace quorvel
