#!/usr/bin/env python3
"""Writes assets/fonts/MaterialIconsOutlined-Tabs.otf: from the Material Icons
Outlined font (Apache-2.0; the npm package material-icons ships it as
iconfont/material-icons-outlined.woff), only the outlined icons the sidebar
draws for the tabs that are not selected, still drawn by ligature name.

Needs fontTools (Debian: python3-fonttools). Usage:
make_outlined_icons.py material-icons-outlined.woff [REPO]"""

import os
import sys

from fontTools import subset
from fontTools.ttLib import TTFont

ICONS = ["explore", "menu_book", "grid_view", "settings"]

source = sys.argv[1]
repo = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), "..", "..")
target = os.path.join(repo, "assets", "fonts", "MaterialIconsOutlined-Tabs.otf")

font = TTFont(source)
font.flavor = None
cmap = font.getBestCmap()
letters = {cmap[ord(c)]: c for c in "abcdefghijklmnopqrstuvwxyz_0123456789" if ord(c) in cmap}

# The glyph each icon's name is a ligature for.
icons = {}
for lookup in font["GSUB"].table.LookupList.Lookup:
    for table in lookup.SubTable:
        if lookup.LookupType == 7:
            table = table.ExtSubTable
        for first, ligatures in (getattr(table, "ligatures", None) or {}).items():
            for ligature in ligatures:
                name = "".join(letters.get(g, "?") for g in [first] + list(ligature.Component))
                if name in ICONS:
                    icons[name] = ligature.LigGlyph
missing = set(ICONS) - set(icons)
assert not missing, missing

options = subset.Options()
options.layout_closure = False  # the other icons' ligatures go with their glyphs
options.layout_features = ["liga", "rlig", "calt", "ccmp"]
options.name_IDs = ["*"]
options.notdef_outline = True
subsetter = subset.Subsetter(options)
subsetter.populate(glyphs=list(icons.values()), unicodes=[ord(c) for c in letters.values()])
subsetter.subset(font)
font.save(target)

check = TTFont(target)
print(f"{target}: {os.path.getsize(target)} bytes, {len(check.getGlyphOrder())} glyphs, family "
      f"{check['name'].getDebugName(1)!r}, icons {sorted(icons)}")
