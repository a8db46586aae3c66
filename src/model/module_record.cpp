/*
 * Keeps one module's state, versions, caption and picture in step with the installation found for
 * it. CheckRegistry looks in the hive first and in the Wine prefix when the hive has no path, then
 * reads the executable's version. It settles only whether the module is there; setsettings(reg)
 * goes on to compare the installed version with the known one, so the registry key and the known
 * version must be set before it. Changes reach the button through changed(), which the setters for
 * state, hidden and withheld emit only when the value differs.
 */
#include "module_record.h"

#include "model/jpeg_image.h"
#include "model/wine_installations.h"
#include "util/safe_registry.h"
#include "util/text.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPainter>
#include <QStringList>

#include <utility>

namespace quorvel {

namespace {

// The side of the family's module pictures, which the badge is laid out for.
constexpr int ModulePictureSide = 128;

} // namespace

// The available version is named in every state but as_undetermined and as_unavailable, the
// installed one after "installed" only when the two have been compared. In as_installed it follows
// the caption directly: 1.2 with 2 available gives the caption, then " 1.2, available 2". Null
// versions are left out, so with neither known the caption stands alone. The state is an index
// into StateCaptions, which needs an entry for each one.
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

// The registry key comes from the KnownApps row of the type and holds until setsettings or
// setRegistrykey replaces it. The caption starts as the bare name; readInstalledVersion adds the
// version.
ModuleRecord::ModuleRecord(Tapptype Aapptype, const QString& Aappname, const QImage& bmp)
    : Ficon(bmp)
    , Fregistrykey(QString::fromUtf16(KnownApps[Aapptype].registrykey))
    , Fappname(Aappname)
    , Fcaption(Aappname)
    , Fapptype(Aapptype) {}

ModuleRecord::~ModuleRecord() = default;

bool ModuleRecord::isUpdaterEntry() const {
    return sameTextAscii(Fappname, QString::fromUtf16(UpdaterAppName));
}

void ModuleRecord::setAppstate(Tappstate state) {
    // Setting the same state again stays silent, so repeated checks that find nothing new here do
    // not make the button redraw.
    if (state == Fappstate)
        return;
    Fappstate = state;
    emit changed();
}

void ModuleRecord::setVersion(const Tversion& v) {
    Fversion = v;
    // A version set by hand belongs to no file. The empty stamp matches no real path, so the next
    // readInstalledVersion reads the executable instead of keeping this value.
    FversionStamp = {};
    emit changed();
}

void ModuleRecord::setKnownversion(const Tversion& v) {
    Fknownversion = v;
    emit changed();
}

void ModuleRecord::setHidden(bool hidden) {
    if (hidden == Fhidden)
        return;
    Fhidden = hidden;
    emit changed();
}

void ModuleRecord::setHint(const QString& hint) {
    Fhint = hint;
    emit changed();
}

void ModuleRecord::setWithheld(const QString& reason) {
    if (reason == Fwithheld)
        return;
    Fwithheld = reason;
    emit changed();
}

QString ModuleRecord::description() const {
    return StateDescription(Fappstate, Fversion, Fknownversion);
}

QString ModuleRecord::toolTip() const {
    QStringList lines;
    if (!Fhint.isEmpty())
        lines.append(Fhint);
    if (!Fwineprefix.isEmpty())
        lines.append(QStringLiteral("Windows program in the Wine prefix %1").arg(Fwineprefix));
    if (!Fwineproblem.isEmpty())
        lines.append(Fwineproblem);
    // The one line that is added unconditionally; the others appear only when they have text.
    lines.append(description());
    if (!Fwithheld.isEmpty())
        lines.append(Fwithheld);
    return lines.join(u'\n');
}

void ModuleRecord::readInstalledVersion(const QString& path, const QString& wineprefix) {
    // Every check of the state would read the whole executable again (the program's own, for its entry):
    // it is read only when it is another file or has changed since.
    const QFileInfo file(path);
    // The metadata change time is compared too, because a file can be replaced by one of the same
    // size whose modification time was set back to the old one.
    const FileStamp stamp{path, file.size(), file.fileTime(QFileDevice::FileModificationTime),
                          file.fileTime(QFileDevice::FileMetadataChangeTime)};
    if (!(stamp == FversionStamp)) {
        Fversion = GetFileVersion(path);
        FversionStamp = stamp;
    }
    // Path and prefix are stored even when the version was not read again. A find through the hive
    // passes no prefix, which clears the one left by an earlier find in Wine.
    Fexepath = path;
    Fwineprefix = wineprefix;
    if (!VersionIsNull(Fversion))
        Fcaption = Fappname + QStringLiteral(" v") + VersionToStr(Fversion);
    emit changed();
}

// A module the hive has no path for may be installed in the Wine prefix.
bool ModuleRecord::checkWine() {
    if (!Fwine)
        return false;
    // Nothing is also the answer while the prefix is still being read in the background, so a
    // module may be found by a check made after loaded() that an earlier one missed.
    const auto found = Fwine->find(Fregistrykey);
    if (!found) {
        // Empty unless a configured prefix is not a folder, so a module that simply is not in the
        // prefix adds no line to the tool tip. The state is left for the caller to set.
        Fwineproblem = Fwine->problem();
        return false;
    }
    setAppstate(as_installed);
    readInstalledVersion(found->exepath, found->prefix);
    return true;
}

void ModuleRecord::CheckRegistry(TSafeRegistry& reg) {
    // The old problem is taken out first, since only a failed checkWine sets it again. Comparing
    // afterwards announces a problem that appeared, changed or went away, which matters when the
    // state itself stayed the same.
    const QString problem = std::exchange(Fwineproblem, QString());
    checkInstallation(reg);
    if (Fwineproblem != problem)
        emit changed();
}

void ModuleRecord::checkInstallation(TSafeRegistry& reg) {
    const auto isFile = [](const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); };

