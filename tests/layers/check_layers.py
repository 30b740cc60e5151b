#!/usr/bin/env python3
"""Fails when a source file includes from a layer above its own.

Layers, lowest first: core, platform, ui, theme, app, features, host. The
command line (cli) stands on core and platform only; nothing includes it.
A feature includes no other feature. Inside core, no two folders include
each other, directly or round a longer loop.
Usage: check_layers.py SRC_DIR
"""
import os
import re
import sys

RANK = {"core": 0, "platform": 1, "ui": 2, "theme": 3, "app": 4, "features": 5, "host": 6}
CLI_MAY_INCLUDE = {"core", "platform", "cli"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/([a-z_]+)?')


def main(src):
    faults = []
    core_edges = {}
    for root, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(root, name)
            parts = os.path.relpath(path, src).split(os.sep)
            layer, area = parts[0], parts[1] if len(parts) > 2 else ""
            with open(path, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m or (m.group(1) not in RANK and m.group(1) != "cli"):
                        continue
                    target, target_area = m.group(1), m.group(2) or ""
                    where = f"{os.path.relpath(path, src)}:{number}: {line.strip()}"
                    if layer == "cli":
                        if target not in CLI_MAY_INCLUDE:
                            faults.append(f"{where}  (the command line stands on core and platform only)")
                    elif target == "cli":
                        faults.append(f"{where}  (nothing includes the command line)")
                    elif layer in RANK and RANK[target] > RANK[layer]:
                        faults.append(f"{where}  ({layer} is below {target})")
                    elif layer == "features" and target == "features" and target_area != area:
                        faults.append(f"{where}  (a feature includes no other feature)")
                    elif layer == "core" and target == "core" and target_area and target_area != area:
                        core_edges.setdefault(area, {}).setdefault(target_area, where)
    # A loop between core's folders: each edge of it is a fault.
    def reaches(start, goal, seen):
        for nxt in core_edges.get(start, {}):
            if nxt == goal or (nxt not in seen and reaches(nxt, goal, seen | {nxt})):
                return True
        return False
    for area, targets in sorted(core_edges.items()):
        for target, where in sorted(targets.items()):
            if reaches(target, area, {target}):
                faults.append(f"{where}  (core/{area} and core/{target} include each other)")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
