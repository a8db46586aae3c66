#pragma once

#include <QString>
#include <QStringList>

namespace quorvel::test {

// The Wine prefix the tests of one run share (wineboot takes half a minute): made by the first test that
// asks, under a lock, so that tests running in parallel wait for it rather than make their own. Empty, with
// the reason in *why, when Wine is not installed or the prefix cannot be made.
QString sharedWinePrefix(QString* why);

// `wine arguments...` in prefix, waited for; true when it ended with exit code 0.
bool runWine(const QString& prefix, const QStringList& arguments);
// Waits for the prefix's wineserver to end: only then are its registry files written.
bool waitForWineserver(const QString& prefix);
// `wine reg add HKCU\<key> /v Path /t type /d path /f`, then the wait for the wineserver.
bool registerInWine(const QString& prefix, const QString& key, const QString& type, const QString& path);

// The fixtures the build made; empty when it could not.
QString versionFixture(); // a PE image with file version 1.2.3.4
QString markerFixture();  // the console program, file version 2.5, that writes marker.txt where it runs

// Copies file to target, making the folders on the way.
bool copyFile(const QString& file, const QString& target);

} // namespace quorvel::test
