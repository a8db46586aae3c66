#pragma once

#include <QString>

namespace quorvel::test {

// The path as a program of the build machine sees it. The tests start the build machine's own tools (the
// test server, minisign); a Windows build's tests run under Wine, where a path such as C:/users/... names a
// place those tools know by its Unix path. Elsewhere the path itself.
QString hostPath(const QString& path);

} // namespace quorvel::test
