#pragma once

#include "model/catalogue.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QToolButton>

#include <optional>

namespace quorvel {

class ModuleRecord;

// One module's picture button: the record's picture with the badge of its state, its caption, tool tip and
// accessible description. It follows every change of the record and is deleted with it.
class Tappbutton : public QToolButton {
    Q_OBJECT
public:
    // stateImages belong to the window and must outlive the button.
    Tappbutton(QWidget* AOwner, ModuleRecord& record, const QList<QPixmap>* Astateimages);
    ~Tappbutton() override;

    ModuleRecord& record() const { return Frecord; }
    // Rebuilds the glyph from the module's picture plus the badge of its state.
    void UpdateIcon();
    // The glyph as drawn, badge included, with its transparent colour put back where it was masked out.
    QImage glyph() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Takes over what the record says now.
    void follow();
    // Shows the drawn glyph (ARGB32_Premultiplied, opaque, not shared) with its bottom-left colour made
    // transparent in place.
    void showGlyph(QImage drawn);
    // The accessible description and the tool tip follow the state and the versions.
    void updateDescription();

    ModuleRecord& Frecord;
    const QList<QPixmap>* Fstateimages;
    QImage Fshown; // the glyph as shown: the key colour masked out
    QRgb Fkey = 0; // the glyph's bottom-left colour, which the mask took away
    // What the badge drawn last shows, so that drawing the same again is skipped.
    struct DrawnBadge {
        Tappstate state;
        qint64 picture;
        qint64 statePicture;
        QString font;
        bool operator==(const DrawnBadge&) const = default;
    };
    std::optional<DrawnBadge> Fbadge;
};

// The module buttons on panel, by the record each shows.
QHash<const ModuleRecord*, Tappbutton*> buttonsOn(const QWidget& panel);

} // namespace quorvel
