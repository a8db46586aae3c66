/*
 * Steers the keyboard focus of a button panel from outside, as an event filter on the panel and
 * its children. Key presses go to keyPress, which asks neighbour for the target; focus changes go
 * to makeCurrent, and shown or hidden buttons to settle. The tab stop is kept in the focus
 * policies: its holder has StrongFocus, the other visible buttons ClickFocus. Order is worked out
 * from the buttons' positions on each request, so moving them needs no notice.
 */
#include "grid_keyboard.h"

#include <QAbstractButton>
#include <QChildEvent>
#include <QKeyEvent>
#include <QWidget>

#include <algorithm>

namespace quorvel {

// The panel owns the filter. Children present now are hooked here, later ones on ChildAdded.
GridKeyboard::GridKeyboard(QWidget* panel)
    : QObject(panel)
    , m_panel(panel) {
    panel->installEventFilter(this);
    for (QObject* child : panel->children())
        child->installEventFilter(this);
}

QList<QAbstractButton*> GridKeyboard::buttons() const {
    QList<QAbstractButton*> visible;
    for (QObject* child : m_panel->children()) {
        auto* button = qobject_cast<QAbstractButton*>(child);
        // isHidden() looks at the button's own state, so buttons do not drop out merely because
        // the window is off screen.
        if (button && !button->isHidden())
            visible.append(button);
    }
    // Sorted by y, then x: buttons at (0,48), (100,0) and (0,0) come out as (0,0), (100,0),
    // (0,48). Buttons of one row must share the same y.
    std::stable_sort(visible.begin(), visible.end(), [](const QAbstractButton* a, const QAbstractButton* b) {
        return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x();
    });
    return visible;
}

void GridKeyboard::makeCurrent(QAbstractButton* button) {
    if (m_current == button)
        return;
    if (m_current)
        m_current->setFocusPolicy(Qt::ClickFocus);
    m_current = button;
    if (m_current)
        m_current->setFocusPolicy(Qt::StrongFocus);
}

// New buttons arrive with a focus policy of their own, so the others are demoted each time. With
// no visible button the holder becomes null.
void GridKeyboard::settle() {
    const QList<QAbstractButton*> visible = buttons();
    for (QAbstractButton* button : visible) {
        if (button != m_current)
            button->setFocusPolicy(Qt::ClickFocus);
    }
    if (!m_current || !visible.contains(m_current.data()))
        makeCurrent(visible.isEmpty() ? nullptr : visible.first());
}

QAbstractButton* GridKeyboard::neighbour(QAbstractButton* from, int key) const {
    const QList<QAbstractButton*> visible = buttons();
    const qsizetype at = visible.indexOf(from);
    if (visible.isEmpty() || at < 0)
        return nullptr;
    switch (key) {
    case Qt::Key_Home:
        return visible.first();
    case Qt::Key_End:
        return visible.last();
    case Qt::Key_Left:
        // Left and Right follow reading order across row ends: with three columns, Right from
        // index 2 goes to index 3, the next row's first.
        return at > 0 ? visible[at - 1] : nullptr;
    case Qt::Key_Right:
        return at + 1 < visible.size() ? visible[at + 1] : nullptr;
    case Qt::Key_Up:
    case Qt::Key_Down: {
        // The cell above or below, where a button stands there.
        const int dy = key == Qt::Key_Up ? -from->height() : from->height();
        // With a height of 40 at y 0, the centre is at 19 and the target at 59, inside the cell
        // spanning 40 to 79.
        const QPoint target = from->geometry().center() + QPoint(0, dy);
        for (QAbstractButton* button : visible) {
            if (button->geometry().contains(target))
                return button;
        }
        return nullptr;
    }
    default:
        return nullptr;
    }
}

// True swallows the key. That holds at an edge too, or the button's own arrow handling would move
// the focus.
bool GridKeyboard::keyPress(QAbstractButton* button, int key) {
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        button->click();
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
        // At an edge the focus stays: the arrows never leave the grid, Tab does.
        if (QAbstractButton* next = neighbour(button, key))
            next->setFocus(Qt::OtherFocusReason);
        return true;
    default:
        return false;
    }
}

bool GridKeyboard::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_panel) {
        // The child may still be under construction here, so it is hooked whatever it is; the cast
        // to a button waits until an event arrives.
        if (event->type() == QEvent::ChildAdded)
            static_cast<QChildEvent*>(event)->child()->installEventFilter(this);
        else if (event->type() == QEvent::Show)
            settle();
        return false;
    }
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (!button)
        return false;
    switch (event->type()) {
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Keypad keys carry this modifier and should act like the others; with Ctrl, Alt or Shift
        // the key passes through.
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        return modifiers == Qt::NoModifier && keyPress(button, key->key());
    }
    case QEvent::FocusIn:
        makeCurrent(button);
        break;
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
        settle();
        break;
    default:
        break;
    }
    return false;
}

} // namespace quorvel
