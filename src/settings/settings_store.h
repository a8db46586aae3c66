#pragma once

#include "model/exiting_mode.h"

#include <QString>

#include <functional>

namespace quorvel {

class Tappbutton;
class Tappbuttonlist;
class TSafeRegistry;
namespace platform {
class Registry;
}

// Makes an entry for a module the list lacks (kind unknown, generic picture), appends it and gives it back.
using AddUnknownModule = std::function<Tappbutton*(const QString& name)>;

// Restores the saved modules and the exit mode, then lets every module find its state again.
// Does nothing when no settings were saved yet. reg is the start-up's read accessor; no key of it is open
// while addUnknownModule runs, so that may use reg too.
void LoadSettings(TSafeRegistry& reg, Tappbuttonlist& list, const AddUnknownModule& addUnknownModule,
                  Texitingmode& exitingmode);

struct SettingsSaveResult {
    bool saved = false;
    QString error; // why nothing was saved, in the registry's own words where it has any
};

// Writes the program's path, the module list and the exit mode in one transaction: a failure or a crash in
// the middle leaves the previous settings whole. Nothing is saved when a write fails or neither key could
// be opened.
SettingsSaveResult SaveSettings(platform::Registry& registry, const Tappbuttonlist& list,
                                Texitingmode exitingmode, const QString& executablePath);

} // namespace quorvel
