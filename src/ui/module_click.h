#pragma once

#include <QString>

class QWidget;

namespace quorvel {

class ProgramStarter;
class Prompts;
class SignedListImport;
class ModuleRecord;
class Tdownloadschedulelist;

// What a click on a module's button does: starts the installed program, or queues the download of its
// installer, asking first where the user has the choice.
class ModuleClick {
public:
    // What it works with; all of it outlives this object.
    struct Window {
        Prompts& prompts;
        const SignedListImport& signedList;
        ProgramStarter& starter;
        Tdownloadschedulelist& schedule;
        QString serverBaseUrl; // where the installers are fetched from
        const QWidget& panel;  // holds the modules' buttons, which the questions are asked over
    };

    explicit ModuleClick(Window window);

    void AppButtonClick(ModuleRecord* entry);

private:
    void queueInstaller(ModuleRecord* entry);

    Window m_window;
};

} // namespace quorvel
