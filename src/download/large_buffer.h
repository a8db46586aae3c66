#pragma once

#include <QtGlobal>

namespace quorvel {

// Tells the system that a freshly reserved buffer of many megabytes will be filled from start to end,
// so that it can back it with large pages: filling it then costs far fewer page faults. Only advice;
// does nothing where the system has no such notion.
void adviseLargeBuffer(char* data, qsizetype capacity);

} // namespace quorvel
