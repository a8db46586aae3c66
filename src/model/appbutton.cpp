#include "appbutton.h"

#include "model/jpeg_image.h"
#include "model/wine_installations.h"
#include "util/safe_registry.h"
#include "util/text.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionToolButton>

#include <utility>

namespace quorvel {

namespace {

// The side of the family's module pictures, which the badge is laid out for.
constexpr int ModulePictureSide = 128;

// The font the badge is measured and drawn in: the platform's default interface font at 8 points,
// whatever font the window uses.
QFont badgeFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(8);
    return font;
}

// A picture to draw a glyph on, in the format it is shown in: the one copy of the picture a drawing makes.
QImage drawingCopy(const QPixmap& picture) {
    QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    image.detach(); // a picture already in that format comes back shared
    return image;
}

} // namespace

QString StateDescription(Tappstate state, const Tversion& installed, const Tversion& available) {
    const QString caption = QString::fromUtf16(StateCaptions[state]).trimmed();
    QStringList versions;
    const bool showInstalled = state == as_uptodate || state == as_outofdate;
    if (showInstalled && !VersionIsNull(installed))
        versions << QStringLiteral("installed ") + VersionToStr(installed);
    if (state != as_undetermined && state != as_unavailable && !VersionIsNull(available))
        versions << QStringLiteral("available ") + VersionToStr(available);
    if (state == as_installed && !VersionIsNull(installed))
        return caption + u' ' + VersionToStr(installed) +
               (versions.isEmpty() ? QString() : QStringLiteral(", ") + versions.join(QStringLiteral(", ")));
    return versions.isEmpty() ? caption
                              : caption + QStringLiteral(": ") + versions.join(QStringLiteral(", "));
}

Tappbutton::Tappbutton(QWidget* AOwner, Tapptype Aapptype, const QString& Aappname, const QPixmap& bmp,
                       const QList<QPixmap>* Astateimages)
    : QToolButton(AOwner)
    , Ficon(bmp)
    , Fregistrykey(QString::fromUtf16(KnownApps[Aapptype].registrykey))
    , Fappname(Aappname)
    , Fapptype(Aapptype)
    , Fstateimages(Astateimages) {
    setObjectName(QStringLiteral("appbutton"));
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    setAutoRaise(false);
    setFocusPolicy(Qt::TabFocus);
    showGlyph(drawingCopy(Ficon));
    setText(Fappname);
    const QSize glyphSize = Ficon.deviceIndependentSize().toSize();
    setIconSize(glyphSize);
    const int textHeight = (AOwner ? AOwner->fontMetrics() : fontMetrics()).height();
    setFixedSize(glyphSize.width() + 16, glyphSize.height() + textHeight + 16);
    setAccessibleName(Fappname);
    updateDescription();
}

Tappbutton::~Tappbutton() = default;

bool Tappbutton::isUpdaterEntry() const {
    return sameTextAscii(Fappname, QString::fromUtf16(UpdaterAppName));
}

void Tappbutton::setAppstate(Tappstate state) {
    if (state == Fappstate)
        return;
    Fappstate = state;
    UpdateIcon();
}

void Tappbutton::setVersion(const Tversion& v) {
    Fversion = v;
    FversionStamp = {};
    updateDescription();
}

void Tappbutton::setKnownversion(const Tversion& v) {
    Fknownversion = v;
    updateDescription();
}

