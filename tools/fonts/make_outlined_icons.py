#!/usr/bin/env python3
"""The sidebar's tab icons, outlined for the tabs not selected and filled for
the one in use: the two pictures of each tab must differ.

Writes assets/fonts/MaterialIconsOutlined-Tabs.otf: from the Material Icons
Outlined font (Apache-2.0; the npm package material-icons ships it as
iconfont/material-icons-outlined.woff), only the outlined icons the sidebar
draws for the tabs that are not selected, still drawn by the tab's ligature
name. Where the outlined font draws a tab's icon as the filled one, the
missing counter is added (menu_book: its left page is solid; it gets the
right page's counter, mirrored).

Rewrites assets/fonts/MaterialIcons-Regular.ttf where a tab's filled icon is
drawn hollow (grid_view: four square frames): the frames' counters are
dropped, so the filled one is four solid squares. Running it again changes
nothing.

Needs fontTools (Debian: python3-fonttools). Usage:
make_outlined_icons.py material-icons-outlined.woff [REPO]"""

import os
import sys

from fontTools import subset
from fontTools.pens.areaPen import AreaPen
from fontTools.pens.recordingPen import RecordingPen
from fontTools.pens.reverseContourPen import ReverseContourPen
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.pens.transformPen import TransformPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont

# The tab icons, outlined.
OUTLINED = ["explore", "menu_book", "grid_view", "settings"]
# Those the outlined font draws with a solid half: the other half's counter is mirrored in.
MIRRORED_COUNTER = ["menu_book"]
# Tab icons the regular font draws hollow.
FILLED = ["grid_view"]

source = sys.argv[1]
repo = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), "..", "..")
fonts = os.path.join(repo, "assets", "fonts")
target = os.path.join(fonts, "MaterialIconsOutlined-Tabs.otf")
regular = os.path.join(fonts, "MaterialIcons-Regular.ttf")


def ligatures(font):
    """(name, ligature record) for each icon name the font draws by ligature."""
    cmap = font.getBestCmap()
    letters = {cmap[ord(c)]: c for c in "abcdefghijklmnopqrstuvwxyz_0123456789" if ord(c) in cmap}
    for lookup in font["GSUB"].table.LookupList.Lookup:
        for table in lookup.SubTable:
            if lookup.LookupType == 7:
                table = table.ExtSubTable
            for first, records in (getattr(table, "ligatures", None) or {}).items():
                for record in records:
                    yield "".join(letters.get(g, "?") for g in [first] + list(record.Component)), record


def letter_codes(font):
    cmap = font.getBestCmap()
    return [ord(c) for c in "abcdefghijklmnopqrstuvwxyz_0123456789" if ord(c) in cmap]


def contours_of(glyph):
    recording = RecordingPen()
    glyph.draw(recording)
    contours, contour = [], []
    for operator, operands in recording.value:
        contour.append((operator, operands))
        if operator in ("closePath", "endPath"):
            contours.append(contour)
            contour = []
    return contours


def area(contour):
    pen = AreaPen()
    replay(contour, pen)
    return pen.value


def replay(contour, pen):
    for operator, operands in contour:
        getattr(pen, operator)(*operands)


# The outlined tab icons.
font = TTFont(source, recalcTimestamp=False)
font.flavor = None
glyph_of = {name: record.LigGlyph for name, record in ligatures(font)}
missing = set(OUTLINED) - set(glyph_of)
assert not missing, missing

options = subset.Options()
options.layout_closure = False  # the other icons' ligatures go with their glyphs
options.layout_features = ["liga", "rlig", "calt", "ccmp"]
options.name_IDs = ["*"]
options.notdef_outline = True
options.desubroutinize = True  # a glyph is redrawn below
subsetter = subset.Subsetter(options)
subsetter.populate(glyphs=[glyph_of[name] for name in OUTLINED], unicodes=letter_codes(font))
subsetter.subset(font)

glyphs = font.getGlyphSet()
centre = font["head"].unitsPerEm / 2
charstrings = font["CFF "].cff.topDictIndex[0].CharStrings
for name in MIRRORED_COUNTER:
    glyph = glyph_of[name]
    contours = contours_of(glyphs[glyph])
    outer = max(contours, key=lambda c: abs(area(c)))
    holes = [c for c in contours if (area(c) > 0) != (area(outer) > 0)]
    counter = max(holes, key=lambda c: abs(area(c)))
    private = charstrings[glyph].private
    width = font["hmtx"][glyph][0]
    pen = T2CharStringPen(None if width == private.defaultWidthX else width - private.nominalWidthX, glyphs)
    for contour in contours:
        replay(contour, pen)
    # Mirrored, the counter turns the other way: reversed, it stays a counter.
    replay(counter, ReverseContourPen(TransformPen(pen, (-1, 0, 0, 1, 2 * centre, 0))))
    charstrings[glyph] = pen.getCharString(private=private, globalSubrs=charstrings[glyph].globalSubrs)
font.save(target)

# The filled ones the regular font draws hollow: only the outer contours stay.
font = TTFont(regular, recalcTimestamp=False)
glyph_of = {name: record.LigGlyph for name, record in ligatures(font)}
glyphs = font.getGlyphSet()
for name in FILLED:
    contours = contours_of(glyphs[glyph_of[name]])
    outer = max(contours, key=lambda c: abs(area(c)))
    pen = TTGlyphPen(glyphs)
    for contour in contours:
        if (area(contour) > 0) == (area(outer) > 0):
            replay(contour, pen)
    font["glyf"][glyph_of[name]] = pen.glyph()
font.save(regular)

check = TTFont(target)
print(f"{target}: {os.path.getsize(target)} bytes, {len(check.getGlyphOrder())} glyphs, family "
      f"{check['name'].getDebugName(1)!r}, icons {sorted(OUTLINED)}; {regular}: {', '.join(FILLED)} filled")
