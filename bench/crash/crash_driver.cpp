// Kills a settings save at random moments and checks that the registry hive always holds one whole
// generation of settings: the one before the save or the one it wrote.
//
//   crash_driver run KILLS [SEED]   the benchmark: calibrates, then KILLS saves killed with SIGKILL
//   crash_driver child GEN         (internal) builds generation GEN's modules, waits for "go", saves
//   crash_driver end PID [US]      SIGTERM to PID, then SIGKILL after US microseconds; without US, waits
//                                  for PID to end and prints how long that took, in microseconds
//
// The hive is $QUORVEL_REGISTRY. Every value a generation saves carries its number, and the module count
// changes with it, so a save that landed in part cannot pass for either generation.
#include "model/appbuttonlist.h"
#include "model/catalogue.h"
#include "model/module_record.h"
#include "model/version.h"
#include "platform/registry.h"
#include "settings/settings_store.h"

#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QString>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace quorvel;
using platform::RegAccess;

const std::u16string SettingsKey = u"Software\\Quorvel\\QuorvelUpdater\\Settings\\";
const std::u16string ProgramKey = u"Software\\Quorvel\\QuorvelUpdater\\";

// Everything generation gen saves, value by value, as the settings store writes it.
struct Expected {
    QString path;
    int exitingMode = 0;
    int count = 0;
    struct Module {
        QString name, downloadPath, registryKey, version, sha256;
        bool visible = true;
    };
    std::vector<Module> modules;
};

Expected generation(int gen) {
    Expected e;
    e.path = QStringLiteral("/opt/quorvel/g%1/quorvel-updater").arg(gen);
    e.exitingMode = gen % 3;
    e.count = 8 + gen % 5;
    for (int i = 0; i < e.count; ++i) {
        Expected::Module m;
        m.name = QString::fromUtf16(KnownApps[i].name);
        m.downloadPath = QStringLiteral("/home/user/Downloads/g%1/m%2_setup.exe").arg(gen).arg(i);
        m.registryKey = QStringLiteral("Software\\Quorvel\\G%1\\M%2\\").arg(gen).arg(i);
        m.version = VersionToStr(Tversion{quint16(1 + gen % 99), quint16(i), 0, 0});
        m.sha256 = QStringLiteral("%1").arg(gen * 100 + i, 64, 10, QLatin1Char('0'));
        m.visible = (gen + i) % 2 == 0;
        e.modules.push_back(m);
    }
    return e;
}

QByteArray picture() {
    QFile file(QStringLiteral(QUORVEL_CRASH_JPEG));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The modules of one program run, as the window holds them when it ends.
class Modules {
public:
    explicit Modules(int gen) {
        QImage own(128, 128, QImage::Format_RGB32);
        own.fill(QColor(200, 100, 50));
        const QByteArray jpeg = picture();
        const Expected e = generation(gen);
        m_exitingMode = static_cast<Texitingmode>(e.exitingMode);
        m_path = e.path;
        for (int i = 0; i < e.count; ++i) {
            const Expected::Module& m = e.modules[std::size_t(i)];
            ModuleRecord* record =
                m_list.GetItem(m_list.Add(std::make_unique<ModuleRecord>(Tapptype(i), m.name, own)));
            record->setsettings(m.downloadPath, m.registryKey, StrToVersion(m.version));
            record->setSha256(m.sha256);
            record->setHidden(!m.visible);
            if (!jpeg.isEmpty())
                record->SetDownloadedIcon(jpeg);
        }
    }

    bool save(platform::Registry& registry) const {
        return SaveSettings(registry, m_list, m_exitingMode, m_path).saved;
    }

private:
    Tappbuttonlist m_list;
    Texitingmode m_exitingMode = em_dialog;
    QString m_path;
};

QString text(const platform::RegistryKey& key, const QString& name) {
    const auto v = key.readValue(name.toStdU16String());
    return v && v->type == platform::REG_TYPE_SZ ? QString::fromStdU16String(v->text)
                                                 : QStringLiteral("<none>");
}

std::optional<int> dword(const platform::RegistryKey& key, const QString& name) {
    const auto v = key.readValue(name.toStdU16String());
    return v && v->type == platform::REG_TYPE_DWORD ? std::optional<int>(int(v->dword)) : std::nullopt;
}

// The file as SQLite sees it, before the registry layer would move a damaged one aside.
std::string integrity(const std::string& file) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    if (rc != SQLITE_OK)
        return "cannot open: " + std::string(sqlite3_errstr(rc));
    std::string result;
    sqlite3_exec(
        db.get(), "PRAGMA integrity_check",
        [](void* out, int, char** values, char**) {
            *static_cast<std::string*>(out) += values[0] ? values[0] : "";
            return 0;
        },
        &result, nullptr);
    return result;
}

