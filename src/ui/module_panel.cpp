#include "module_panel.h"

#include "model/appbutton.h"
#include "model/appbuttonlist.h"
#include "resources/artwork.h"
#include "ui/grid.h"
#include "ui/grid_keyboard.h"

#include <QGuiApplication>
#include <QLayout>
#include <QMainWindow>
#include <QScreen>

namespace quorvel {

ModulePanel::ModulePanel(QMainWindow* window, QWidget* parent)
    : QWidget(parent)
    , m_window(window) {
    setObjectName(QStringLiteral("IconPanel"));
    const qreal dpr = qApp->devicePixelRatio();
    for (int i = 0; i < EmbeddedIconCount; ++i)
        ImageList1.append(modulePicture(i, dpr));
    for (int i = 0; i < StateImageCount; ++i)
        StateImageList.append(statePicture(i, dpr));
    new GridKeyboard(this);
}

Tappbutton* ModulePanel::AddAppButton(Tappbuttonlist& list, WineInstallations* wine, TSafeRegistry& reg,
                                      Tapptype apptype, const QString& appname, embeddedicons icon,
                                      const QString& hint) {
    auto* entry = new Tappbutton(this, apptype, appname, ImageList1.value(icon), &StateImageList);
    entry->setWineInstallations(wine);
    entry->setHint(hint);
    connect(entry, &QToolButton::clicked, this, [this, entry] { emit buttonClicked(entry); });
    // Shown explicitly, so that its hidden flag means "on the ignore list" even before the window appears.
    entry->show();
    entry->CheckRegistry(reg);
    list.Add(entry);
    return entry;
}

void ModulePanel::ArrangeButtons(const Tappbuttonlist& list) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    if (list.Count() > 0) {
        const QSize cell = list.GetItem(0)->size();
        int visible = 0;
        for (const auto& entry : list)
            visible += entry->isHidden() ? 0 : 1;

        m_window->centralWidget()->layout()->activate();
        const QSize frame = m_window->sizeHint() - size();
        const GridFactors grid = ChooseGrid(visible, cell.width(), frame.width(), screen.width());
        setFixedSize(grid.columns * cell.width(), grid.rows * cell.height());
        m_window->setFixedSize(size() + frame);

        int k = 0;
        for (const auto& entry : list) {
            if (entry->isHidden())
                continue;
            entry->move((k % grid.columns) * cell.width(), (k / grid.columns) * cell.height());
            ++k;
        }
    }
    m_window->move(screen.x() + (screen.width() - m_window->width()) / 2,
                   screen.y() + (screen.height() - m_window->height()) / 2);
}

} // namespace quorvel
