/*
 * Runs the program's main window: module buttons, menus, download status, tray and the end of the
 * run. The constructor builds the widgets, then FormCreate reads the settings and connects the
 * download queue with the helpers that handle its results. After that, ApplicationEvents1Idle
 * drives the work whenever the event loop runs dry: it shows the window the first time, starts
 * queued downloads and carries out one postponed step. Fending marks a run that is ending, and
 * late callbacks check it before they touch the window or the lists. FsettingsSaved lets the
 * several ways out share one save.
 */
#include "main_window.h"

#include "download/download_folder.h"
#include "download/download_schedule.h"
#include "download/http_url_grabber.h"
#include "model/appbuttonlist.h"
#include "model/module_record.h"
#include "model/wine_installations.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/shortcuts.h"
#include "resources/artwork.h"
#include "settings/server_base_url.h"
#include "settings/settings_store.h"
#include "settings/wine_prefix_setting.h"
#include "ui/appbutton.h"
#include "ui/auto_update_check.h"
#include "ui/download_status_view.h"
#include "ui/exiting_form.h"
#include "ui/module_click.h"
#include "ui/module_list_import.h"
#include "ui/module_panel.h"
#include "ui/options_form.h"
#include "ui/plain_text.h"
#include "ui/program_shortcut.h"
#include "ui/program_starter.h"
#include "ui/prompts.h"
#include "ui/quiet_update_check.h"
#include "ui/run_end.h"
#include "ui/signed_list_import.h"
#include "ui/tray_presence.h"
#include "ui/window_completion_host.h"
#include "util/safe_registry.h"
#include "util/text.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QMenuBar>
#include <QProgressBar>
#include <QSessionManager>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvel {

namespace {

QAction* makeAction(QObject* parent, const QString& objectName, const QString& category,
                    const QString& caption, const QString& hint) {
    auto* action = new QAction(caption, parent);
    action->setObjectName(objectName);
    action->setProperty("category", category);
    action->setToolTip(plainToolTip(hint));
    return action;
}

} // namespace

// The order of the steps matters: the menus take the actions, the tray takes PopupMenu1, and
// FormCreate uses the panel, the status view, the tray and the grabber. The parameter services has
// been moved from, so the body reads the member Services instead.
TForm1::TForm1(TForm1Services services, const QStringList& arguments, QWidget* parent)
    : QMainWindow(parent)
    , Services(std::move(services))
    , FDialogs(this) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Quorvel Updater"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowIcon(programIcon(qApp->devicePixelRatio()));
    // Tahoma where it exists; elsewhere the desktop's own interface face at the same 8 points.
    QFont windowFont = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    windowFont.setFamilies({QStringLiteral("Tahoma"), windowFont.family()});
    windowFont.setPointSize(8);
    setFont(windowFont);

    Grabber = new THttpUrlGrabber(this);
    Grabber->setObjectName(QStringLiteral("Grabber"));
    createActions();
    createMenus();
    createControls();
    Tray = new TrayPresence(this, PopupMenu1, Services.trayAvailable);
    connect(Tray, &TrayPresence::openRequested, this, &TForm1::OpenActionExecute);

    Grabber->OnError = [this](QObject*, const QString& message) { GrabberError(message); };
    // The start names the first server; a download that moves on to a mirror names the one it tries now.
    Grabber->OnAddressChange = [this](QObject*, const QString& url) { StatusView->showConnecting(url); };
    // aboutToBlock comes each time the loop is about to wait, also in the nested loop of a modal
    // dialog. The handler therefore runs often and must cost little when nothing is pending.
    connect(QAbstractEventDispatcher::instance(thread()), &QAbstractEventDispatcher::aboutToBlock, this,
            &TForm1::ApplicationEvents1Idle);
    // The session manager is usable only during this signal, so it is wrapped on the spot and
    // CommitData finishes its work before returning.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
        QtSessionEnd session(manager);
        CommitData(session);
    });

    FormCreate(arguments);
}

// Done in the destructor's body, while the members and child widgets still exist; QObject deletes
// the children only afterwards.
TForm1::~TForm1() {
    FormDestroy();
}

QSystemTrayIcon* TForm1::trayIcon() const {
    return Tray->icon();
}

QWidget* TForm1::iconPanel() const {
    return IconPanel;
}

