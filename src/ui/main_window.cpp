#include "main_window.h"

#include "download/download_folder.h"
#include "download/download_schedule.h"
#include "download/http_url_grabber.h"
#include "download/url_file_name.h"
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
#include "ui/exiting_form.h"
#include "ui/grid.h"
#include "ui/grid_keyboard.h"
#include "ui/options_form.h"
#include "ui/program_starter.h"
#include "ui/prompts.h"
#include "ui/quiet_update_check.h"
#include "ui/run_end.h"
#include "ui/signed_list_import.h"
#include "ui/status_accessibility.h"
#include "util/safe_registry.h"
#include "util/text.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QProgressBar>
#include <QScreen>
#include <QSessionManager>
#include <QSet>
#include <QShortcut>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <limits>

namespace quorvel {

namespace {

const QString ProgramKey = QStringLiteral("Software\\Quorvel\\QuorvelUpdater\\");

class QtSessionEnd : public SessionEndRequest {
public:
    explicit QtSessionEnd(QSessionManager& manager)
        : m_manager(manager) {}
    bool allowsInteraction() override { return m_manager.allowsInteraction(); }
    void release() override { m_manager.release(); }
    void cancel() override { m_manager.cancel(); }

private:
    QSessionManager& m_manager;
};
constexpr int ToolButtonHeight = 48;
constexpr int ProgressBarHeight = 17;

QAction* makeAction(QObject* parent, const QString& objectName, const QString& category,
                    const QString& caption, const QString& hint) {
    auto* action = new QAction(caption, parent);
    action->setObjectName(objectName);
    action->setProperty("category", category);
    action->setToolTip(hint);
    return action;
}

} // namespace

TForm1Services TForm1Services::system() {
    TForm1Services services;
    services.registry = platform::openCurrentUserRegistry();
    services.shell = platform::createSystemShell();
    services.shortcuts = platform::createSystemShortcutWriter();
    services.wine = platform::createWineStarter();
    services.prompts = std::make_unique<WidgetPrompts>();
    services.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    services.executablePath = QCoreApplication::applicationFilePath();
    return services;
}

TForm1::TForm1(TForm1Services services, const QStringList& arguments, QWidget* parent)
    : QMainWindow(parent)
    , Services(std::move(services)) {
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

    const qreal dpr = qApp->devicePixelRatio();
    for (int i = 0; i < EmbeddedIconCount; ++i)
        ImageList1.append(modulePicture(i, dpr));
    for (int i = 0; i < StateImageCount; ++i)
        StateImageList.append(statePicture(i, dpr));

    Grabber = new THttpUrlGrabber(this);
    Grabber->setObjectName(QStringLiteral("Grabber"));
    createActions();
    createMenus();
    createControls();
    createTray();

    Grabber->OnError = [this](QObject*, const QString& message) { GrabberError(message); };
    connect(QAbstractEventDispatcher::instance(thread()), &QAbstractEventDispatcher::aboutToBlock, this,
            &TForm1::ApplicationEvents1Idle);
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
        QtSessionEnd session(manager);
        CommitData(session);
    });

    FormCreate(arguments);
}

TForm1::~TForm1() {
    FormDestroy();
}

void TForm1::setDialogs(TExitingForm* exitingForm, Toptionsform* optionsForm) {
    ExitingForm = exitingForm;
    optionsform = optionsForm;
    FdialogsGiven = true;
}

TExitingForm* TForm1::exitingDialog() {
    if (!ExitingForm && !FdialogsGiven)
        ExitingForm = new TExitingForm(this);
    return ExitingForm;
}

