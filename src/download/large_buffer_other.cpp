/*
 * Does nothing, for builds that give no large-page advice.
 */
#include "download/large_buffer.h"

namespace quorvel {

void adviseLargeBuffer(char*, qsizetype) {}

} // namespace quorvel