void TForm1::setDialogs(TExitingForm* exitingForm, Toptionsform* optionsForm) {
    FDialogs.setDialogs(exitingForm, optionsForm);
}

// Menu bar and tray popup share these actions rather than having copies, so a change to one shows
// wherever it is used. CloseWindowAction is also triggered from code, by PerformNextItem.
void TForm1::createActions() {
    CreateAutostartAction =
        makeAction(this, QStringLiteral("CreateAutostartAction"), QStringLiteral("File"),
                   QStringLiteral("Create &autostart icon"), QStringLiteral("creates an autostart icon"));
    CreateDesktopAction =
        makeAction(this, QStringLiteral("CreateDesktopAction"), QStringLiteral("File"),
                   QStringLiteral("Create &Desktop icon"), QStringLiteral("creates a desktop icon"));
    OpenAction = makeAction(this, QStringLiteral("OpenAction"), QStringLiteral("Window"),
                            QStringLiteral("O&pen main window"), QStringLiteral("opens the main window"));
    CloseWindowAction = makeAction(this, QStringLiteral("CloseWindowAction"), QStringLiteral("Window"),
                                   QStringLiteral("C&lose window"), QStringLiteral("closes the main window"));
    FileExitAction = makeAction(this, QStringLiteral("FileExitAction"), QStringLiteral("File"),
                                QStringLiteral("E&xit program"), QStringLiteral("exits the application"));
    FileExitAction->setIcon(toolGlyph(ToolGlyph::Exit));

    connect(CreateAutostartAction, &QAction::triggered, this, &TForm1::CreateAutostartActionExecute);
    connect(CreateDesktopAction, &QAction::triggered, this, &TForm1::CreateDesktopActionExecute);
    connect(OpenAction, &QAction::triggered, this, &TForm1::OpenActionExecute);
    connect(CloseWindowAction, &QAction::triggered, this, &TForm1::CloseWindowActionExecute);
    connect(FileExitAction, &QAction::triggered, this, &TForm1::FileExitActionExecute);
}

void TForm1::createMenus() {
    QMenuBar* MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    QMenu* File1 = MainMenu1->addMenu(QStringLiteral("&File"));
    File1->setObjectName(QStringLiteral("File1"));
    File1->addAction(CreateAutostartAction);
    File1->addAction(CreateDesktopAction);
    File1->addSeparator();
    File1->addAction(FileExitAction);

    QMenu* Window1 = MainMenu1->addMenu(QStringLiteral("&Window"));
    Window1->setObjectName(QStringLiteral("Window1"));
    Window1->addAction(CloseWindowAction);

    Menu_Ignorelist = MainMenu1->addMenu(QStringLiteral("&Ignore list"));
    Menu_Ignorelist->setObjectName(QStringLiteral("Menu_Ignorelist"));
    // A QMenu shows no tool tips by default.
    Menu_Ignorelist->setToolTipsVisible(true);

    QAction* Options1 = MainMenu1->addAction(QStringLiteral("Options"));
    Options1->setObjectName(QStringLiteral("Options1"));
    connect(Options1, &QAction::triggered, this, &TForm1::Options1Click);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    PopupMenu1->addAction(OpenAction);
    PopupMenu1->addSeparator();
    // Needs no handler: choosing an item closes the menu by itself.
    QAction* ClosePopup = PopupMenu1->addAction(QStringLiteral("&Close popup"));
    ClosePopup->setObjectName(QStringLiteral("ClosePopup"));
    ClosePopup->setToolTip(QStringLiteral("closes this popup"));
    QAction* ExitProgram = PopupMenu1->addAction(QStringLiteral("&Quit program"));
    ExitProgram->setObjectName(QStringLiteral("ExitProgram"));
    ExitProgram->setToolTip(QStringLiteral("exits Quorvel Downloader"));
    connect(ExitProgram, &QAction::triggered, this, &TForm1::ExitProgramClick);
}

