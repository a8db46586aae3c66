#pragma once

#include <QString>

namespace quorvel {

// The application object's name, version and desktop entry, as the program and its window tests set them.
void setApplicationIdentity(const QString& version);

} // namespace quorvel