void Tappbutton::updateDescription() {
    const QString description = StateDescription(Fappstate, Fversion, Fknownversion);
    if (accessibleDescription() != description)
        setAccessibleDescription(description);
    updateToolTip();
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
    const QString caption = QString::fromUtf16(StateCaptions[Fappstate]);
    const QFont font = badgeFont();
    const QPixmap* statePicture = nullptr;
    if (Fstateimages && StateImageIndex[Fappstate] < Fstateimages->size())
        statePicture = &(*Fstateimages)[StateImageIndex[Fappstate]];
    // The window refreshes every button after a list is applied; most have nothing new to show.
    const DrawnBadge badge{Fappstate, Ficon.cacheKey(), statePicture ? statePicture->cacheKey() : 0,
                           font.key()};
    if (Fbadge && *Fbadge == badge)
        return;

    // Drawn straight into the image shown, which is then masked in place.
    QImage working = drawingCopy(Ficon);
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

    painter.setPen(stateColour(Fappstate));
    painter.drawText(QPoint(label.left(), label.top() + metrics.ascent()), caption);
    if (statePicture)
        painter.drawPixmap(circle.topLeft() + QPoint(4, 4), *statePicture);
    painter.end();

    showGlyph(std::move(working));
    Fbadge = badge;
    updateDescription();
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

void Tappbutton::readInstalledVersion(const QString& path, const QString& wineprefix) {
    // Every check of the state would read the whole executable again (the program's own, for its entry):
    // it is read only when it is another file or has changed since.
    const QFileInfo file(path);
    const FileStamp stamp{path, file.size(), file.fileTime(QFileDevice::FileModificationTime),
                          file.fileTime(QFileDevice::FileMetadataChangeTime)};
    if (!(stamp == FversionStamp)) {
        Fversion = GetFileVersion(path);
        FversionStamp = stamp;
    }
    Fexepath = path;
    if (Fwineprefix != wineprefix) {
        Fwineprefix = wineprefix;
        updateToolTip();
    }
    if (!VersionIsNull(Fversion))
        setText(Fappname + QStringLiteral(" v") + VersionToStr(Fversion));
    updateDescription();
}

void Tappbutton::setHint(const QString& hint) {
    Fhint = hint;
    updateToolTip();
}

void Tappbutton::setWithheld(const QString& reason) {
    if (reason == Fwithheld)
        return;
    Fwithheld = reason;
    updateToolTip();
}

void Tappbutton::updateToolTip() {
    QStringList lines;
    if (!Fhint.isEmpty())
        lines.append(Fhint);
    if (!Fwineprefix.isEmpty())
        lines.append(QStringLiteral("Windows program in the Wine prefix %1").arg(Fwineprefix));
    if (!Fwineproblem.isEmpty())
        lines.append(Fwineproblem);
    lines.append(accessibleDescription());
    if (!Fwithheld.isEmpty())
        lines.append(Fwithheld);
    setToolTip(lines.join(u'\n'));
}

// A module the hive has no path for may be installed in the Wine prefix.
bool Tappbutton::checkWine() {
    if (!Fwine)
        return false;
    const auto found = Fwine->find(Fregistrykey);
    if (!found) {
        Fwineproblem = Fwine->problem();
        return false;
    }
    setAppstate(as_installed);
    readInstalledVersion(found->exepath, found->prefix);
    return true;
}

void Tappbutton::CheckRegistry(TSafeRegistry& reg) {
    const QString problem = std::exchange(Fwineproblem, QString());
    checkInstallation(reg);
    if (Fwineproblem != problem)
        updateToolTip();
}

void Tappbutton::checkInstallation(TSafeRegistry& reg) {
    const auto isFile = [](const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); };

    if (isUpdaterEntry()) {
        setAppstate(as_installed);
        const QString path = QCoreApplication::applicationFilePath();
        if (isFile(path))
            readInstalledVersion(path);
        else
            setAppstate(as_notinstalled);
        return;
    }
    if (Fregistrykey.isEmpty()) {
        setAppstate(as_unavailable);
        return;
    }
    const QString key = QStringLiteral("Software\\") + Fregistrykey;
    if (!reg.KeyExists(key) || !reg.OpenKey(key, false)) {
        if (!checkWine())
            setAppstate(as_notinstalled);
        return;
    }
    const QString path = reg.ReadExpandedString(QStringLiteral("Path"), QString());
    reg.CloseKey();
    if (path.isEmpty() && checkWine())
        return;
    setAppstate(as_installed);
    if (isFile(path))
        readInstalledVersion(path);
    else
        setAppstate(as_notinstalled);
}

void Tappbutton::setsettings(const QString& dl, const QString& rk, const Tversion& vs) {
    Fdownloadpath = dl;
    Fregistrykey = rk;
    Fknownversion = vs;
    updateDescription();
}

void Tappbutton::setsettings(TSafeRegistry& reg) {
    CheckRegistry(reg);
    if (Fappstate == as_notinstalled || Fappstate == as_unavailable)
        return;
    setAppstate(VersionLess(Fversion, Fknownversion) ? as_outofdate : as_uptodate);
}

void Tappbutton::setsettings(TSafeRegistry& reg, const QString& dl, const QString& rk, const Tversion& vs) {
    setsettings(dl, rk, vs);
    setsettings(reg);
}

bool Tappbutton::SetDownloadedIcon(const QByteArray& jpegData, QString* errorMessage) {
    const JpegDecodeResult decoded = decodeJpeg(jpegData);
    if (!decoded.error.isEmpty() || decoded.image.isNull()) {
        if (errorMessage)
            *errorMessage = decoded.error;
        return false;
    }
    QImage image = decoded.image.convertToFormat(QImage::Format_RGB32);
    constexpr QRgb Marker = qRgb(255, 255, 0);
    if (image.width() < ModulePictureSide || image.height() < ModulePictureSide) {
        // The badge and its label need a module picture's room: a smaller picture is centred in it, on the
        // marker's colour, which the button shows transparent.
        QImage room(qMax(image.width(), ModulePictureSide), qMax(image.height(), ModulePictureSide),
                    QImage::Format_RGB32);
        room.fill(Marker);
        QPainter painter(&room);
        painter.drawImage((room.width() - image.width()) / 2, (room.height() - image.height()) / 2, image);
        painter.end();
        image = std::move(room);
    }
    // The marker makes the bottom-left colour, and so the transparent one, a colour of our choosing.
    image.setPixel(0, image.height() - 1, Marker);
    // Whatever follows the end marker is no part of the picture and is not kept or saved.
    Fjpg = jpegData.left(decoded.size);
    Ficon = QPixmap::fromImage(image);
    Ficondownloaded = true;
    UpdateIcon();
    return true;
}

} // namespace quorvel