Toptionsform* TForm1::optionsDialog() {
    if (!optionsform && !FdialogsGiven)
        optionsform = new Toptionsform(this);
    return optionsform;
}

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
    Menu_Ignorelist->setToolTipsVisible(true);

    QAction* Options1 = MainMenu1->addAction(QStringLiteral("Options"));
    Options1->setObjectName(QStringLiteral("Options1"));
    connect(Options1, &QAction::triggered, this, &TForm1::Options1Click);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    PopupMenu1->addAction(OpenAction);
    PopupMenu1->addSeparator();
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

    IconPanel = new QWidget(client);
    IconPanel->setObjectName(QStringLiteral("IconPanel"));
    IconPanel->setFixedSize(457, 244 - ProgressBarHeight - ToolButtonHeight);
    new GridKeyboard(IconPanel);
    column->addWidget(IconPanel);

    ProgressBar1 = new QProgressBar(client);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setFixedHeight(ProgressBarHeight);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    column->addWidget(ProgressBar1);

    ToolBar1 = new QWidget(client);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setFixedHeight(ToolButtonHeight);
    const auto makeToolButton = [this](const QString& name, const QString& caption, const QIcon& icon) {
        auto* button = new QToolButton(ToolBar1);
        button->setObjectName(name);
        button->setText(caption);
        button->setIcon(icon);
        button->setIconSize(QSize(18, 18));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setFixedHeight(ToolButtonHeight);
        return button;
    };
    UpdateButton = makeToolButton(QStringLiteral("UpdateButton"), QStringLiteral("Check for updates"),
                                  toolGlyph(ToolGlyph::Update));
    WebsiteButton = makeToolButton(QStringLiteral("WebsiteButton"), QStringLiteral("Visit Quorvel webpage"),
                                   toolGlyph(ToolGlyph::Website));
    UpdateButton->setGeometry(0, 0, 193, ToolButtonHeight);
    WebsiteButton->setGeometry(193, 0, 192, ToolButtonHeight);
    connect(UpdateButton, &QToolButton::clicked, this, &TForm1::UpdateButtonClick);
    connect(WebsiteButton, &QToolButton::clicked, this, &TForm1::WebsiteButtonClick);
    column->addWidget(ToolBar1);
    ToolBar1->installEventFilter(this);

    // In the cancel look the update button is the window's cancel button: Esc clicks it.
    EscapeShortcut = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    EscapeShortcut->setEnabled(false);
    connect(EscapeShortcut, &QShortcut::activated, UpdateButton, &QToolButton::click);

    setCentralWidget(client);
    statusBar()->setObjectName(QStringLiteral("StatusBar1"));
    statusBar()->setSizeGripEnabled(false);
    exposeStatusToAssistiveTechnology(statusBar(), ProgressBar1);
}

void TForm1::createTray() {
    JvTrayIcon1 = new QSystemTrayIcon(windowIcon(), this);
    JvTrayIcon1->setObjectName(QStringLiteral("JvTrayIcon1"));
    JvTrayIcon1->setContextMenu(PopupMenu1);
    connect(JvTrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            OpenActionExecute();
        else if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::MiddleClick)
            PopupMenu1->popup(QCursor::pos());
    });
    // Shown at the first idle moment (see ApplicationEvents1Idle), not before the window is up.
}

