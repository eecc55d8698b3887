#!/usr/bin/env python3
"""Reads the #include lines of the tree and checks that they point down the layers.

Layers, lowest first:
    0 platform/
    1 P2PClient/
    2 NetProcess/
    3 VideoProcess/, RecordProcess/, audio/
    4 sdk/
    5 client/
    6 tools/, tests/, bench/, fuzz/

A back-edge is a file that includes a file of a higher layer. Inside one layer the folders may
use each other, but only one way: two folders of one layer that include each other form a cycle,
and each edge of such a pair is listed too.

An include is matched to a file of the tree by its path: first beside the including file, then
anywhere in the tree by path suffix, preferring the including file's own folder, then its own
layer, then the lowest layer (an include the compiler resolves through another search path names
the same file there). Includes that match no file of the tree (system and library headers) are
not edges.

Usage: include-graph.py [--root DIR] [--check]
Lists every back-edge and cycle edge as "from -> to (layer a > layer b)". With --check the exit
status is 1 when there is any, else 0.
"""

import argparse
import os
import re
import sys

LAYERS = {
    "platform": 0,
    "P2PClient": 1,
    "NetProcess": 2,
    "VideoProcess": 3,
    "RecordProcess": 3,
    "audio": 3,
    "sdk": 4,
    "client": 5,
    "tools": 6,
    "tests": 6,
    "bench": 6,
    "fuzz": 6,
}
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".inl")
SKIPPED_DIRS = {".git", "build", "build2", "build-asan", "__pycache__"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def top_folder(path):
    return path.split("/", 1)[0]


def layer_of(path):
    return LAYERS.get(top_folder(path))


def source_files(root):
    for folder in sorted(LAYERS):
        base = os.path.join(root, folder)
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames[:] = sorted(d for d in dirnames if d not in SKIPPED_DIRS and not d.startswith("build"))
            for name in sorted(filenames):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/")


def includes_of(root, path):
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        in_comment = False
        for number, line in enumerate(f, 1):
            # Block comments are skipped so that an example in a comment is not an edge.
            if in_comment:
                if "*/" in line:
                    in_comment = False
                    line = line.split("*/", 1)[1]
                else:
                    continue
            if line.lstrip().startswith("/*") and "*/" not in line:
                in_comment = True
                continue
            match = INCLUDE.match(line)
            if match:
                yield number, match.group(1), match.group(2)


class Resolver:
    def __init__(self, files):
        self.files = set(files)
        self.by_name = {}
        for path in files:
            self.by_name.setdefault(os.path.basename(path), []).append(path)

    def resolve(self, includer, quote, name):
        name = name.replace("\\", "/")
        if quote == '"':
            beside = os.path.normpath(os.path.join(os.path.dirname(includer), name)).replace(os.sep, "/")
            if beside in self.files:
                return beside
        candidates = [p for p in self.by_name.get(os.path.basename(name), []) if p == name or p.endswith("/" + name)]
        if not candidates:
            return None
        own = top_folder(includer)
        layer = layer_of(includer)
        return min(candidates, key=lambda p: (top_folder(p) != own, layer_of(p) != layer, layer_of(p), p))


def edges(root):
    files = list(source_files(root))
    resolver = Resolver(files)
    for path in files:
        for number, quote, name in includes_of(root, path):
            target = resolver.resolve(path, quote, name)
            if target is not None and target != path:
                yield path, number, target


def violations(root):
    """(includer, line, included, why) for every back-edge and every edge of a folder cycle."""
    found = []
    folder_edges = {}
    for path, number, target in edges(root):
        a, b = layer_of(path), layer_of(target)
        if a < b:
            found.append((path, number, target, "layer %d < layer %d" % (a, b)))
        elif a == b and top_folder(path) != top_folder(target):
            folder_edges.setdefault((top_folder(path), top_folder(target)), []).append((path, number, target))
    for (src, dst), uses in sorted(folder_edges.items()):
        if (dst, src) in folder_edges:
            for path, number, target in uses:
                found.append((path, number, target, "%s and %s include each other" % (src, dst)))
    return found


def main():
    parser = argparse.ArgumentParser(description="Lists includes that point up the layers.")
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
    parser.add_argument("--check", action="store_true", help="exit 1 when any is found")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    found = violations(root)
    for path, number, target, why in found:
        print("%s:%d -> %s (%s)" % (path, number, target, why))
    print("%d back-edge%s" % (len(found), "" if len(found) == 1 else "s"))
    return 1 if args.check and found else 0


if __name__ == "__main__":
    sys.exit(main())
