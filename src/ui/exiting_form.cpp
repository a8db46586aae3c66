#include "exiting_form.h"

#include "resources/artwork.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace quorvel {

namespace {

const QSize ClientSize(359, 116);
constexpr int ButtonHeight = 24;
constexpr int ButtonWidth = 75;
constexpr int LabelGap = 16;

// The strip along the bottom that holds the buttons, shaded from the dialog's colour downwards.
class GradientButtonBar : public QWidget {
public:
    explicit GradientButtonBar(QWidget* parent)
        : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QColor face = palette().color(QPalette::Window);
        QLinearGradient shade(rect().topLeft(), rect().bottomLeft());
        shade.setColorAt(0, face.darker(102));
        shade.setColorAt(1, face.darker(114));
        painter.fillRect(rect(), shade);
        painter.setPen(face.darker(125));
        painter.drawLine(rect().topLeft(), rect().topRight());
    }
};

QPushButton* barButton(const QString& text, const QString& name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFixedHeight(ButtonHeight);
    button->setMinimumWidth(ButtonWidth);
    return button;
}

} // namespace

TExitingForm::TExitingForm(QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("ExitingForm"));
    setWindowTitle(QStringLiteral("Confirm exiting method ..."));
    setWindowIcon(programIcon());
    QFont dialogFont(QStringLiteral("Arial"));
    dialogFont.setPixelSize(13);
    setFont(dialogFont);

    // Made first, so that the buttons open the tab order.
    auto* toolBar = new GradientButtonBar(this);
    toolBar->setObjectName(QStringLiteral("ToolBar1"));
    OkButton = barButton(QStringLiteral("&OK"), QStringLiteral("OkButton"), toolBar);
    OkButton->setDefault(true);
    CancelButton = barButton(QStringLiteral("&Cancel"), QStringLiteral("CancelButton"), toolBar);
    auto* barLayout = new QHBoxLayout(toolBar);
    barLayout->setContentsMargins(8, 4, 8, 4);
    barLayout->setSpacing(6);
    barLayout->addStretch(1);
    barLayout->addWidget(OkButton);
    barLayout->addWidget(CancelButton);

    auto* content = new QWidget(this);
    Label1 = new QLabel(QStringLiteral("Please decide how Quorvel Updater shall be exited..."), content);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);
    CloseRadioButton = new QRadioButton(QStringLiteral("Minimize to Sys-Tray (keep running)"), content);
    CloseRadioButton->setObjectName(QStringLiteral("CloseRadioButton"));
    ExitRadioButton = new QRadioButton(QStringLiteral("Exit Quorvel Updater completely"), content);
    ExitRadioButton->setObjectName(QStringLiteral("ExitRadioButton"));
    ExitRadioButton->setChecked(true);

    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(12, 6, 12, 5);
    contentLayout->setSpacing(0);
    contentLayout->addWidget(Label1);
    contentLayout->addSpacing(LabelGap - contentLayout->spacing());
    contentLayout->addWidget(CloseRadioButton);
    contentLayout->addWidget(ExitRadioButton);
    contentLayout->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content, 1);
    layout->addWidget(toolBar);

    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

    setTabOrder(CancelButton, OkButton);
    setTabOrder(OkButton, CloseRadioButton);
    setTabOrder(CloseRadioButton, ExitRadioButton);
    // The first in tab order starts with the focus (a dialog would otherwise give it to its default button),
    // so that Enter on opening keeps the window rather than ending the program.
    CancelButton->setFocus();

    // The size of the design, grown only where this system's font needs more room than it gives.
    const int width = qMax(sizeHint().width(), ClientSize.width());
    const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : sizeHint().height();
    setFixedSize(width, qMax(height, ClientSize.height()));
}

bool TExitingForm::Execute(TExiting& ex) {
    if (exec() != QDialog::Accepted)
        return false;
    ex = ExitRadioButton->isChecked() ? ex_exit : ex_keep;
    return true;
}

} // namespace quorvel