void TForm1::FormCreate(const QStringList& arguments) {
    Fexitingmode = em_dialog;
    Fapplist = std::make_unique<Tappbuttonlist>();
    // Before the buttons are refreshed: it decides which of them are offered an installer.
    FSignedList = std::make_unique<SignedListImport>(
        *Services.registry, [this](const QStringList& lines, const InstallerOrigin& origin) {
            ConfigImport result;
            result.accepted = ImportConfiguration(lines, &result.exceeded, origin);
            return result;
        });
    AutoCheckSettings autoCheck;
    {
        TSafeRegistry reg(*Services.registry, platform::RegAccess::Read);
        FServerBaseUrls = ReadServerBaseUrls(reg);
        FServerBaseUrl = FServerBaseUrls.constFirst();
        if (Services.wine) {
            Fwine = std::make_unique<WineInstallations>(ReadWinePrefixSetting(reg));
            // The prefix's registry may be large: the window comes up first, its modules follow.
            connect(Fwine.get(), &WineInstallations::loaded, this, &TForm1::wineInstallationsLoaded);
            Fwine->loadInBackground();
        }
        Fstarter = std::make_unique<ProgramStarter>(*Services.shell, Services.wine.get(), Fwine.get());
        try {
            for (int t = at_quorvelhub; t <= at_quorvelupdater; ++t) {
                const KnownApp& row = KnownApps[t];
                AddAppButton(reg, Tapptype(t), QString::fromUtf16(row.name), row.icon,
                             QString::fromUtf16(row.hint));
            }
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
    FAutoCheck =
        new AutoUpdateCheck({this, JvTrayIcon1, Services.trayAvailable, OpenAction, *Fschedule, *Fapplist,
                             *this, FServerBaseUrl + QStringLiteral("quorvelupdater/Quorvel.txt")},
                            autoCheck, Services.clock, Services.random, this);
    Fschedule->setCompletionHost(&FAutoCheck->completionHost());

    const bool minimize =
        arguments.size() == 1 && sameTextAscii(arguments.constFirst(), QStringLiteral("/minimize"));
    Fshow = !minimize;
    if (minimize && !Services.trayAvailable())
        showMinimized(); // without a tray, a window hidden at start could never be reached again

    if (Services.registry->movedAsideFile())
        QTimer::singleShot(0, this, &TForm1::tellDamagedRegistryOnce);
}

void TForm1::wineInstallationsLoaded() {
    if (Fending || !Fapplist)
        return;
    // What the start did, now with the prefix at hand.
    TSafeRegistry reg(*Services.registry, platform::RegAccess::Read);
    for (const auto& entry : *Fapplist) {
        if (FversionsCompared)
            entry->setsettings(reg);
        else
            entry->CheckRegistry(reg);
    }
    RefreshButtons();
}

void TForm1::restoreSettings(TSafeRegistry& reg, AutoCheckSettings& autoCheck) {
    FversionsCompared = LoadSettings(
        reg, *Fapplist,
        [this, &reg](const QString& name) { return AddAppButton(reg, at_unknown, name, i_none, QString()); },
        Fexitingmode, &autoCheck);
}

void TForm1::tellDamagedRegistryOnce() {
    const auto file = Services.registry->movedAsideFile();
    if (!file || Fending)
        return;
    Services.prompts->information(
        this,
        QStringLiteral("The settings file was damaged and has been set aside as\r%1.\rThe program starts "
                       "with fresh settings.")
            .arg(QString::fromStdU16String(file->u16string())));
}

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
    FsettingsSaved = true;
    const AutoCheckSettings autoCheckSettings = FAutoCheck ? FAutoCheck->settings() : AutoCheckSettings{};
    const SettingsSaveResult result =
        SaveSettings(*Services.registry, *Fapplist, Fexitingmode, Services.executablePath,
                     FAutoCheck ? &autoCheckSettings : nullptr);
    if (!result.saved && tellUser)
        Services.prompts->information(
            this, QStringLiteral("The settings could not be saved:\r%1").arg(result.error));
}

void TForm1::EndRunNow() {
    Fending = true;
    closeDialogsAndEndLoops();
}

void TForm1::CommitData(SessionEndRequest& session) {
    if (session.allowsInteraction()) {
        const bool ends = FormCloseQuery();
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

ModuleRecord* TForm1::AddAppButton(TSafeRegistry& reg, Tapptype apptype, const QString& appname,
                                   embeddedicons icon, const QString& hint) {
    auto record = std::make_unique<ModuleRecord>(apptype, appname, ImageList1.value(icon).toImage());
    ModuleRecord* entry = record.get();
    entry->setWineInstallations(Fwine.get());
    entry->setHint(hint);
    entry->CheckRegistry(reg);
    Fapplist->Add(std::move(record));
    auto* button = new Tappbutton(IconPanel, *entry, &StateImageList);
    connect(button, &QToolButton::clicked, this, [this, entry] { AppButtonClick(entry); });
    return entry;
}

Tappbutton* TForm1::appButton(const ModuleRecord* entry) const {
    return buttonsOn(*IconPanel).value(entry);
}

void TForm1::RefreshButtons() {
    for (const auto& entry : *Fapplist)
        entry->setWithheld(FSignedList->installerWithheld(*entry));
    for (Tappbutton* button : buttonsOn(*IconPanel))
        button->UpdateIcon();
    BuildIgnoreMenu();
}

void TForm1::ArrangeButtons() {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    if (Fapplist->Count() > 0) {
        const auto buttons = buttonsOn(*IconPanel);
        const QSize cell = buttons.value(Fapplist->GetItem(0))->size();
        int visible = 0;
        for (const auto& entry : *Fapplist)
            visible += entry->isHidden() ? 0 : 1;

        centralWidget()->layout()->activate();
        const QSize frame = sizeHint() - IconPanel->size();
        const GridFactors grid = ChooseGrid(visible, cell.width(), frame.width(), screen.width());
        IconPanel->setFixedSize(grid.columns * cell.width(), grid.rows * cell.height());
        setFixedSize(IconPanel->size() + frame);

        int k = 0;
        for (const auto& entry : *Fapplist) {
            if (entry->isHidden())
                continue;
            buttons.value(entry.get())
                ->move((k % grid.columns) * cell.width(), (k / grid.columns) * cell.height());
            ++k;
        }
    }
    move(screen.x() + (screen.width() - width()) / 2, screen.y() + (screen.height() - height()) / 2);
    if (FAutoCheck)
        FAutoCheck->refresh(); // the tray's count leaves out modules on the ignore list
}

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
    if (hidden < 2)
        return;
    Menu_Ignorelist->addSeparator();
    QAction* displayAll = Menu_Ignorelist->addAction(QStringLiteral("&Display all apps"));
    displayAll->setObjectName(QStringLiteral("DisplayAll"));
    connect(displayAll, &QAction::triggered, this, &TForm1::DisplayAllClick);
}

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
    QMetaObject::invokeMethod(this, &TForm1::BuildIgnoreMenu, Qt::QueuedConnection);
    ArrangeButtons();
}

bool TForm1::ImportConfiguration(const QStringList& lines, ConfigLimit* exceeded,
                                 const InstallerOrigin& origin) {
    ConfigTable table = readConfiguration(lines);
    if (table.valid) {
        const int added = addedModuleCount(table);
        if (added > 0 && Fapplist->Count() + added > MaxModuleCount)
            table.exceeded = ConfigLimit::modules;
    }
    if (exceeded)
        *exceeded = table.exceeded;
    if (!table.valid || table.exceeded != ConfigLimit::none)
        return false;
    TSafeRegistry reg(*Services.registry, platform::RegAccess::Read);
    Fcolumnindices = table.columns;
    Fheaders = table.header;
    const bool keyed = FSignedList->keyConfigured();
    bool added = false;
    for (const ConfigRow& row : table.rows) {
        ModuleRecord* entry = Fapplist->IndexOf(row.appname);
        const bool isNew = entry == nullptr;
        if (isNew)
            entry = AddAppButton(reg, at_unknown, row.appname, i_none, QString());
        entry->setSha256(row.sha256);
        entry->setOrigin(origin);
        entry->setsettings(reg, row.downloadfile, row.registrykey, row.version);
        if (isNew) {
            entry->setIconSha256(row.iconsha256);
            // With a key, only a picture the signed list vouches for by its digest is fetched at all.
            if (!row.iconfile.isEmpty() && (!row.iconsha256.isEmpty() || !keyed))
                Fschedule->Add(std::make_unique<Tdownloadscheduleitem>(
                    ServerFileUrl(FServerBaseUrl, row.iconfile), st_icon, entry));
            added = true;
        }
    }
    if (added)
        ArrangeButtons();
    RefreshButtons();
    return true;
}

int TForm1::addedModuleCount(const ConfigTable& table) const {
    // Names compare as IndexOf compares them; a set keeps a list at the bounds from costing rows x modules.
    QSet<QString> known;
    for (const auto& entry : *Fapplist)
        known.insert(upperAscii(entry->appname()));
    QSet<QString> added;
    for (const ConfigRow& row : table.rows) {
        const QString name = upperAscii(row.appname);
        if (!known.contains(name))
            added.insert(name);
    }
    return int(added.size());
}

void TForm1::SchedulePerform(Tperformitem item) {
    Fperformingschedule.push_back(item);
}

void TForm1::PerformNextItem() {
    if (Fperformingschedule.empty())
        return;
    const Tperformitem item = Fperformingschedule.front();
    Fperformingschedule.erase(Fperformingschedule.begin());
    if (item == pf_closewindow)
        CloseWindowAction->trigger();
}

void TForm1::ApplicationEvents1Idle() {
    if (Fending)
        return;
    if (Fshow) {
        OpenActionExecute();
        Fshow = false;
    }
    if (FtrayPending) {
        FtrayPending = false;
        // The tray icon (on many desktops a connection to the session bus) waits until the window is up.
        QTimer::singleShot(0, JvTrayIcon1, &QSystemTrayIcon::show);
    }
    if (Fschedule)
        Fschedule->Start();
    PerformNextItem();
}

void TForm1::OpenActionExecute() {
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
    Fshow = false;
    OpenActionExecute();
}

void TForm1::CloseWindowActionExecute() {
    hideToTray();
}

void TForm1::hideToTray() {
    if (Services.trayAvailable()) {
        hide();
        return;
    }
    FminimizingToTaskbar = true;
    showMinimized();
    FminimizingToTaskbar = false;
}

void TForm1::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !(windowState() & Qt::WindowMinimized))
        return;
    // A minimise always means "to the tray"; without a tray the minimise itself is the way out of sight.
    if (FminimizingToTaskbar || !Services.trayAvailable())
        return;
    setWindowState(windowState() & ~Qt::WindowMinimized);
    SchedulePerform(pf_closewindow);
}

