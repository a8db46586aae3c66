#include "options_form.h"

#include "resources/artwork.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace quorvel {

namespace {

const QSize ClientSize(362, 140);
constexpr int ButtonHeight = 24;
constexpr int ButtonWidth = 75;

// The strip along the bottom that holds the buttons: a shade darker than the dialog, with a line on top.
class ButtonBar : public QWidget {
public:
    explicit ButtonBar(QWidget* parent)
        : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QColor face = palette().color(QPalette::Window);
        painter.fillRect(rect(), face.darker(106));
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

Toptionsform::Toptionsform(QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("optionsform"));
    setWindowTitle(QStringLiteral("Options ..."));
    setWindowIcon(programIcon());
    QFont dialogFont(QStringLiteral("Arial"));
    dialogFont.setPixelSize(13);
    setFont(dialogFont);

    // Made first, so that the buttons open the tab order.
    auto* toolBar = new ButtonBar(this);
    toolBar->setObjectName(QStringLiteral("ToolBar1"));
    BitBtn1 = barButton(QStringLiteral("OK"), QStringLiteral("BitBtn1"), toolBar);
    BitBtn1->setDefault(true);
    BitBtn2 = barButton(QStringLiteral("&Cancel"), QStringLiteral("BitBtn2"), toolBar);
    auto* barLayout = new QHBoxLayout(toolBar);
    barLayout->setContentsMargins(8, 4, 8, 4);
    barLayout->setSpacing(6);
    barLayout->addStretch(1);
    barLayout->addWidget(BitBtn1);
    barLayout->addWidget(BitBtn2);

    auto* content = new QWidget(this);
    Label1 = new QLabel(QStringLiteral("On exiting program ..."), content);
    Label1->setObjectName(QStringLiteral("Label1"));
    exit_opendialog_checkbox =
        new QRadioButton(QStringLiteral("... open dialog and let the user decide"), content);
    exit_opendialog_checkbox->setObjectName(QStringLiteral("exit_opendialog_checkbox"));
    exit_opendialog_checkbox->setChecked(true);
    exit_exitprogram_checkbox =
        new QRadioButton(QStringLiteral("... always exit program completely without asking"), content);
    exit_exitprogram_checkbox->setObjectName(QStringLiteral("exit_exitprogram_checkbox"));
    exit_minimize_checkbox =
        new QRadioButton(QStringLiteral("... always minimize program without asking"), content);
    exit_minimize_checkbox->setObjectName(QStringLiteral("exit_minimize_checkbox"));

    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(12, 8, 12, 6);
    contentLayout->setSpacing(0);
    contentLayout->addWidget(Label1);
    contentLayout->addSpacing(6);
    contentLayout->addWidget(exit_opendialog_checkbox);
    contentLayout->addWidget(exit_exitprogram_checkbox);
    contentLayout->addWidget(exit_minimize_checkbox);
    contentLayout->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content, 1);
    layout->addWidget(toolBar);

    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);

    setTabOrder(BitBtn1, BitBtn2);
    setTabOrder(BitBtn2, exit_opendialog_checkbox);
    setTabOrder(exit_opendialog_checkbox, exit_exitprogram_checkbox);
    setTabOrder(exit_exitprogram_checkbox, exit_minimize_checkbox);

    // The size of the design, grown only where this system's font needs more room than it gives.
    const int width = qMax(sizeHint().width(), ClientSize.width());
    const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : sizeHint().height();
    setFixedSize(width, qMax(height, ClientSize.height()));
}

bool Toptionsform::Execute(Texitingmode& Aexitingmode) {
    Setexitingmode(Aexitingmode);
    if (exec() != QDialog::Accepted)
        return false;
    Aexitingmode = Getexitingmode();
    return true;
}

Texitingmode Toptionsform::Getexitingmode() const {
    if (exit_opendialog_checkbox->isChecked())
        return em_dialog;
    if (exit_exitprogram_checkbox->isChecked())
        return em_exit;
    return em_minimize;
}

void Toptionsform::Setexitingmode(Texitingmode mode) {
    if (Getexitingmode() == mode)
        return;
    switch (mode) {
    case em_dialog:
        exit_opendialog_checkbox->setChecked(true);
        break;
    case em_exit:
        exit_exitprogram_checkbox->setChecked(true);
        break;
    case em_minimize:
        exit_minimize_checkbox->setChecked(true);
        break;
    }
}

} // namespace quorvel
