#pragma once

#include <QString>

namespace quorvel {

// Qt shows a tool tip as rich text whenever it looks like markup. Texts that carry outside input (a list's
// names, file names and addresses) go through this, so they are shown as the very characters they hold and
// nothing in them can make Qt load an image or follow a link.
QString plainToolTip(const QString& text);

} // namespace quorvel
