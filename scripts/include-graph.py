#!/usr/bin/env python3
"""Reads the #include lines of the tree and checks that they point down the layers.

Layers, lowest first (a folder belongs to the longest prefix listed):
    0 platform/
    1 P2PClient/P2PNet/            the peer core
    2 P2PClient/                   the session client behind libTovel's interface
    3 P2PClient/include/           libTovel's interface
    4 NetProcess/
    5 VideoProcess/, RecordProcess/, audio/
    6 sdk/
    7 sdk/include/                 libLumora's interface
    8 client/
    9 tools/, tests/, bench/, fuzz/

A back-edge is a file that includes a file of a higher layer; a library's own code includes its
interface, which is not one. An interface, installed as it is, includes only its own folder.
Inside one layer the folders may use each other, but only one way:
two folders of one layer that include each other form a cycle, and each edge of such a pair is
listed too.

A library is seen from above only through its interface: an include that passes over an interface
layer to the code behind it (the client including a file of NetProcess/, the device link one of
P2PClient/) is listed as well. Tests, tools, benchmarks and fuzz targets, on top, may reach in.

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
    "P2PClient/P2PNet": 1,
    "P2PClient": 2,
    "P2PClient/include": 3,
    "NetProcess": 4,
    "VideoProcess": 5,
    "RecordProcess": 5,
    "audio": 5,
    "sdk": 6,
    "sdk/include": 7,
    "client": 8,
    "tools": 9,
    "tests": 9,
    "bench": 9,
    "fuzz": 9,
}
# Each library's interface folder and the folders of the code behind it.
INTERFACES = {
    "P2PClient/include": ("P2PClient/P2PNet", "P2PClient"),
    "sdk/include": ("NetProcess", "VideoProcess", "RecordProcess", "audio", "sdk"),
}
TOP_LAYER = max(LAYERS.values())
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".inl")
SKIPPED_DIRS = {".git", "build", "build2", "build-asan", "__pycache__"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def top_folder(path):
    """The folder of LAYERS that holds path: the longest prefix listed."""
    parts = path.split("/")
    for n in range(len(parts) - 1, 0, -1):
        prefix = "/".join(parts[:n])
        if prefix in LAYERS:
            return prefix
    return parts[0]


def layer_of(path):
    return LAYERS.get(top_folder(path))


def passed_interface(path, target):
    """The interface an include from path to target passes over, or None."""
    if layer_of(path) == TOP_LAYER:
        return None
    for interface, behind in INTERFACES.items():
        if top_folder(target) in behind and layer_of(target) < LAYERS[interface] < layer_of(path):
            return interface
    return None


def own_interface(path, target):
    """Whether target is the interface of the folder that holds path (P2PClient/include/ of
    P2PClient/ and the peer core, sdk/include/ of sdk/)."""
    interface = top_folder(target)
    return interface in INTERFACES and path.startswith(interface.rsplit("/", 1)[0] + "/")


def source_files(root):
    for folder in sorted(LAYERS):
        if "/" in folder:
            continue  # walked with its top folder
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
        if top_folder(path) in INTERFACES and top_folder(target) != top_folder(path):
            found.append((path, number, target, "an interface includes only its own folder"))
        elif a < b and not own_interface(path, target):
            found.append((path, number, target, "layer %d < layer %d" % (a, b)))
        elif passed_interface(path, target):
            found.append((path, number, target, "past the interface %s/" % passed_interface(path, target)))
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