bool TForm1::FormCloseQuery() {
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
            TExitingForm* dialog = exitingDialog();
            if (!dialog || !dialog->Execute(answer))
                return false;
        }
        if (answer == ex_keep)
            SchedulePerform(pf_closewindow);
        return answer == ex_exit;
    }
    return false;
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    event->accept();
    Fending = true;
    // Saved while the window is still there to tell of a failure.
    Grabber->Stop();
    saveSettingsAtEnd(true);
    // The decision is made: exit() ends the loops without asking the windows a second time.
    QCoreApplication::exit(0);
}

void TForm1::FileExitActionExecute() {
    Fallowterminate = true;
    close();
}

void TForm1::ExitProgramClick() {
    close();
}

void TForm1::Options1Click() {
    bool autoCheck = FAutoCheck && FAutoCheck->enabled();
    Toptionsform* dialog = optionsDialog();
    if (dialog && dialog->Execute(Fexitingmode, autoCheck) && FAutoCheck)
        FAutoCheck->setEnabled(autoCheck);
}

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
    if (site.endsWith(u'/'))
        site.chop(1);
    Services.shell->open(site.toStdU16String());
}

void TForm1::AppButtonClick(ModuleRecord* entry) {
    if (!entry)
        return;
    Tappbutton* button = appButton(entry);
    bool start = false;
    // An address no signed list vouches for counts as none.
    entry->setWithheld(FSignedList->installerWithheld(*entry));
    const bool hasDownload = !entry->downloadpath().isEmpty() && entry->withheld().isEmpty();
    switch (entry->appstate()) {
    case as_undetermined:
        break;
    case as_uptodate:
    case as_installed:
        start = true;
        break;
    case as_outofdate:
        if (!hasDownload) {
            start = true;
            break;
        }
        switch (Services.prompts->confirm(
            button,
            QStringLiteral("%1 is out of date. You have version %2\rinstalled, but version %3 is available. "
                           "Do you want to\rdownload the newer version?\rSelect \"No\" to start the "
                           "installed version.")
                .arg(entry->appname(), VersionToStr(entry->version()),
                     VersionToStr(entry->knownversion())))) {
        case Prompts::Answer::Yes:
            queueInstaller(entry);
            break;
        case Prompts::Answer::No:
            start = true;
            break;
        case Prompts::Answer::Cancel:
            break;
        }
        break;
    case as_notinstalled:
        if (!hasDownload) {
            Services.prompts->information(
                button, entry->appname() +
                            QStringLiteral(" is not installed! Please use the button\r'check for updates' to "
                                           "download the information file\rfrom Quorvel webplace to get the "
                                           "download information."));
        } else if (Services.prompts->confirm(button,
                                             QStringLiteral("%1 is not installed. Do you want to download\r"
                                                            "the currently available version?")
                                                 .arg(entry->appname())) == Prompts::Answer::Yes) {
            queueInstaller(entry);
        }
        break;
    case as_unavailable:
        Services.prompts->information(button, entry->appname() + QStringLiteral(" is not yet available!"));
        break;
    }
    if (start) {
        if (const QString refusal = Fstarter->startModule(*entry); !refusal.isEmpty())
            Services.prompts->information(button, refusal);
    }
}

