#!/usr/bin/env python3
"""Fails when a source file includes from a layer above its own.

Layers, lowest first: core, hub, ui, theme, app, features, host. The command
line (cli) stands on core and hub only; nothing includes it. A feature
includes no other feature. Inside core each folder stands on a floor of
CORE_FLOORS and includes only folders on lower floors, so no two of them can
include each other. An include names its layer's folder ("core/...",
"features/discover/...") unless the file sits beside the includer: a bare
name that the compiler finds through another folder's include path is a
fault, since no rule here could see where it leads.
Usage: check_layers.py SRC_DIR [--expect FAULTS_FILE]
With --expect it passes only when the faults are exactly the file's lines.
"""
import os
import re
import sys

RANK = {"core": 0, "hub": 1, "ui": 2, "theme": 3, "app": 4, "features": 5, "host": 6}
CLI_MAY_INCLUDE = {"core", "hub", "cli"}
# core's folders, ground floor first; a folder includes only lower floors.
CORE_FLOORS = {
    "common": 1, "providers": 1,
    "platform": 2, "storage": 2, "download": 2,
    "catalog": 3, "auth": 3, "theme": 3,
    "launcher": 4, "deeplinks": 4,
    "updates": 5, "sync": 5,
    "installer": 6,
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SYSTEM_INCLUDE = re.compile(r'^\s*#\s*include\s+<([^>]+)>')


def rule(layer, area, target, target_area):
    """Why an include from layer/area of target/target_area is a fault, or None."""
    if layer == "cli":
        return None if target in CLI_MAY_INCLUDE else "the command line stands on core and hub only"
    if target == "cli":
        return "nothing includes the command line"
    if target not in RANK:
        return "an include names its layer's folder"
    if layer in RANK and RANK[target] > RANK[layer]:
        return f"{layer} is below {target}"
    if layer == "features" and target == "features" and target_area != area:
        return "a feature includes no other feature"
    if layer == "core" and target == "core" and target_area and target_area != area:
        for folder in (area, target_area):
            if folder not in CORE_FLOORS:
                return f"core/{folder} has no floor in the table"
        if CORE_FLOORS[target_area] >= CORE_FLOORS[area]:
            return f"core/{area} stands below core/{target_area}"
    return None


def faults_in(src):
    faults = []
    ours = set()
    for root, _, files in os.walk(src):
        ours.update(os.path.relpath(os.path.join(root, n), src) for n in files if n.endswith(".h"))
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(root, name)
            relative = os.path.relpath(path, src)
            parts = relative.split(os.sep)
            layer, area = parts[0], parts[1] if len(parts) > 2 else ""
            with open(path, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    m = SYSTEM_INCLUDE.match(line)
                    if m and any(own == m.group(1) or own.endswith("/" + m.group(1)) for own in ours):
                        faults.append(f"{relative}:{number}: {line.strip()}  (a file of this tree in angle brackets)")
                        continue
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    included = m.group(1)
                    # Beside the includer (its own folder, which the compiler looks in
                    # first), or the includer's own generated meta-object code.
                    if "/" not in included and (os.path.exists(os.path.join(root, included))
                                                or included == os.path.splitext(name)[0] + ".moc"):
                        continue
                    if "/" not in included:
                        why = "a bare name from another folder: name its folder"
                    else:
                        target, _, rest = included.partition("/")
                        target_area = rest.split("/")[0] if "/" in rest else ""
                        why = rule(layer, area, target, target_area)
                    if why:
                        faults.append(f"{relative}:{number}: {line.strip()}  ({why})")
    return faults


def main(argv):
    faults = faults_in(argv[1])
    if len(argv) == 4 and argv[2] == "--expect":
        with open(argv[3], encoding="utf-8") as f:
            expected = [line.rstrip("\n") for line in f if line.strip()]
        if faults == expected:
            return 0
        for fault in sorted(set(expected) - set(faults)):
            print(f"missed: {fault}")
        for fault in sorted(set(faults) - set(expected)):
            print(f"not expected: {fault}")
        if set(faults) == set(expected):
            print("the faults came in another order")
        return 1
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