void TForm1::createControls() {
    auto* client = new QWidget(this);
    auto* column = new QVBoxLayout(client);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    IconPanel = new ModulePanel(this, client);
    // The panel gets what the two bars leave of 244 pixels: 244 - 17 - 48 = 179. A change to
    // either bar's height thus keeps the total.
    IconPanel->setFixedSize(457, 244 - DownloadStatusView::ProgressBarHeight -
                                     DownloadStatusView::ToolButtonHeight);
    column->addWidget(IconPanel);
    connect(IconPanel, &ModulePanel::buttonClicked, this, &TForm1::AppButtonClick);

    StatusView = new DownloadStatusView(this, client);
    column->addWidget(StatusView->progressBar());
    column->addWidget(StatusView->toolBar());
    connect(StatusView->updateButton(), &QToolButton::clicked, this, &TForm1::UpdateButtonClick);
    connect(StatusView->websiteButton(), &QToolButton::clicked, this, &TForm1::WebsiteButtonClick);

    setCentralWidget(client);
}

// Reads the settings and fills the panel first, then builds the queue, then the helpers.
// ModuleClick, ModuleListImport, WindowCompletionHost and AutoUpdateCheck are handed dereferenced
// pointers to what was made before them, so their creation cannot move up.
void TForm1::FormCreate(const QStringList& arguments) {
    Fexitingmode = em_dialog;
    Fapplist = std::make_unique<Tappbuttonlist>();
    // Before the buttons are refreshed: it decides which of them are offered an installer.
    FSignedList = std::make_unique<SignedListImport>(
        *Services.registry, [this](const QStringList& lines, const InstallerOrigin& origin) {
            // Goes through FListImport, which is created further down, so no list may be delivered
            // before FormCreate has got that far.
            ConfigImport result;
            result.accepted = ImportConfiguration(lines, &result.exceeded, origin);
            return result;
        });
    AutoCheckSettings autoCheck;
    {
        // The block limits how long the registry stays open for reading: reg is gone before the
        // queue and its helpers are made.
        TSafeRegistry reg(*Services.registry, platform::RegAccess::Read);
        FServerBaseUrls = ReadServerBaseUrls(reg);
        // constFirst() needs an entry, so ReadServerBaseUrls must not return an empty list. The
        // first address is the one the window names and builds its own requests from; the queue
        // gets the whole list.
        FServerBaseUrl = FServerBaseUrls.constFirst();
        // Without Services.wine, Fwine stays null, and the starter and the buttons are handed that
        // null. With it, the signal is connected before loading begins so that loaded cannot be
        // missed.
        if (Services.wine) {
            Fwine = std::make_unique<WineInstallations>(ReadWinePrefixSetting(reg));
            // The prefix's registry may be large: the window comes up first, its modules follow.
            connect(Fwine.get(), &WineInstallations::loaded, this, &TForm1::wineInstallationsLoaded);
            Fwine->loadInBackground();
        }
        Fstarter = std::make_unique<ProgramStarter>(*Services.shell, Services.wine.get(), Fwine.get());
        try {
            // The type's number is also the row in KnownApps, so the table must keep the order of
            // the enum from at_quorvelhub to at_quorvelupdater, both included.
            for (int t = at_quorvelhub; t <= at_quorvelupdater; ++t) {
                const KnownApp& row = KnownApps[t];
                AddAppButton(reg, Tapptype(t), QString::fromUtf16(row.name), row.icon,
                             QString::fromUtf16(row.hint));
            }
            // Comes after the known modules have been added, so that LoadSettings finds them in
            // the list and asks for a new button just for the names it lacks.
            restoreSettings(reg, autoCheck);
            ArrangeButtons();
            RefreshButtons();
        } catch (const std::exception&) {
            // A start half done still gets its queue and its window below.
        }
    }
    Fschedule = std::make_unique<Tdownloadschedulelist>(Grabber);
    Fschedule->setServerBases(FServerBaseUrls);
    Fschedule->setKeptList(std::make_unique<KeptList>(downloadTempFolder() + QStringLiteral("/kept-list")));
    Fschedule->OnStatusStart = [this](THttpUrlGrabber*) { ScheduleStatusStart(); };
    Fschedule->OnStatusStop = [this](THttpUrlGrabber*, bool abort) { ScheduleStatusStop(abort); };
    Fschedule->OnStatusProgress = [this](THttpUrlGrabber*, qint64 position, qint64 totalSize,
                                         const QString& url,
                                         bool&) { ScheduleStatusProgress(position, totalSize, url); };
    FModuleClick = std::make_unique<ModuleClick>(ModuleClick::Window{
        *Services.prompts, *FSignedList, *Fstarter, *Fschedule, FServerBaseUrl, *IconPanel});
    FListImport = std::make_unique<ModuleListImport>(ModuleListImport::Window{
        *Fapplist, *Services.registry, *FSignedList, *Fschedule, FServerBaseUrl,
        [this](TSafeRegistry& reg, Tapptype apptype, const QString& appname, embeddedicons icon,
               const QString& hint) { return AddAppButton(reg, apptype, appname, icon, hint); },
        [this] { ArrangeButtons(); }, [this] { RefreshButtons(); }});
    // Fending is passed as a function, not as a value, so the host sees the state at the moment it
    // asks.
    FCompletion = std::make_unique<WindowCompletionHost>(WindowCompletionHost::Window{
        this, *Services.prompts, *Fstarter, *FSignedList, [this] { return Fending; },
        [this](const QStringList& lines, ConfigLimit* exceeded) {
            return ImportConfiguration(lines, exceeded);
        },
        [this] { RefreshButtons(); }});
    // Owned by the window as a child, unlike the helpers above. It takes the autoCheck values read
    // from the settings, or the defaults if reading broke off.
    FAutoCheck =
        new AutoUpdateCheck({this, Tray->icon(), Services.trayAvailable, OpenAction, *Fschedule, *Fapplist,
                             *FCompletion, FServerBaseUrl + QStringLiteral("quorvelupdater/Quorvel.txt")},
                            autoCheck, Services.clock, Services.random, this);
    // Finished downloads are reported to the check's own host, not straight to FCompletion, which
    // the check received above.
    Fschedule->setCompletionHost(&FAutoCheck->completionHost());
    // Handed over as a function because FListImport is built before FAutoCheck; the bucket is
    // asked for when it is needed.
    FListImport->setRolloutBucket([this] { return FAutoCheck->rolloutBucket(); });

    // CreateAutostartActionExecute writes this argument into the autostart shortcut. It counts
    // only when it stands alone; with a second argument the window opens as usual.
    const bool minimize =
        arguments.size() == 1 && sameTextAscii(arguments.constFirst(), QStringLiteral("/minimize"));
    // Only noted here; the first idle round shows the window.
    Fshow = !minimize;
    if (minimize && !Services.trayAvailable())
        showMinimized(); // without a tray, a window hidden at start could never be reached again

    // The zero timer puts the message off until the event loop runs, since a modal prompt from
    // here would hold up the constructor.
    if (Services.registry->movedAsideFile())
        QTimer::singleShot(0, this, &TForm1::tellDamagedRegistryOnce);
    if (!Services.registry->openFailure().empty())
        QTimer::singleShot(0, this, &TForm1::tellUnopenedRegistryOnce);
}

