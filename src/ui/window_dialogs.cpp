/*
 * Hands out the two dialogs, creating each at its first request and returning the same one
 * afterwards.
 */
#include "window_dialogs.h"

#include "ui/exiting_form.h"
#include "ui/options_form.h"

namespace quorvel {

void WindowDialogs::setDialogs(TExitingForm* exitingForm, Toptionsform* optionsForm) {
    ExitingForm = exitingForm;
    optionsform = optionsForm;
    // Tells a null dialog given on purpose from one not made yet; without it the getters would
    // build the dialog after all.
    m_given = true;
}

TExitingForm* WindowDialogs::exitingDialog() {
    if (!ExitingForm && !m_given)
        ExitingForm = new TExitingForm(m_window);
    return ExitingForm;
}

Toptionsform* WindowDialogs::optionsDialog() {
    if (!optionsform && !m_given)
        optionsform = new Toptionsform(m_window);
    return optionsform;
}

} // namespace quorvel
