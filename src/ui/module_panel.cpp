/*
 * Makes the module buttons and fits the main window around them. The constructor fills the two
 * picture lists, AddAppButton pairs each new record with a button whose click comes out as
 * buttonClicked, and ArrangeButtons places the shown ones row by row. Buttons are found again by
 * their record's address, so each shown record and the list's first need a button on this panel.
 */
#include "module_panel.h"

#include "model/appbuttonlist.h"
#include "model/module_record.h"
#include "resources/artwork.h"
#include "ui/appbutton.h"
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

ModuleRecord* ModulePanel::AddAppButton(Tappbuttonlist& list, WineInstallations* wine, TSafeRegistry& reg,
                                        Tapptype apptype, const QString& appname, embeddedicons icon,
                                        const QString& hint) {
    auto record = std::make_unique<ModuleRecord>(apptype, appname, ImageList1.value(icon).toImage());
    // Taken before the move below empties record; the object stays where it is, so the pointer
    // holds as long as the list keeps it.
    ModuleRecord* entry = record.get();
    entry->setWineInstallations(wine);
    entry->setHint(hint);
    entry->CheckRegistry(reg);
    list.Add(std::move(record));
    auto* button = new Tappbutton(this, *entry, &StateImageList);
    connect(button, &QToolButton::clicked, this, [this, entry] { emit buttonClicked(entry); });
    return entry;
}

void ModulePanel::ArrangeButtons(const Tappbuttonlist& list) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    if (list.Count() > 0) {
        const auto buttons = buttonsOn(*this);
        const QSize cell = buttons.value(list.GetItem(0))->size();
        int visible = 0;
        for (const auto& entry : list)
            visible += entry->isHidden() ? 0 : 1;

        m_window->centralWidget()->layout()->activate();
        // What the window needs around the panel; measured before setFixedSize changes the panel's
        // size, or the difference would be wrong.
        const QSize frame = m_window->sizeHint() - size();
        const GridFactors grid = ChooseGrid(visible, cell.width(), frame.width(), screen.width());
        setFixedSize(grid.columns * cell.width(), grid.rows * cell.height());
        m_window->setFixedSize(size() + frame);

        int k = 0;
        for (const auto& entry : list) {
            if (entry->isHidden())
                continue;
            // k counts shown records only, so hidden ones leave no gap: with 4 columns, k = 5 goes
            // to column 1, row 1.
            buttons.value(entry.get())
                ->move((k % grid.columns) * cell.width(), (k / grid.columns) * cell.height());
            ++k;
        }
    }
    m_window->move(screen.x() + (screen.width() - m_window->width()) / 2,
                   screen.y() + (screen.height() - m_window->height()) / 2);
}

} // namespace quorvel
