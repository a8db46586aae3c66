#pragma once

#include <QColor>
#include <QString>

#include <array>

namespace quorvel {

enum Tapptype {
    at_quorvelhub,
    at_quorvelscout,
    at_quorveleasel,
    at_quorvelscribe,
    at_quorvelslab,
    at_quorvelglance,
    at_quorvelkeepsake,
    at_quorvelforge,
    at_glyphwright,
    at_iconwright,
    at_pictomorph,
    at_quorvelupdater,
    at_unknown,
};

// Index of a built-in module picture; not in the order of Tapptype.
enum embeddedicons {
    i_quorvelforge,
    i_quorvelslab,
    i_quorvelscribe,
    i_quorvelscout,
    i_quorveleasel,
    i_quorvelglance,
    i_quorvelkeepsake,
    i_quorvelupdater,
    i_quorvelhub,
    i_iconwright,
    i_glyphwright,
    i_pictomorph,
    i_none,
};
inline constexpr int EmbeddedIconCount = i_none + 1;

enum Tappstate {
    as_undetermined,
    as_uptodate,
    as_outofdate,
    as_installed,
    as_notinstalled,
    as_unavailable,
};
inline constexpr int AppStateCount = as_unavailable + 1;

struct KnownApp {
    embeddedicons icon;
    const char16_t* name;
    const char16_t* registrykey; // relative to "Software\", ending in a backslash
    const char16_t* hint;
};

extern const std::array<KnownApp, at_unknown + 1> KnownApps;

// The name by which the updater recognises its own entry.
inline constexpr char16_t UpdaterAppName[] = u"Quorvel Updater";

extern const std::array<const char16_t*, AppStateCount> StateCaptions;
// Colour values in the 0x00BBGGRR form; 0xFF000008 is the system's window-text colour.
extern const std::array<quint32, AppStateCount> StateColours;
extern const std::array<int, AppStateCount> StateImageIndex;
inline constexpr int StateImageCount = 5;

// StateColours[state] resolved to a colour for drawing.
QColor stateColour(Tappstate state);

} // namespace quorvel
