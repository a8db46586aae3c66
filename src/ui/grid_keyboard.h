#pragma once

#include <QAbstractButton>
#include <QList>
#include <QObject>
#include <QPointer>

namespace quorvel {

// Makes a panel of buttons laid out in a grid one stop in the tab chain: only the button last focused (at
// first the first one) takes the focus by Tab; the arrow keys move between the visible buttons in grid
// order, Home and End to the first and the last, Enter presses the button (Space does already).
class GridKeyboard : public QObject {
    Q_OBJECT
public:
    explicit GridKeyboard(QWidget* panel);

    // The visible buttons, row by row.
    QList<QAbstractButton*> buttons() const;
    // The button the tab chain stops at.
    QAbstractButton* current() const { return m_current; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool keyPress(QAbstractButton* button, int key);
    QAbstractButton* neighbour(QAbstractButton* from, int key) const;
    void makeCurrent(QAbstractButton* button);
    // Gives the tab stop to a visible button when its holder went or when none has it yet.
    void settle();

    QWidget* m_panel;
    QPointer<QAbstractButton> m_current;
};

} // namespace quorvel
