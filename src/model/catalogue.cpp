/*
 * Holds the fixed tables of known applications and display states, and turns a state into a
 * drawing colour. The tables are indexed directly by enum value: a Tapptype picks an application
 * row, a Tappstate picks a caption, a colour and a picture number. Row order therefore has to
 * follow the enums, since nothing here checks it.
 */
#include "catalogue.h"

#include <QGuiApplication>
#include <QPalette>

namespace quorvel {

// Rows stand in Tapptype order, with the empty row last for at_unknown. The icon field is numbered
// differently: at_quorvelhub is 0, but its row holds i_quorvelhub, which is 8.
const std::array<KnownApp, at_unknown + 1> KnownApps = {{
    {i_quorvelhub, u"Quorvel Hub", u"Quorvel\\QuorvelHub\\",
     u"a central emulator and utility manager for the related programs"},
    {i_quorvelscout, u"Quorvel Scout", u"Quorvel\\QuorvelScout\\", u"a file browser for the related files"},
    {i_quorveleasel, u"Quorvel Easel", u"Quorvel\\QuorvelEasel\\",
     u"a graphics editor for screen and picture files"},
    {i_quorvelscribe, u"Quorvel Scribe", u"Quorvel\\QuorvelScribeTwo\\",
     u"a text editor for program listings and other text files"},
    {i_quorvelslab, u"Quorvel Slab", u"Quorvel\\QuorvelSlab\\", u"a file editor that works on data blocks"},
    {i_quorvelglance, u"Quorvel Glance", u"Quorvel\\QuorvelGlance\\", u"a picture preview program"},
    {i_quorvelkeepsake, u"Quorvel Keepsake", u"Quorvel\\QuorvelKeepsake\\",
     u"an organiser of your favourite programs and games"},
    {i_quorvelforge, u"Quorvel Forge", u"Quorvel\\QuorvelForge\\",
     u"an assembler and disassembler for the family's applications"},
    {i_glyphwright, u"Glyphwright", u"Quorvel\\Glyphwright\\", u"an editor that creates and edits fonts"},
    {i_iconwright, u"Iconwright", u"Quorvel\\Iconwright\\", u"an editor that creates and edits icons"},
    {i_pictomorph, u"Pictomorph", u"Pictomorph\\Settings\\", u"a picture converter"},
    {i_quorvelupdater, u"Quorvel Updater", u"Quorvel\\QuorvelUpdater\\",
     u"the updater for the family's applications"},
    {i_none, u"", u"", u""},
}};

const std::array<const char16_t*, AppStateCount> StateCaptions = {
    u"  checking...  ", u"  up to date  ",    u"  out of date  ",
    u"  installed  ",   u"  not installed  ", u"  not available  ",
};

const std::array<quint32, AppStateCount> StateColours = {
    0xFF000008u, 0x008000u, 0x0000FFu, 0x008000u, 0x0000FFu, 0x0000FFu,
};

const std::array<int, AppStateCount> StateImageIndex = {0, 4, 3, 1, 2, 2};

QColor stateColour(Tappstate state) {
    const quint32 value = StateColours[state];
    // Tested before the split below, which ignores the top byte and would give 8, 0, 0.
    if (value == 0xFF000008u)
        return QGuiApplication::palette().color(QPalette::WindowText);
    // Red is the lowest byte: 0x0000FF gives 255, 0, 0 and 0x008000 gives 0, 128, 0.
    return QColor(int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF));
}

} // namespace quorvel