void TForm1::queueInstaller(ModuleRecord* entry) {
    if (const QString refusal = FSignedList->installerRefusal(*entry); !refusal.isEmpty()) {
        Services.prompts->information(appButton(entry), refusal);
        return;
    }
    Fschedule->Add(std::make_unique<Tdownloadscheduleitem>(
        ServerFileUrl(FServerBaseUrl, entry->downloadpath()), st_download, entry));
}

void TForm1::setUpdateButtonLook(bool cancelling) {
    UpdateButton->setIcon(toolGlyph(cancelling ? ToolGlyph::Cancel : ToolGlyph::Retry));
    UpdateButton->setText(cancelling ? QStringLiteral("Cancel download")
                                     : QStringLiteral("Check for updates"));
    EscapeShortcut->setEnabled(cancelling);
}

void TForm1::ScheduleStatusStart() {
    setUpdateButtonLook(true);
    statusBar()->showMessage(QStringLiteral("Connecting to ") + QUrl(FServerBaseUrl).host() +
                             QStringLiteral("..."));
}

void TForm1::ScheduleStatusProgress(qint64 Position, qint64 TotalSize, const QString& Url) {
    // The bar counts in int: sizes of 2 GiB and more are shown in KiB (or MiB) steps instead.
    FprogressScale = 1;
    while (TotalSize / FprogressScale > std::numeric_limits<int>::max())
        FprogressScale *= 1024;
    ProgressBar1->setMaximum(int(qMax<qint64>(TotalSize, 0) / FprogressScale));
    ProgressBar1->setValue(int(qMax<qint64>(Position, 0) / FprogressScale));
    const qint64 percent = TotalSize > 0 ? (Position * 100) / TotalSize : 0;
    // One multi-argument arg(): a "%" left in the file name must not become a marker of its own.
    statusBar()->showMessage(QStringLiteral("%1 KB from %2 (%3 %) file [%4] - %5 files left")
                                 .arg(QString::number(Position / 1024), QString::number(TotalSize / 1024),
                                      QString::number(percent), UrlFileName(Url),
                                      QString::number(Fschedule->Count())));
}