// Which generation the hive holds whole; nothing (and why) when it holds none whole.
std::optional<int> wholeGeneration(std::string& why) {
    const std::string check = integrity(qEnvironmentVariable("QUORVEL_REGISTRY").toStdString());
    if (check != "ok") {
        why = "integrity_check: " + check;
        return std::nullopt;
    }
    auto registry = platform::openCurrentUserRegistry();
    auto program = registry->openKey(ProgramKey, RegAccess::Read);
    auto settings = registry->openKey(SettingsKey, RegAccess::Read);
    if (!program || !settings) {
        why = "a settings key is missing";
        return std::nullopt;
    }
    const QString path = text(*program, QStringLiteral("Path"));
    bool ok = false;
    const int gen = path.section(u'/', 3, 3).mid(1).toInt(&ok);
    if (!ok) {
        why = "Path is " + path.toStdString();
        return std::nullopt;
    }
    const Expected e = generation(gen);
    std::vector<std::string> wrong;
    auto expect = [&](bool good, const QString& what) {
        if (!good)
            wrong.push_back(what.toStdString());
    };
    expect(path == e.path, QStringLiteral("Path"));
    expect(dword(*settings, QStringLiteral("AppCount")) == e.count, QStringLiteral("AppCount"));
    expect(dword(*settings, QStringLiteral("ExitingMode")) == e.exitingMode, QStringLiteral("ExitingMode"));
    const QByteArray jpeg = picture();
    for (int i = 0; i < e.count; ++i) {
        const Expected::Module& m = e.modules[std::size_t(i)];
        const QString app = QStringLiteral("App%1").arg(i);
        expect(text(*settings, app + QLatin1String("Name")) == m.name, app + QLatin1String("Name"));
        expect(text(*settings, app + QLatin1String("DownloadPath")) == m.downloadPath,
               app + QLatin1String("DownloadPath"));
        expect(text(*settings, app + QLatin1String("RegistryKey")) == m.registryKey,
               app + QLatin1String("RegistryKey"));
        expect(text(*settings, app + QLatin1String("Version")) == m.version, app + QLatin1String("Version"));
        expect(text(*settings, app + QLatin1String("SHA256")) == m.sha256, app + QLatin1String("SHA256"));
        expect(dword(*settings, app + QLatin1String("Visible")) == (m.visible ? 1 : 0),
               app + QLatin1String("Visible"));
        const auto icon = settings->readValue((app + QLatin1String("Icon")).toStdU16String());
        expect(icon && icon->data == std::vector<std::uint8_t>(jpeg.begin(), jpeg.end()),
               app + QLatin1String("Icon"));
    }
    if (!wrong.empty()) {
        why = "generation " + std::to_string(gen) + " with wrong values:";
        for (const std::string& w : wrong)
            why += " " + w;
        return std::nullopt;
    }
    return gen;
}

int childMain(int argc, char** argv, int gen) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const Modules modules(gen);
    auto registry = platform::openCurrentUserRegistry();
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    char go = 0;
    if (::read(STDIN_FILENO, &go, 1) != 1)
        return 2;
    const auto start = std::chrono::steady_clock::now();
    const bool saved = modules.save(*registry);
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
            .count();
    std::printf("%s %lld\n", saved ? "saved" : "failed", static_cast<long long>(micros));
    std::fflush(stdout);
    return saved ? 0 : 1;
}

struct Child {
    pid_t pid = -1;
    int toChild = -1;
    FILE* fromChild = nullptr;
};

