#!/usr/bin/env python3
"""Derives assets/fonts/OstrelFigures-Medium.otf from Inter-Medium.otf: the
same letters, with the digits taken from the font's tabular set (its 'tnum'
feature) so every figure is one width. Qt 6.4 cannot ask a font for its
features, so the figures of progress lines come from this font instead.
Only printable ASCII is kept (what byte counts and speeds are written with).

Needs fontTools (Debian: python3-fonttools). Usage: make_figures.py [REPO]"""

import os
import sys

from fontTools import subset
from fontTools.ttLib import TTFont

repo = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
source = os.path.join(repo, "assets", "fonts", "Inter-Medium.otf")
target = os.path.join(repo, "assets", "fonts", "OstrelFigures-Medium.otf")
family = "Ostrel Figures"

font = TTFont(source)
gsub = font["GSUB"].table
tabular = {}
for record in gsub.FeatureList.FeatureRecord:
    if record.FeatureTag != "tnum":
        continue
    for index in record.Feature.LookupListIndex:
        lookup = gsub.LookupList.Lookup[index]
        for table in lookup.SubTable:
            if lookup.LookupType == 7:
                table = table.ExtSubTable
            tabular.update(getattr(table, "mapping", {}) or {})

for cmap in font["cmap"].tables:
    for code in range(ord("0"), ord("9") + 1):
        glyph = cmap.cmap.get(code)
        if glyph in tabular:
            cmap.cmap[code] = tabular[glyph]

# The tabular set itself differs by a unit or two (of 2816 per em) in one
# figure; every figure takes the widest advance.
metrics = font["hmtx"].metrics
digits = {tabular.get(font.getBestCmap()[code], font.getBestCmap()[code]) for code in range(ord("0"), ord("9") + 1)}
widest = max(metrics[g][0] for g in digits)
for g in digits:
    advance, lsb = metrics[g]
    metrics[g] = (widest, lsb)

options = subset.Options()
options.layout_features = ["kern"]
options.name_IDs = ["*"]
options.notdef_outline = True
subsetter = subset.Subsetter(options)
subsetter.populate(unicodes=range(0x20, 0x7F))
subsetter.subset(font)

names = font["name"]
for record in list(names.names):
    if record.nameID in (1, 16):
        names.setName(family, record.nameID, record.platformID, record.platEncID, record.langID)
    elif record.nameID in (4,):
        names.setName(family + " Medium", record.nameID, record.platformID, record.platEncID, record.langID)
    elif record.nameID == 6:
        names.setName("OstrelFigures-Medium", record.nameID, record.platformID, record.platEncID, record.langID)
    elif record.nameID == 3:
        names.setName("OstrelFigures-Medium derived from Inter", record.nameID, record.platformID, record.platEncID, record.langID)
if "CFF " in font:
    cff = font["CFF "].cff
    cff.fontNames = ["OstrelFigures-Medium"]
    top = cff.topDictIndex[0]
    top.FamilyName = family
    top.FullName = family + " Medium"
font.save(target)

check = TTFont(target)
widths = {check["hmtx"][check.getBestCmap()[ord(c)]][0] for c in "0123456789"}
assert len(widths) == 1, widths
print(f"{target}: {os.path.getsize(target)} bytes, every figure {widths.pop()} units wide")