// May arrive late: FormDestroy resets Fapplist, and an ending run has no more use for the result.
void TForm1::wineInstallationsLoaded() {
    if (Fending || !Fapplist)
        return;
    // What the start did, now with the prefix at hand.
    TSafeRegistry reg(*Services.registry, platform::RegAccess::Read);
    for (const auto& entry : *Fapplist) {
        // FversionsCompared holds what LoadSettings returned at the start and picks the matching
        // way of reading each module again.
        if (FversionsCompared)
            entry->setsettings(reg);
        else
            entry->CheckRegistry(reg);
    }
    RefreshButtons();
}

// Names for which LoadSettings asks a button get one of type at_unknown, without icon or hint. The
// function also fills Fexitingmode and autoCheck, the latter for AutoUpdateCheck, which does not
// exist yet.
void TForm1::restoreSettings(TSafeRegistry& reg, AutoCheckSettings& autoCheck) {
    FversionsCompared = LoadSettings(
        reg, *Fapplist,
        [this, &reg](const QString& name) { return AddAppButton(reg, at_unknown, name, i_none, QString()); },
        Fexitingmode, &autoCheck);
}

void TForm1::tellDamagedRegistryOnce() {
    const auto file = Services.registry->movedAsideFile();
    // Asked again because this runs from a timer: the program may have begun to end since it was
    // set.
    if (!file || Fending)
        return;
    Services.prompts->information(
        this,
        QStringLiteral("The settings file was damaged and has been set aside as\r%1.\rThe program starts "
                       "with fresh settings.")
            .arg(QString::fromStdU16String(file->u16string())));
}

