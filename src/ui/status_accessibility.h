#pragma once

class QProgressBar;
class QStatusBar;

namespace quorvel {

// Lets screen readers read the status line and the progress bar, and hear when the line changes.
void exposeStatusToAssistiveTechnology(QStatusBar* statusBar, QProgressBar* progressBar);

} // namespace quorvel