Child spawn(const char* self, const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) {
        std::perror("pipe");
        std::exit(2);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    for (int fd : {in[0], in[1], out[0], out[1]})
        posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<char*> argv{const_cast<char*>(self)};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Child child;
    if (posix_spawn(&child.pid, self, &actions, nullptr, argv.data(), environ) != 0) {
        std::perror("posix_spawn");
        std::exit(2);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    child.toChild = in[1];
    child.fromChild = fdopen(out[0], "r");
    return child;
}

std::string line(FILE* from) {
    char buffer[64] = {};
    return std::fgets(buffer, sizeof buffer, from) ? std::string(buffer) : std::string();
}

// Starts a child for generation gen and lets it save: when killAfter is set, SIGKILL follows "go" after
// that many microseconds. Gives the wait status and, when the child lived to tell, its save time.
std::pair<int, long> saveRun(const char* self, int gen, std::optional<long> killAfter) {
    Child child = spawn(self, {"child", std::to_string(gen)});
    if (line(child.fromChild) != "ready\n") {
        std::fprintf(stderr, "generation %d: the child did not start\n", gen);
        std::exit(2);
    }
    (void)!::write(child.toChild, "g", 1);
    if (killAfter) {
        const timespec pause{*killAfter / 1'000'000, (*killAfter % 1'000'000) * 1000};
        nanosleep(&pause, nullptr);
        kill(child.pid, SIGKILL);
    }
    const std::string told = line(child.fromChild);
    int status = 0;
    waitpid(child.pid, &status, 0);
    ::close(child.toChild);
    std::fclose(child.fromChild);
    const long micros = told.rfind("saved ", 0) == 0 ? std::strtol(told.c_str() + 6, nullptr, 10) : -1;
    return {status, micros};
}

int runMain(const char* self, int kills, unsigned seed) {
    // Generation 0 is saved whole, several times, so that every kill has a predecessor to fall back on; the
    // saves of these fresh processes give the time a save takes.
    std::vector<long> micros;
    for (int i = 0; i < 9; ++i)
        micros.push_back(saveRun(self, 0, std::nullopt).second);
    std::string why;
    if (wholeGeneration(why) != 0) {
        std::fprintf(stderr, "the first saves did not land: %s\n", why.c_str());
        return 2;
    }
    std::sort(micros.begin(), micros.end());
    const long saveMicros = std::max(1L, micros[micros.size() / 2]);
    // Kills from "go" up to a little past the save's usual end, so that some land after the commit too.
    const long maxDelay = saveMicros * 2;
    std::printf(
        "save in a fresh process: median %ld us (%ld..%ld); kills 0..%ld us after the start; seed %u\n",
        saveMicros, micros.front(), micros.back(), maxDelay, seed);

    std::mt19937 random(seed);
    std::uniform_int_distribution<long> delay(0, maxDelay);
    int held = 0;
    std::map<std::string, int> outcome;
    int torn = 0;
    for (int k = 1; k <= kills; ++k) {
        const long wait = delay(random);
        const int status = saveRun(self, k, wait).first;
        const bool killed = WIFSIGNALED(status);

        const std::optional<int> gen = wholeGeneration(why);
        if (!gen || (*gen != held && *gen != k)) {
            ++torn;
            std::printf("run %d (killed after %ld us): NOT WHOLE: %s\n", k, wait,
                        gen ? ("generation " + std::to_string(*gen)).c_str() : why.c_str());
            continue;
        }
        const std::string what = !killed     ? "save finished, then exit"
                                 : *gen == k ? "killed after the commit"
                                             : "killed before the commit";
        ++outcome[what];
        held = *gen;
    }
    std::printf("%d kills:", kills);
    for (const auto& [what, n] : outcome)
        std::printf(" %s %d;", what.c_str(), n);
    std::printf(" not whole %d\n", torn);
    return torn == 0 ? 0 : 1;
}

// A process that is not our child: ended once it is gone or a zombie.
bool ended(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) == "Z";
}

// The signals come from here rather than from the shell, whose own start-up would blur the delay.
int endMain(pid_t pid, std::optional<long> killAfter) {
    const auto start = std::chrono::steady_clock::now();
    if (kill(pid, SIGTERM) != 0)
        return 1;
    if (killAfter) {
        const timespec pause{*killAfter / 1'000'000, (*killAfter % 1'000'000) * 1000};
        nanosleep(&pause, nullptr);
        kill(pid, SIGKILL);
        return 0;
    }
    while (!ended(pid)) {
        const timespec step{0, 100'000};
        nanosleep(&step, nullptr);
    }
    std::printf("%lld\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                     std::chrono::steady_clock::now() - start)
                                                     .count()));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "end" && argc > 2)
        return endMain(pid_t(std::atoi(argv[2])),
                       argc > 3 ? std::optional<long>(std::strtol(argv[3], nullptr, 10)) : std::nullopt);
    if (qEnvironmentVariableIsEmpty("QUORVEL_REGISTRY")) {
        std::fputs("crash_driver: set QUORVEL_REGISTRY to a scratch hive file\n", stderr);
        return 2;
    }
    if (mode == "child" && argc > 2)
        return childMain(argc, argv, std::atoi(argv[2]));
    if (mode == "run" && argc > 2)
        return runMain("/proc/self/exe", std::atoi(argv[2]),
                       argc > 3 ? unsigned(std::strtoul(argv[3], nullptr, 10)) : 1u);
    std::fputs("usage: crash_driver run KILLS [SEED] | end PID [US]\n", stderr);
    return 2;
}
