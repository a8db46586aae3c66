#pragma once

#include "model/catalogue.h"
#include "model/installer_origin.h"
#include "model/version.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QString>

namespace quorvel {

class TSafeRegistry;
class WineInstallations;

// A module's state and versions in words, as a screen reader reads them and the tool tip shows them:
// "out of date: installed 1.2, available 2".
QString StateDescription(Tappstate state, const Tversion& installed, const Tversion& available);

// What is known about one module and its installation. The list owns it; its button shows it and follows
// its changes.
class ModuleRecord : public QObject {
    Q_OBJECT
public:
    // bmp: the module's own picture, shown until a downloaded one takes its place.
    ModuleRecord(Tapptype Aapptype, const QString& Aappname, const QImage& bmp);
    ~ModuleRecord() override;

    void CheckRegistry(TSafeRegistry& reg);
    void setsettings(const QString& dl, const QString& rk, const Tversion& vs);
    // CheckRegistry, then an installed module is judged against its known version.
    void setsettings(TSafeRegistry& reg);
    void setsettings(TSafeRegistry& reg, const QString& dl, const QString& rk, const Tversion& vs);
    // Decodes the whole picture first: on failure the record is left exactly as it was.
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
    // The module's picture without any badge.
    const QImage& Icon() const { return Ficon; }
    bool IconDownloaded() const { return Ficondownloaded; }
    void setIconDownloaded(bool downloaded) { Ficondownloaded = downloaded; }
    // The downloaded picture exactly as it was received; empty when there is none.
    const QByteArray& jpegData() const { return Fjpg; }
    bool isUpdaterEntry() const;
    // On the ignore list: left out of the grid, and saved as not visible.
    bool isHidden() const { return Fhidden; }
    void setHidden(bool hidden);

    // Where CheckRegistry looks when the hive has no "Path" for the module; not owned, may be null.
    void setWineInstallations(WineInstallations* wine) { Fwine = wine; }
    // The Wine prefix the installed executable was found in; empty when it was found through the hive.
    QString wineprefix() const { return Fwineprefix; }
    void setHint(const QString& hint);
    QString hint() const { return Fhint; }

    // The name, and once an installed version has been read, that version: "Quorvel Hub v1.2".
    QString caption() const { return Fcaption; }
    // StateDescription of the state and the versions.
    QString description() const;
    // The hint, the Wine prefix when the module was found in one, and its state in words.
    QString toolTip() const;

signals:
    // Something its button shows changed: the picture, the state, the caption, the tool tip or whether it
    // is on the ignore list.
    void changed();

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

    QImage Ficon;
    QByteArray Fjpg;
    bool Ficondownloaded = false;
    QString Fdownloadpath;
    QString Fregistrykey;
    QString Fappname;
    QString Fcaption;
    Tapptype Fapptype;
    Tappstate Fappstate = as_undetermined;
    Tversion Fversion;
    FileStamp FversionStamp; // the file Fversion was read from, as it was then
    Tversion Fknownversion;
    QString Fexepath;
    QString Fsha256;
    QString FiconSha256;
    InstallerOrigin Forigin;
    QString Fwithheld;
    bool Fhidden = false;
    WineInstallations* Fwine = nullptr;
    QString Fwineprefix;
    QString Fwineproblem; // why the configured Wine prefix could not be looked in
    QString Fhint;
};

} // namespace quorvel