void TForm1::tellUnopenedRegistryOnce() {
    if (Fending)
        return;
    Services.prompts->information(
        this,
        QStringLiteral("The settings file cannot be opened:\r%1\rThe program runs with default settings "
                       "and saves nothing. Configuration lists are refused until the file can be "
                       "opened, since the key that checks them is kept there.")
            .arg(QString::fromStdU16String(Services.registry->openFailure())));
}

// A null Fapplist means there is nothing to take down. The settings are saved before the list is
// dropped because SaveSettings reads the modules from it; after a normal close that save has
// already happened and the call returns at once.
void TForm1::FormDestroy() {
    if (!Fapplist)
        return;
    Fending = true;
    // The queue must hear the end of a running download before it goes.
    Grabber->Stop();
    saveSettingsAtEnd(false);
    Fapplist.reset();
    Fschedule.reset();
}

void TForm1::saveSettingsAtEnd(bool tellUser) {
    if (FsettingsSaved)
        return;
    // Set before writing, so a failed save is not tried again: closeEvent reports the failure once
    // and the destructor stays silent.
    FsettingsSaved = true;
    const AutoCheckSettings autoCheckSettings = FAutoCheck ? FAutoCheck->settings() : AutoCheckSettings{};
    // Without FAutoCheck a null pointer goes along instead of default values, so that SaveSettings
    // can tell the two cases apart.
    const SettingsSaveResult result =
        SaveSettings(*Services.registry, *Fapplist, Fexitingmode, Services.executablePath,
                     FAutoCheck ? &autoCheckSettings : nullptr);
    if (!result.saved && tellUser)
        Services.prompts->information(
            this, QStringLiteral("The settings could not be saved:\r%1").arg(result.error));
}

void TForm1::EndRunNow() {
    // Set first, because closing a dialog returns control to the code that was waiting for it, and
    // that code must already see the end.
    Fending = true;
    closeDialogsAndEndLoops();
}

// Answers the desktop's request to end the session. Where interaction is allowed, the user is
// asked as on closing the window, and a refusal cancels the logout. Where it is not, the run ends
// unasked, even with a download under way. Failures to save are not shown, as a prompt would hold
// up the session.
void TForm1::CommitData(SessionEndRequest& session) {
    if (session.allowsInteraction()) {
        const bool ends = FormCloseQuery();
        // Given back on both paths, before the answer is acted on, since other programs may be
        // waiting for their turn to ask.
        session.release();
        if (!ends) {
            session.cancel();
            return;
        }
    }
    // The session may end the process as soon as this returns: everything is done here and now.
    EndRunNow();
    Grabber->Stop();
    saveSettingsAtEnd(false);
}

// The one way to a new button for the start, the restored settings and the list import, so all
// pass the same module list and Wine installations.
ModuleRecord* TForm1::AddAppButton(TSafeRegistry& reg, Tapptype apptype, const QString& appname,
                                   embeddedicons icon, const QString& hint) {
    return IconPanel->AddAppButton(*Fapplist, Fwine.get(), reg, apptype, appname, icon, hint);
}

// Gives null for a module that has no button on the panel.
Tappbutton* TForm1::appButton(const ModuleRecord* entry) const {
    return buttonsOn(*IconPanel).value(entry);
}

// The withheld marks are set before the icons are updated so that the icons can take them into
// account. The ignore menu follows because an import may have added modules.
void TForm1::RefreshButtons() {
    for (const auto& entry : *Fapplist)
        entry->setWithheld(FSignedList->installerWithheld(*entry));
    for (Tappbutton* button : buttonsOn(*IconPanel))
        button->UpdateIcon();
    BuildIgnoreMenu();
}

void TForm1::ArrangeButtons() {
    IconPanel->ArrangeButtons(*Fapplist);
    // FormCreate arranges the buttons once before the check exists.
    if (FAutoCheck)
        FAutoCheck->refresh(); // the tray's count leaves out modules on the ignore list
}

