#pragma once

#include <QString>

namespace ostrel {

// Text from outside (a catalog, a server, a sibling app's file, a link) may
// carry control characters: C0, DEL and C1, and with them terminal escape
// sequences. These two make such text harmless where it is shown.

// For a diagnostic line: every control character written visibly (\n, \r, \t,
// \e, \xHH, \u0085), and the Unicode line and paragraph separators as \u2028
// and \u2029, so one call of the log is one line and says what arrived.
QString escapeControls(const QString& text);

// For a terminal: an escape sequence (ESC or C1 introducer, its parameters
// and its end, or an OSC/DCS string up to its terminator) goes whole; a tab or
// a line break becomes a space; any other control character goes.
QString stripControls(const QString& text);

}  // namespace ostrel
