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

// For one line of a window (a title, a tag): every line break (including the
// Unicode ones) and every other control character becomes one space, so the
// text can never spill onto a second line.
QString singleLine(const QString& text);

// For a piece of text shown inside a line of our own (a subtitle within a
// meta line): the bidi embeddings, overrides, isolates and marks are removed,
// so the piece cannot reorder what stands around it; a piece that holds
// right-to-left letters is then isolated (FSI … PDI), so its own direction
// stays inside it.
QString bidiSafe(const QString& text);

}  // namespace ostrel