// Builds the menu anew from the module list; a tick means hidden. clear() deletes the old items,
// so this must not run while one of them is still sending its signal.
void TForm1::BuildIgnoreMenu() {
    Menu_Ignorelist->clear();
    int hidden = 0;
    for (const auto& entry : *Fapplist) {
        auto* item = new QAction(entry->appname(), Menu_Ignorelist);
        item->setCheckable(true);
        item->setChecked(entry->isHidden());
        connect(item, &QAction::triggered, this, [this, item] { IgnoreItemClick(item); });
        Menu_Ignorelist->addAction(item);
        hidden += entry->isHidden() ? 1 : 0;
    }
    // With a single hidden module, unticking it does the same, so the extra entry appears from two
    // on.
    if (hidden < 2)
        return;
    Menu_Ignorelist->addSeparator();
    QAction* displayAll = Menu_Ignorelist->addAction(QStringLiteral("&Display all apps"));
    displayAll->setObjectName(QStringLiteral("DisplayAll"));
    connect(displayAll, &QAction::triggered, this, &TForm1::DisplayAllClick);
}

// Finds the module by the item's caption, so BuildIgnoreMenu has to use the plain module name
// there. The record's own state is flipped, not copied from the tick; an unknown name changes
// nothing.
void TForm1::IgnoreItemClick(QAction* item) {
    if (item) {
        if (ModuleRecord* entry = Fapplist->IndexOf(item->text()))
            entry->setHidden(!entry->isHidden());
    }
    ArrangeButtons();
    // The clicked item belongs to the menu about to be rebuilt: rebuild once its handler has returned.
    QMetaObject::invokeMethod(this, &TForm1::BuildIgnoreMenu, Qt::QueuedConnection);
}

void TForm1::DisplayAllClick() {
    for (const auto& entry : *Fapplist)
        entry->setHidden(false);
    // Queued for the same reason: the clicked entry is itself deleted by the rebuild.
    QMetaObject::invokeMethod(this, &TForm1::BuildIgnoreMenu, Qt::QueuedConnection);
    ArrangeButtons();
}

bool TForm1::ImportConfiguration(const QStringList& lines, ConfigLimit* exceeded,
                                 const InstallerOrigin& origin) {
    return FListImport->ImportConfiguration(lines, exceeded, origin);
}

const Tcolumnindices& TForm1::columnindices() const {
    return FListImport->columnindices();
}

QString TForm1::headers() const {
    return FListImport->headers();
}

// For steps that must not happen inside the event asking for them, such as hiding the window while
// it handles its own close or minimise. They wait for an idle round.
void TForm1::SchedulePerform(Tperformitem item) {
    Fperformingschedule.push_back(item);
}

void TForm1::PerformNextItem() {
    if (Fperformingschedule.empty())
        return;
    const Tperformitem item = Fperformingschedule.front();
    // Removed before it is carried out: if the action runs an event loop, another idle round can
    // come in and must not find the same item again.
    Fperformingschedule.erase(Fperformingschedule.begin());
    if (item == pf_closewindow)
        CloseWindowAction->trigger();
}

// Shows the window before the tray icon and the downloads get their turn. Start() is called on
// every round, so it has to cope with an empty queue and with a download already running.
void TForm1::ApplicationEvents1Idle() {
    if (Fending)
        return;
    if (Fshow) {
        OpenActionExecute();
        Fshow = false;
    }
    Tray->showWhenIdle();
    if (Fschedule)
        Fschedule->Start();
    PerformNextItem();
}

void TForm1::OpenActionExecute() {
    // show() would leave a minimised window minimised. Raising and activating also bring forward
    // one that is open behind others.
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void TForm1::ShowOnRequest() {
    if (Fending)
        return;
    // Cleared so that the next idle round does not open the window a second time.
    Fshow = false;
    OpenActionExecute();
}

void TForm1::CloseWindowActionExecute() {
    Tray->hideToTray();
}

void TForm1::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // takeMinimise() is asked last, so it is called just for a real change to the minimised state.
    // If it agrees, hiding waits for the next idle round.
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) &&
        Tray->takeMinimise())
        SchedulePerform(pf_closewindow);
}

