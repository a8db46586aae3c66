#pragma once

#include "download/download_completion_host.h"
#include "model/catalogue.h"
#include "model/config_list.h"
#include "model/exiting_mode.h"
#include "model/installer_origin.h"
#include "ui/main_window_services.h"
#include "ui/window_dialogs.h"

#include <QMainWindow>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace quorvel {

class AutoUpdateCheck;
class DownloadStatusView;
struct AutoCheckSettings;
class SessionEndRequest;
class TExitingForm;
class THttpUrlGrabber;
class Toptionsform;
class TSafeRegistry;
class ModuleRecord;
class TrayPresence;
class Tappbutton;
class Tappbuttonlist;
class Tdownloadschedulelist;
class ModuleClick;
class ModuleListImport;
class ModulePanel;
class ProgramStarter;
class WineInstallations;
class WindowCompletionHost;
class SignedListImport;

enum Tperformitem : std::uint8_t { pf_closewindow };

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    // arguments: the command line without the program name.
    TForm1(TForm1Services services, const QStringList& arguments, QWidget* parent = nullptr);
    ~TForm1() override;

    // The exit question and the options dialog are made when first needed, as children of the window (a
    // run that never asks builds neither); this puts others in their place, a null one meaning none.
    void setDialogs(TExitingForm* exitingForm, Toptionsform* optionsForm);

    // Makes the module's record and its button; gives the record, which the module list owns.
    ModuleRecord* AddAppButton(TSafeRegistry& reg, Tapptype apptype, const QString& appname,
                               embeddedicons icon, const QString& hint);
    // The button that shows the record; null for a record of no button here.
    Tappbutton* appButton(const ModuleRecord* entry) const;
    void RefreshButtons();
    void ArrangeButtons();
    void BuildIgnoreMenu();
    // exceeded, when given, tells which bound a list too large broke.
    // origin: where the rows' addresses and digests come from; a list read as it came by default.
    bool ImportConfiguration(const QStringList& lines, ConfigLimit* exceeded = nullptr,
                             const InstallerOrigin& origin = {InstallerOrigin::UnsignedList, 0});

    void SchedulePerform(Tperformitem item);
    void PerformNextItem();
    void ApplicationEvents1Idle();

    // The close decision; also answers the session manager.
    bool FormCloseQuery();
    // The session ends. Asks nothing unless the session manager allows it; where the close decision lets
    // the program end, or nobody may be asked, stops the download, saves and ends at once.
    void CommitData(SessionEndRequest& session);
    // Ends the run without asking anyone (a signal): open dialogs close, every event loop ends, nothing
    // further starts; the window's destruction stops the download and saves.
    void EndRunNow();
    bool ending() const { return Fending; }
    // Another start of the program asked for the window: shown and brought to the front, from the tray too.
    void ShowOnRequest();

    Tappbuttonlist& applist() const { return *Fapplist; }
    // Null where Windows programs run by themselves.
    WineInstallations* wineInstallations() const { return Fwine.get(); }
    Tdownloadschedulelist& schedule() const { return *Fschedule; }
    THttpUrlGrabber& grabber() const { return *Grabber; }
    Texitingmode exitingmode() const { return Fexitingmode; }
    void setExitingmode(Texitingmode mode) { Fexitingmode = mode; }
    bool allowterminate() const { return Fallowterminate; }
    QString serverBaseUrl() const { return FServerBaseUrl; }
    QStringList serverBaseUrls() const { return FServerBaseUrls; }
    QString headers() const;
    const Tcolumnindices& columnindices() const;
    int pendingPerformItems() const { return static_cast<int>(Fperformingschedule.size()); }
    QWidget* iconPanel() const;
    QSystemTrayIcon* trayIcon() const;
    QMenu* trayMenu() const { return PopupMenu1; }
    AutoUpdateCheck* autoCheck() const { return FAutoCheck; }

    // Handlers, public so that the actions, the tray and the tests reach the same code.
    void UpdateButtonClick();
    void WebsiteButtonClick();
    void AppButtonClick(ModuleRecord* entry);
    void OpenActionExecute();
    void CloseWindowActionExecute();
    void FileExitActionExecute();
    void ExitProgramClick();
    void Options1Click();
    void IgnoreItemClick(QAction* item);
    void DisplayAllClick();
    void CreateAutostartActionExecute();
    void CreateDesktopActionExecute();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void createActions();
    void createMenus();
    void createControls();
    void FormCreate(const QStringList& arguments);
    void FormDestroy();
    // The end-of-run save, once; tellUser shows a failure with its reason.
    void saveSettingsAtEnd(bool tellUser);
    void restoreSettings(TSafeRegistry& reg, AutoCheckSettings& autoCheck);
    void wineInstallationsLoaded();

    void ScheduleStatusStart();
    void ScheduleStatusProgress(qint64 Position, qint64 TotalSize, const QString& Url);
    void ScheduleStatusStop(bool abort);
    void GrabberError(const QString& ErrorMsg);
    void tellDamagedRegistryOnce();
    void tellUnopenedRegistryOnce();

    TForm1Services Services;
    WindowDialogs FDialogs;
    Texitingmode Fexitingmode = em_dialog;
    bool Fallowterminate = false;
    bool Fshow = false;
    bool Fending = false;           // the run is ending: nothing is asked, shown or started any more
    bool FsettingsSaved = false;    // the end-of-run save has been made
    bool FversionsCompared = false; // the start compared the modules' versions with the saved ones
    std::unique_ptr<WineInstallations> Fwine;
    std::unique_ptr<ProgramStarter> Fstarter;
    std::unique_ptr<Tappbuttonlist> Fapplist;
    std::unique_ptr<Tdownloadschedulelist> Fschedule;
    std::unique_ptr<SignedListImport> FSignedList;
    // These work with the members above, and go before them.
    std::unique_ptr<ModuleClick> FModuleClick;
    std::unique_ptr<ModuleListImport> FListImport;
    std::unique_ptr<WindowCompletionHost> FCompletion;
    std::vector<Tperformitem> Fperformingschedule;
    QString FServerBaseUrl;      // the first of FServerBaseUrls: the list's address, the webpage
    QStringList FServerBaseUrls; // the mirrors, in the order they are tried

    ModulePanel* IconPanel = nullptr;
    DownloadStatusView* StatusView = nullptr;
    QMenu* Menu_Ignorelist = nullptr;
    QMenu* PopupMenu1 = nullptr;
    TrayPresence* Tray = nullptr;
    THttpUrlGrabber* Grabber = nullptr;
    QAction* CreateAutostartAction = nullptr;
    QAction* CreateDesktopAction = nullptr;
    QAction* OpenAction = nullptr;
    QAction* CloseWindowAction = nullptr;
    QAction* FileExitAction = nullptr;
    AutoUpdateCheck* FAutoCheck = nullptr;
};

} // namespace quorvel
