#pragma once

#include "model/exiting_mode.h"

#include <QString>
#include <QtGlobal>

#include <functional>

namespace quorvel {

class ModuleRecord;
class Tappbuttonlist;
class TSafeRegistry;
namespace platform {
class Registry;
}

// The automatic update check's settings.
struct AutoCheckSettings {
    bool enabled = false;
    qint64 lastCheck = 0; // seconds since 1970 of the last successful check; 0 for none
    qint64 offset = -1; // the installation's own moment of the day, seconds after midnight UTC; -1: none yet
    int rolloutBucket =
        -1; // the installation's place in a staged rollout, 0 .. RolloutBuckets - 1; -1: none yet
};

// Makes a record for a module the list lacks (kind unknown, generic picture), appends it and gives it back.
using AddUnknownModule = std::function<ModuleRecord*(const QString& name)>;

// Restores the saved modules and the exit mode, then lets every module find its state again.
// Does nothing when no settings were saved yet, and then says false. reg is the start-up's read accessor; no
// key of it is open while addUnknownModule runs, so that may use reg too. autoCheck, when given, is read as
// well.
bool LoadSettings(TSafeRegistry& reg, Tappbuttonlist& list, const AddUnknownModule& addUnknownModule,
                  Texitingmode& exitingmode, AutoCheckSettings* autoCheck = nullptr);

struct SettingsSaveResult {
    bool saved = false;
    QString error; // why nothing was saved, in the registry's own words where it has any
};

// Writes the program's path, the module list and the exit mode in one transaction: a failure or a crash in
// the middle leaves the previous settings whole. Nothing is saved when a write fails or neither key could
// be opened. Without autoCheck its values are left as they are.
SettingsSaveResult SaveSettings(platform::Registry& registry, const Tappbuttonlist& list,
                                Texitingmode exitingmode, const QString& executablePath,
                                const AutoCheckSettings* autoCheck = nullptr);

} // namespace quorvel