// Decides for closeEvent and CommitData whether the run may end. A user's download blocks it
// first, then a hidden or minimised window lets it end unasked, and otherwise Fexitingmode
// decides. False can also mean "go to the tray": pf_closewindow is then queued and the window
// hides shortly after.
bool TForm1::FormCloseQuery() {
    // The preset counts when the dialog is skipped: after FileExitActionExecute the answer stays
    // ex_exit, and in em_dialog mode the run ends.
    TExiting answer = ex_exit;
    // A check nobody asked for just now never holds up an exit: the end stops it with the rest.
    const bool quietCheckOnly = FAutoCheck && FAutoCheck->quietCheck().downloading();
    if (Grabber->Status() != gsStopped && !quietCheckOnly) {
        Services.prompts->information(this, QStringLiteral("Download in progress. Please wait!"));
        return false;
    }
    if (!isVisible() || isMinimized())
        return true;
    switch (Fexitingmode) {
    case em_exit:
        return true;
    case em_minimize:
        SchedulePerform(pf_closewindow);
        return false;
    case em_dialog:
        if (!Fallowterminate) {
            TExitingForm* dialog = FDialogs.exitingDialog();
            // Cancelling, or having no dialog, leaves the window as it is; only the answer ex_keep
            // sends it to the tray.
            if (!dialog || !dialog->Execute(answer))
                return false;
        }
        if (answer == ex_keep)
            SchedulePerform(pf_closewindow);
        return answer == ex_exit;
    }
    // Reached only by a mode outside the three values; the program then keeps running.
    return false;
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    event->accept();
    // Set before the grabber stops, so that whatever the stop sets off already sees the run as
    // ending.
    Fending = true;
    // Saved while the window is still there to tell of a failure.
    Grabber->Stop();
    saveSettingsAtEnd(true);
    // The decision is made: exit() ends the loops without asking the windows a second time.
    QCoreApplication::exit(0);
}

void TForm1::FileExitActionExecute() {
    // The user has said clearly what is wanted, so em_dialog does not ask again. ExitProgramClick
    // leaves the flag alone and may lead to the question when the window is open.
    Fallowterminate = true;
    close();
}

void TForm1::ExitProgramClick() {
    close();
}

void TForm1::Options1Click() {
    // A local copy, because the check is switched through setEnabled() and only after the dialog
    // was accepted. Without a check the box starts cleared.
    bool autoCheck = FAutoCheck && FAutoCheck->enabled();
    Toptionsform* dialog = FDialogs.optionsDialog();
    if (dialog && dialog->Execute(Fexitingmode, autoCheck) && FAutoCheck)
        FAutoCheck->setEnabled(autoCheck);
}

// One button, two jobs: it stops a running download, otherwise asks for the module list. The
// request is only queued here; the next idle round starts it.
void TForm1::UpdateButtonClick() {
    if (Grabber->Status() == gsGrabbing) {
        Grabber->Stop();
        return;
    }
    // An automatic check on its way becomes this one: the list is not fetched twice.
    if (FAutoCheck && FAutoCheck->adoptUserCheck())
        return;
    Fschedule->Add(std::make_unique<Tdownloadscheduleitem>(
        FServerBaseUrl + QStringLiteral("quorvelupdater/Quorvel.txt"), st_config, nullptr));
}

void TForm1::WebsiteButtonClick() {
    QString site = FServerBaseUrl;
    // Base addresses carry a closing slash because paths are appended directly; for the browser
    // one slash is cut, so "a/b/" becomes "a/b".
    if (site.endsWith(u'/'))
        site.chop(1);
    Services.shell->open(site.toStdU16String());
}

void TForm1::AppButtonClick(ModuleRecord* entry) {
    FModuleClick->AppButtonClick(entry);
}

void TForm1::ScheduleStatusStart() {
    StatusView->showStart(FServerBaseUrl);
}

void TForm1::ScheduleStatusProgress(qint64 Position, qint64 TotalSize, const QString& Url) {
    StatusView->showProgress(Position, TotalSize, Url, Fschedule->Count());
}

void TForm1::ScheduleStatusStop(bool abort) {
    StatusView->showStop(abort);
}

void TForm1::GrabberError(const QString& ErrorMsg) {
    // The check sees the error first and may keep it to itself; what it does not take is shown to
    // the user.
    if (FAutoCheck && FAutoCheck->takeError(ErrorMsg))
        return;
    FCompletion->showMessage(ErrorMsg);
}

// With "/minimize" FormCreate leaves the window in the tray at logon; the desktop shortcut passes
// no argument and so opens it.
void TForm1::CreateAutostartActionExecute() {
    CreateShortcut(*Services.shortcuts, Services.executablePath, platform::ShortcutFolder::Startup,
                   QStringLiteral("/minimize"));
}

void TForm1::CreateDesktopActionExecute() {
    CreateShortcut(*Services.shortcuts, Services.executablePath, platform::ShortcutFolder::Desktop,
                   QString());
}

} // namespace quorvel