void TForm1::ScheduleStatusStop(bool abort) {
    setUpdateButtonLook(false);
    // A 0..0 bar is Qt's endless busy animation: give an unknown-length bar a still range again.
    if (ProgressBar1->maximum() == 0)
        ProgressBar1->setMaximum(100);
    ProgressBar1->setValue(0);
    statusBar()->showMessage(abort ? QStringLiteral("download aborted")
                                   : QStringLiteral("download complete"));
}

void TForm1::GrabberError(const QString& ErrorMsg) {
    if (FAutoCheck && FAutoCheck->takeError(ErrorMsg))
        return;
    showMessage(ErrorMsg);
}

void TForm1::showMessage(const QString& text) {
    if (!Fending)
        Services.prompts->information(this, text);
}

ConfigImport TForm1::importConfiguration(const QStringList& lines) {
    ConfigImport result;
    result.accepted = ImportConfiguration(lines, &result.exceeded);
    return result;
}

QString TForm1::askSaveFileName(const QString& suggestedName) {
    return Fending ? QString() : Services.prompts->saveFileName(this, suggestedName);
}

void TForm1::openFile(const QString& fileName) {
    if (Fending)
        return;
    if (const QString refusal = Fstarter->openInstaller(fileName); !refusal.isEmpty())
        showMessage(refusal);
}

bool TForm1::holdConfiguration(const QByteArray& body) {
    return FSignedList->hold(body);
}

SignedListOutcome TForm1::importHeldConfiguration(const QByteArray& signature) {
    const SignedListOutcome outcome = FSignedList->importHeld(signature);
    // The list's timestamp counts as the last signed one only now: what its import showed is shown again.
    if (outcome.verdict == SignedListVerdict::Imported)
        RefreshButtons();
    return outcome;
}

void TForm1::ToolBar1Resize() {
    const int w = ToolBar1->width() / 2;
    UpdateButton->setGeometry(0, 0, w, ToolButtonHeight);
    WebsiteButton->setGeometry(w, 0, w, ToolButtonHeight);
}

bool TForm1::event(QEvent* event) {
    // Hovering a menu item would replace the status line (and leave it empty afterwards); the line belongs
    // to the download texts, and the items' hints show as tool tips.
    if (event->type() == QEvent::StatusTip)
        return true;
    return QMainWindow::event(event);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ToolBar1 && event->type() == QEvent::Resize)
        ToolBar1Resize();
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::CreateShortcut(platform::ShortcutFolder folder, const QString& arguments) {
    const QFileInfo exe(Services.executablePath);
    platform::ShellLink link;
    link.target = std::filesystem::path(QDir::toNativeSeparators(exe.absoluteFilePath()).toStdU16String());
    link.arguments = arguments.toStdU16String();
    link.workingDirectory =
        std::filesystem::path(QDir::toNativeSeparators(exe.absolutePath() + u'/').toStdU16String());
    link.description = u"Quorvel Updater for Quorvel";
    Services.shortcuts->write(folder, link); // failures stay silent, as a shell command's do
}

void TForm1::CreateAutostartActionExecute() {
    CreateShortcut(platform::ShortcutFolder::Startup, QStringLiteral("/minimize"));
}

void TForm1::CreateDesktopActionExecute() {
    CreateShortcut(platform::ShortcutFolder::Desktop, QString());
}

} // namespace quorvel