    if (isUpdaterEntry()) {
        // readInstalledVersion does not touch the state, so it is set here; a path that is no file
        // turns it into as_notinstalled below.
        setAppstate(as_installed);
        const QString path = QCoreApplication::applicationFilePath();
        if (isFile(path))
            readInstalledVersion(path);
        else
            setAppstate(as_notinstalled);
        return;
    }
    // Without a key there is nothing to look up in either registry. as_unavailable also makes
    // setsettings stop before it compares versions.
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
    // Closed before any of the returns below, so that the caller's registry object is not left
    // with this key open.
    reg.CloseKey();
    // Only an empty path leads to the Wine prefix. A path that is set but names no file means not
    // installed, and so does an empty one when Wine has nothing, because isFile refuses empty
    // text.
    if (path.isEmpty() && checkWine())
        return;
    setAppstate(as_installed);
    if (isFile(path))
        readInstalledVersion(path);
    else
        setAppstate(as_notinstalled);
}

void ModuleRecord::setsettings(const QString& dl, const QString& rk, const Tversion& vs) {
    Fdownloadpath = dl;
    Fregistrykey = rk;
    Fknownversion = vs;
    emit changed();
}

void ModuleRecord::setsettings(TSafeRegistry& reg) {
    CheckRegistry(reg);
    if (Fappstate == as_notinstalled || Fappstate == as_unavailable)
        return;
    // Equal or newer counts as up to date: 1.2 against a known 1.2 or 1.1 is current, against 1.3
    // out of date. A null known version is never greater, so it gives as_uptodate.
    setAppstate(VersionLess(Fversion, Fknownversion) ? as_outofdate : as_uptodate);
}

void ModuleRecord::setsettings(TSafeRegistry& reg, const QString& dl, const QString& rk, const Tversion& vs) {
    // Must come first: the check below reads the registry key and the known version stored here.
    setsettings(dl, rk, vs);
    setsettings(reg);
}

bool ModuleRecord::SetDownloadedIcon(const QByteArray& jpegData, QString* errorMessage) {
    const JpegDecodeResult decoded = decodeJpeg(jpegData);
    if (!decoded.error.isEmpty() || decoded.image.isNull()) {
        if (errorMessage)
            *errorMessage = decoded.error;
        return false;
    }
    // In this format setPixel takes a colour; in an indexed one it would take a palette index.
    QImage image = decoded.image.convertToFormat(QImage::Format_RGB32);
    constexpr QRgb Marker = qRgb(255, 255, 0);
    // Each side grows on its own. A 100 x 60 picture is drawn at (14, 34) in a room of 128 x 128,
    // a 200 x 60 one at (0, 34) in 200 x 128.
    if (image.width() < ModulePictureSide || image.height() < ModulePictureSide) {
        // The badge and its label need a module picture's room: a smaller picture is centred in it, on the
        // marker's colour, which the button shows transparent.
        QImage room(qMax(image.width(), ModulePictureSide), qMax(image.height(), ModulePictureSide),
                    QImage::Format_RGB32);
        room.fill(Marker);
        QPainter painter(&room);
        painter.drawImage((room.width() - image.width()) / 2, (room.height() - image.height()) / 2, image);
        // The painter must let go of the room before its pixels are moved into image.
        painter.end();
        image = std::move(room);
    }
    // The marker makes the bottom-left colour, and so the transparent one, a colour of our choosing.
    image.setPixel(0, image.height() - 1, Marker);
    // Whatever follows the end marker is no part of the picture and is not kept or saved.
    Fjpg = jpegData.left(decoded.size);
    Ficon = std::move(image);
    Ficondownloaded = true;
    emit changed();
    return true;
}

} // namespace quorvel
