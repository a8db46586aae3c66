/*
 * Turns a click on a module's button into a program start, a queued download, a message or
 * nothing, according to the record's state. AppButtonClick first settles whether the record has a
 * usable download, then picks the action, asking before a download. Starts go through one place
 * after the switch and downloads through queueInstaller; each shows the user a non-empty refusal
 * text.
 */
#include "module_click.h"

#include "download/download_schedule.h"
#include "model/module_record.h"
#include "settings/server_base_url.h"
#include "ui/appbutton.h"
#include "ui/program_starter.h"
#include "ui/prompts.h"
#include "ui/signed_list_import.h"

namespace quorvel {

ModuleClick::ModuleClick(Window window)
    : m_window(std::move(window)) {}

void ModuleClick::AppButtonClick(ModuleRecord* entry) {
    if (!entry)
        return;
    // Null where the panel holds no button for the record; it is only handed on as the place for
    // the questions, not dereferenced here.
    Tappbutton* button = buttonsOn(m_window.panel).value(entry);
    bool start = false;
    // An address no signed list vouches for counts as none.
    entry->setWithheld(m_window.signedList.installerWithheld(*entry));
    const bool hasDownload = !entry->downloadpath().isEmpty() && entry->withheld().isEmpty();
    switch (entry->appstate()) {
    case as_undetermined:
        break;
    case as_uptodate:
    case as_installed:
        start = true;
        break;
    case as_outofdate:
        // With nothing to download there is no choice to offer, so the installed version starts
        // unasked, even though a newer one is known.
        if (!hasDownload) {
            start = true;
            break;
        }
        switch (m_window.prompts.confirm(
            button,
            QStringLiteral("%1 is out of date. You have version %2\rinstalled, but version %3 is available. "
                           "Do you want to\rdownload the newer version?\rSelect \"No\" to start the "
                           "installed version.")
                .arg(entry->appname(), VersionToStr(entry->version()),
                     VersionToStr(entry->knownversion())))) {
        case Prompts::Answer::Yes:
            queueInstaller(entry);
            break;
        // No still starts the old version, while Cancel leaves start false and so does nothing at
        // all.
        case Prompts::Answer::No:
            start = true;
            break;
        case Prompts::Answer::Cancel:
            break;
        }
        break;
    case as_notinstalled:
        if (!hasDownload) {
            m_window.prompts.information(
                button, entry->appname() +
                            QStringLiteral(" is not installed! Please use the button\r'check for updates' to "
                                           "download the information file\rfrom Quorvel webplace to get the "
                                           "download information."));
        } else if (m_window.prompts.confirm(button,
                                            QStringLiteral("%1 is not installed. Do you want to download\r"
                                                           "the currently available version?")
                                                .arg(entry->appname())) == Prompts::Answer::Yes) {
            queueInstaller(entry);
        }
        break;
    case as_unavailable:
        m_window.prompts.information(button, entry->appname() + QStringLiteral(" is not yet available!"));
        break;
    }
    if (start) {
        if (const QString refusal = m_window.starter.startModule(*entry); !refusal.isEmpty())
            m_window.prompts.information(button, refusal);
    }
}

void ModuleClick::queueInstaller(ModuleRecord* entry) {
    // Asked only once the user has agreed: a record that was not withheld can still be refused
    // here, and then nothing is queued.
    if (const QString refusal = m_window.signedList.installerRefusal(*entry); !refusal.isEmpty()) {
        m_window.prompts.information(buttonsOn(m_window.panel).value(entry), refusal);
        return;
    }
    // The schedule takes over the item, but the record goes along as a plain pointer and stays
    // owned elsewhere.
    m_window.schedule.Add(std::make_unique<Tdownloadscheduleitem>(
        ServerFileUrl(m_window.serverBaseUrl, entry->downloadpath()), st_download, entry));
}

} // namespace quorvel
