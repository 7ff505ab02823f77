#!/usr/bin/env python3
"""Fails when a folder of src/ includes a header of a folder above it.

The layers, lowest first: infrastructure; database and web beside each other;
data; procedures; olo; intake beside procedures and olo (on data and web);
delivery (on olo and intake); service on top.
"""
import argparse
import os
import re
import sys

BELOW = {
    "infrastructure": set(),
    "database": {"infrastructure"},
    "web": {"infrastructure"},
    "data": {"infrastructure", "database"},
    "procedures": {"infrastructure", "database", "data"},
    "olo": {"infrastructure", "database", "data", "procedures"},
    "intake": {"infrastructure", "database", "web", "data"},
    "delivery": {"infrastructure", "database", "data", "procedures", "olo", "intake"},
    "service": {"infrastructure", "database", "web", "data", "procedures", "olo", "intake", "delivery"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z]+)/[^"]+"', re.M)


def violations(src):
    found = []
    for folder in sorted(os.listdir(src)):
        path = os.path.join(src, folder)
        if not os.path.isdir(path):
            continue
        if folder not in BELOW:
            found.append(f"src/{folder}/ has no place in the layers of {__file__}")
            continue
        for name in sorted(os.listdir(path)):
            with open(os.path.join(path, name), encoding="utf-8") as f:
                text = f.read()
            for included in INCLUDE.findall(text):
                if included != folder and included in BELOW and included not in BELOW[folder]:
                    found.append(f"src/{folder}/{name} includes {included}/, a layer above or beside it")
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", required=True)
    found = violations(os.path.join(parser.parse_args().source_dir, "src"))
    for line in found:
        print(line)
    print(f"{0 if found else 1} passed, {1 if found else 0} failed")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
