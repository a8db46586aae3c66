#pragma once

#include "model/catalogue.h"

#include <QList>
#include <QPixmap>
#include <QWidget>

class QMainWindow;

namespace quorvel {

class TSafeRegistry;
class ModuleRecord;
class Tappbuttonlist;
class WineInstallations;

// The icon panel: one picture button per module, with the state badges, laid out in a grid that the
// window is sized to.
class ModulePanel : public QWidget {
    Q_OBJECT
public:
    // window: sized to the grid and centred on the screen by ArrangeButtons.
    ModulePanel(QMainWindow* window, QWidget* parent);

    // Makes the module's record, adds it to list, and makes its button on the panel; gives the record, which
    // the list owns. wine: null where Windows programs run by themselves.
    ModuleRecord* AddAppButton(Tappbuttonlist& list, WineInstallations* wine, TSafeRegistry& reg,
                               Tapptype apptype, const QString& appname, embeddedicons icon,
                               const QString& hint);
    void ArrangeButtons(const Tappbuttonlist& list);

signals:
    void buttonClicked(ModuleRecord* entry);

private:
    QMainWindow* m_window;
    QList<QPixmap> ImageList1;
    QList<QPixmap> StateImageList;
};

} // namespace quorvel
