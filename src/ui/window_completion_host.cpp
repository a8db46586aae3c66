/*
 * Passes the steps that follow a download on to the window's prompts, program starter and list
 * importers. A signed list takes two calls in order: its body is held first, then imported when
 * the signature arrives. Messages, the file name question and opening a file first ask whether the
 * run is ending; the imports do not.
 */
#include "window_completion_host.h"

#include "ui/program_starter.h"
#include "ui/prompts.h"
#include "ui/signed_list_import.h"

namespace quorvel {

WindowCompletionHost::WindowCompletionHost(Window window)
    : m_window(std::move(window)) {}

void WindowCompletionHost::showMessage(const QString& text) {
    if (!m_window.ending())
        m_window.prompts.information(m_window.window, text);
}

ConfigImport WindowCompletionHost::importConfiguration(const QStringList& lines) {
    ConfigImport result;
    result.accepted = m_window.ImportConfiguration(lines, &result.exceeded);
    return result;
}

QString WindowCompletionHost::askSaveFileName(const QString& suggestedName) {
    // While ending, the empty name is returned without a dialog being opened.
    return m_window.ending() ? QString() : m_window.prompts.saveFileName(m_window.window, suggestedName);
}

void WindowCompletionHost::openFile(const QString& fileName) {
    if (m_window.ending())
        return;
    // An empty refusal means there is nothing to tell.
    if (const QString refusal = m_window.starter.openInstaller(fileName); !refusal.isEmpty())
        showMessage(refusal);
}

bool WindowCompletionHost::holdConfiguration(const QByteArray& body) {
    return m_window.signedList.hold(body);
}

SignedListOutcome WindowCompletionHost::importHeldConfiguration(const QByteArray& signature) {
    const SignedListOutcome outcome = m_window.signedList.importHeld(signature);
    // The list's timestamp counts as the last signed one only now: what its import showed is shown again.
    if (outcome.verdict == SignedListVerdict::Imported)
        m_window.RefreshButtons();
    return outcome;
}

} // namespace quorvel
