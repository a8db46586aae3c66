#include "appbutton.h"

#include "model/module_record.h"
#include "ui/plain_text.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionToolButton>

#include <utility>

namespace quorvel {

namespace {

// The font the badge is measured and drawn in: the platform's default interface font at 8 points,
// whatever font the window uses.
QFont badgeFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(8);
    return font;
}

// A picture to draw a glyph on, in the format it is shown in: the one copy of the picture a drawing makes.
QImage drawingCopy(const QImage& picture) {
    QImage image = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    image.detach(); // a picture already in that format comes back shared
    return image;
}

} // namespace

Tappbutton::Tappbutton(QWidget* AOwner, ModuleRecord& record, const QList<QPixmap>* Astateimages)
    : QToolButton(AOwner)
    , Frecord(record)
    , Fstateimages(Astateimages) {
    setObjectName(QStringLiteral("appbutton"));
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    setAutoRaise(false);
    setFocusPolicy(Qt::TabFocus);
    const QSize glyphSize = Frecord.Icon().deviceIndependentSize().toSize();
    setIconSize(glyphSize);
    const int textHeight = (AOwner ? AOwner->fontMetrics() : fontMetrics()).height();
    setFixedSize(glyphSize.width() + 16, glyphSize.height() + textHeight + 16);
    setAccessibleName(Frecord.appname());
    follow();
    if (!Fbadge)
        showGlyph(drawingCopy(Frecord.Icon()));
    connect(&Frecord, &ModuleRecord::changed, this, &Tappbutton::follow);
    connect(&Frecord, &QObject::destroyed, this, [this] { delete this; });
}

Tappbutton::~Tappbutton() = default;

void Tappbutton::follow() {
    setText(Frecord.caption());
    // Shown explicitly, so that the button is hidden only while its module is on the ignore list, whether
    // the window is up or not.
    setVisible(!Frecord.isHidden());
    // A new module has no badge until it has a state or a picture of its own; after that, a state or a
    // picture that did not change costs nothing here.
    if (Fbadge || Frecord.appstate() != as_undetermined || Frecord.IconDownloaded())
        UpdateIcon();
    updateDescription();
}

void Tappbutton::updateDescription() {
    const QString description = Frecord.description();
    if (accessibleDescription() != description)
        setAccessibleDescription(description);
    setToolTip(plainToolTip(Frecord.toolTip()));
}

void Tappbutton::paintEvent(QPaintEvent* event) {
    QToolButton::paintEvent(event);
    if (!hasFocus())
        return;
    // Styles mark the focus on the caption at most, if at all: a frame round the picture is seen at once.
    QStyleOptionToolButton option;
    initStyleOption(&option);
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this);
    QRect picture(QPoint(0, 0), iconSize());
    picture.moveCenter(QPoint(width() / 2, 0));
    picture.moveTop(frame + 2);
    QPainter painter(this);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(picture.adjusted(-2, -2, 2, 2));
}

void Tappbutton::UpdateIcon() {
    const Tappstate state = Frecord.appstate();
    const QImage& picture = Frecord.Icon();
    const QString caption = QString::fromUtf16(StateCaptions[state]);
    const QFont font = badgeFont();
    const QPixmap* statePicture = nullptr;
    if (Fstateimages && StateImageIndex[state] < Fstateimages->size())
        statePicture = &(*Fstateimages)[StateImageIndex[state]];
    // The window refreshes every button after a list is applied; most have nothing new to show.
    const DrawnBadge badge{state, picture.cacheKey(), statePicture ? statePicture->cacheKey() : 0,
                           font.key()};
    if (Fbadge && *Fbadge == badge)
        return;

    // Drawn straight into the image shown, which is then masked in place.
    QImage working = drawingCopy(picture);
    QPainter painter(&working);
    const QSizeF size = working.deviceIndependentSize();
    const int W = qRound(size.width());
    const int H = qRound(size.height());

    painter.setFont(font);
    const QFontMetrics metrics(font, &working);
    const int textWidth = metrics.horizontalAdvance(caption);
    const int textHeight = metrics.height();

    const int s = statePicture ? qRound(statePicture->deviceIndependentSize().width()) : 18;
    const int d = s + 8;
    const QRect circle(W - 8 - d, H - 8 - d, d, d);
    const QRect label(circle.left() - textWidth, circle.top() + (d - textHeight) / 2, textWidth, textHeight);

    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(circle).adjusted(0.5, 0.5, -0.5, -0.5));
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(label, Qt::white);

    painter.setPen(stateColour(state));
    painter.drawText(QPoint(label.left(), label.top() + metrics.ascent()), caption);
    if (statePicture)
        painter.drawPixmap(circle.topLeft() + QPoint(4, 4), *statePicture);
    painter.end();

    showGlyph(std::move(working));
    Fbadge = badge;
}

void Tappbutton::showGlyph(QImage drawn) {
    // The old bit-button rule: every pixel of the colour of the bottom-left pixel is drawn transparent. In
    // the premultiplied format an opaque pixel reads as it does unpremultiplied, and transparent is 0.
    if (!drawn.isNull()) {
        const int width = drawn.width();
        const int height = drawn.height();
        Fkey = reinterpret_cast<const QRgb*>(drawn.constScanLine(height - 1))[0];
        for (int y = 0; y < height; ++y) {
            auto* line = reinterpret_cast<QRgb*>(drawn.scanLine(y));
            for (int x = 0; x < width; ++x) {
                if (line[x] == Fkey)
                    line[x] = 0;
            }
        }
    }
    Fshown = drawn;
    setIcon(QIcon(QPixmap::fromImage(std::move(drawn))));
}

QHash<const ModuleRecord*, Tappbutton*> buttonsOn(const QWidget& panel) {
    QHash<const ModuleRecord*, Tappbutton*> buttons;
    for (auto* button : panel.findChildren<Tappbutton*>(Qt::FindDirectChildrenOnly))
        buttons.insert(&button->record(), button);
    return buttons;
}

QImage Tappbutton::glyph() const {
    if (Fshown.isNull())
        return {};
    // Pictures and badges are opaque: only the mask left pixels transparent.
    QImage drawn(Fshown.size(), QImage::Format_RGB32);
    drawn.setDevicePixelRatio(Fshown.devicePixelRatio());
    for (int y = 0; y < drawn.height(); ++y) {
        const auto* shown = reinterpret_cast<const QRgb*>(Fshown.constScanLine(y));
        auto* line = reinterpret_cast<QRgb*>(drawn.scanLine(y));
        for (int x = 0; x < drawn.width(); ++x)
            line[x] = qAlpha(shown[x]) == 0 ? Fkey : shown[x];
    }
    return drawn;
}

} // namespace quorvel
