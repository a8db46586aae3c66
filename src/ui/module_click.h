#pragma once

#include <QString>

namespace quorvel {

class ProgramStarter;
class Prompts;
class SignedListImport;
class Tappbutton;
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
    };

    explicit ModuleClick(Window window);

    void AppButtonClick(Tappbutton* entry);

private:
    void queueInstaller(Tappbutton* entry);

    Window m_window;
};

} // namespace quorvel
