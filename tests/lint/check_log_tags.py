#!/usr/bin/env python3
"""Fails on a diagnostic line whose tag is not in the closed list.

The list is kLogTags in core/common/log.h; a line's tag is a string literal
that begins with "[Word] ". Prints each unknown tag where it stands.
Usage: check_log_tags.py SRC_DIR [--expect FAULTS_FILE]
With --expect it passes only when the faults are exactly the file's lines.
"""
import os
import re
import sys

LIST = re.compile(r"kLogTags\{([^}]*)\}", re.S)
TAG = re.compile(r'"\[([A-Z][A-Za-z]*)\] ')


def faults_in(src):
    with open(os.path.join(src, "core", "common", "log.h"), encoding="utf-8") as f:
        m = LIST.search(f.read())
    if not m:
        return ["core/common/log.h: no kLogTags list"]
    known = set(re.findall(r'"([^"]+)"', m.group(1)))
    faults = []
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(root, name)
            with open(path, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    for tag in TAG.findall(line):
                        if tag not in known:
                            faults.append(f"{os.path.relpath(path, src)}:{number}: [{tag}] is not in kLogTags")
    return faults


def main(argv):
    faults = faults_in(argv[1])
    if len(argv) == 4 and argv[2] == "--expect":
        with open(argv[3], encoding="utf-8") as f:
            expected = [line.rstrip("\n") for line in f if line.strip()]
        if faults == expected:
            return 0
        for fault in faults:
            print(f"found: {fault}")
        for fault in expected:
            print(f"expected: {fault}")
        return 1
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
