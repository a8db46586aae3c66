#pragma once

#include "model/catalogue.h"
#include "model/installer_origin.h"
#include "model/version.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QToolButton>

#include <optional>

namespace quorvel {

class TSafeRegistry;
class WineInstallations;

// A module's state and versions in words, as a screen reader reads them and the tool tip shows them:
// "out of date: installed 1.2, available 2".
QString StateDescription(Tappstate state, const Tversion& installed, const Tversion& available);

// One module: a picture button that also carries what is known about the module and its installation.
class Tappbutton : public QToolButton {
    Q_OBJECT
public:
    // bmp stays the caller's; stateImages belong to the window and must outlive the entry.
    Tappbutton(QWidget* AOwner, Tapptype Aapptype, const QString& Aappname, const QPixmap& bmp,
               const QList<QPixmap>* Astateimages);
    ~Tappbutton() override;

    // Rebuilds the glyph from the module's picture plus the badge of its state.
    void UpdateIcon();
    void CheckRegistry(TSafeRegistry& reg);
    void setsettings(const QString& dl, const QString& rk, const Tversion& vs);
    // CheckRegistry, then an installed module is judged against its known version.
    void setsettings(TSafeRegistry& reg);
    void setsettings(TSafeRegistry& reg, const QString& dl, const QString& rk, const Tversion& vs);
    // Decodes the whole picture first: on failure the entry is left exactly as it was.
    bool SetDownloadedIcon(const QByteArray& jpegData, QString* errorMessage = nullptr);

    Tappstate appstate() const { return Fappstate; }
    void setAppstate(Tappstate state);
    Tversion version() const { return Fversion; }
    void setVersion(const Tversion& v);
    QString exepath() const { return Fexepath; }
    void setExepath(const QString& path) { Fexepath = path; }
    Tversion knownversion() const { return Fknownversion; }
    void setKnownversion(const Tversion& v);
    QString downloadpath() const { return Fdownloadpath; }
    void setDownloadpath(const QString& path) { Fdownloadpath = path; }
    QString registrykey() const { return Fregistrykey; }
    void setRegistrykey(const QString& key) { Fregistrykey = key; }
    // Expected SHA-256 of the installer (lower-case hexadecimal); empty when the list gives none.
    QString sha256() const { return Fsha256; }
    void setSha256(const QString& digest) { Fsha256 = digest; }
    // Where the download path and the digest came from.
    const InstallerOrigin& origin() const { return Forigin; }
    void setOrigin(const InstallerOrigin& origin) { Forigin = origin; }
    // Why no installer is offered although the module has an address; empty when one is. Shown in the tool
    // tip.
    QString withheld() const { return Fwithheld; }
    void setWithheld(const QString& reason);
    // Expected SHA-256 of the picture the list names for a new module; empty when the list gives none.
    QString iconSha256() const { return FiconSha256; }
    void setIconSha256(const QString& digest) { FiconSha256 = digest; }
    QString appname() const { return Fappname; }
    Tapptype apptype() const { return Fapptype; }
    const QPixmap& Icon() const { return Ficon; }
    bool IconDownloaded() const { return Ficondownloaded; }
    void setIconDownloaded(bool downloaded) { Ficondownloaded = downloaded; }
    // The downloaded picture exactly as it was received; empty when there is none.
    const QByteArray& jpegData() const { return Fjpg; }
    // The glyph as drawn, badge included, with its transparent colour put back where it was masked out.
    QImage glyph() const;
    bool isUpdaterEntry() const;

    // Where CheckRegistry looks when the hive has no "Path" for the module; not owned, may be null.
    void setWineInstallations(WineInstallations* wine) { Fwine = wine; }
    // The Wine prefix the installed executable was found in; empty when it was found through the hive.
    QString wineprefix() const { return Fwineprefix; }
    // The tool tip: the hint, the Wine prefix when the module was found in one, and its state in words.
    void setHint(const QString& hint);
    QString hint() const { return Fhint; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct FileStamp {
        QString path;
        qint64 size = -1;
        QDateTime modified;
        QDateTime statusChanged;
        bool operator==(const FileStamp&) const = default;
    };

    void readInstalledVersion(const QString& path, const QString& wineprefix = QString());
    bool checkWine();
    void checkInstallation(TSafeRegistry& reg);
    void updateToolTip();
    // Shows the drawn glyph (ARGB32_Premultiplied, opaque, not shared) with its bottom-left colour made
    // transparent in place.
    void showGlyph(QImage drawn);
    // The accessible description and the tool tip follow the state and the versions.
    void updateDescription();

    QPixmap Ficon;
    QByteArray Fjpg;
    bool Ficondownloaded = false;
    QString Fdownloadpath;
    QString Fregistrykey;
    QString Fappname;
    Tapptype Fapptype;
    Tappstate Fappstate = as_undetermined;
    const QList<QPixmap>* Fstateimages;
    Tversion Fversion;
    FileStamp FversionStamp; // the file Fversion was read from, as it was then
    Tversion Fknownversion;
    QString Fexepath;
    QString Fsha256;
    QString FiconSha256;
    InstallerOrigin Forigin;
    QString Fwithheld;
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
    WineInstallations* Fwine = nullptr;
    QString Fwineprefix;
    QString Fwineproblem; // why the configured Wine prefix could not be looked in
    QString Fhint;
};

} // namespace quorvel
