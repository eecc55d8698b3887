#!/usr/bin/env python3
"""Known trees through scripts/include-graph.py: each names the edges the script must list."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "scripts", "include-graph.py")

# (case, {file: text}, lines the script must list (in any order)).
CASES = [
    ("clean", {
        "platform/Socket.h": "#pragma once\n",
        "NetProcess/Link.h": '#include "Socket.h"\n',
        "sdk/Core.cpp": '#include "Link.h"\n#include <vector>\n',
        "client/Frame.cpp": '#include "libLumora.h"\n#include "Socket.h"\n',
        "sdk/include/libLumora.h": "#pragma once\n",
        "sdk/Core.h": "#pragma once\n",
    }, []),
    ("upward include", {
        "NetProcess/Link.h": '#include "LumoraTypes.h"\n',
        "sdk/include/LumoraTypes.h": "#pragma once\n",
    }, ["NetProcess/Link.h:1 -> sdk/include/LumoraTypes.h (layer 4 < layer 7)"]),
    ("angle brackets and a path", {
        "VideoProcess/Decoder.cpp": "\n#include <liveview/Pane.h>\n",
        "client/liveview/Pane.h": "#pragma once\n",
    }, ["VideoProcess/Decoder.cpp:2 -> client/liveview/Pane.h (layer 5 < layer 8)"]),
    ("one layer, both ways", {
        "VideoProcess/Channel.cpp": '#include "Recorder.h"\n',
        "RecordProcess/Recorder.h": "#pragma once\n",
        "RecordProcess/Playback.cpp": '#include "Decoder.h"\n',
        "VideoProcess/Decoder.h": "#pragma once\n",
    }, ["RecordProcess/Playback.cpp:1 -> VideoProcess/Decoder.h (RecordProcess and VideoProcess include each other)",
        "VideoProcess/Channel.cpp:1 -> RecordProcess/Recorder.h (VideoProcess and RecordProcess include each other)"]),
    ("one layer, one way", {
        "RecordProcess/Recorder.h": '#include "FrameSink.h"\n',
        "VideoProcess/FrameSink.h": "#pragma once\n",
    }, []),
    ("a name the own folder holds wins", {
        "platform/Log.h": '#include "Types.h"\n',
        "platform/Types.h": "#pragma once\n",
        "sdk/Types.h": "#pragma once\n",
    }, []),
    ("commented out", {
        "platform/Socket.cpp": '/*\n#include "Frame.h"\n*/\n',
        "client/Frame.h": "#pragma once\n",
    }, []),
    ("the peer core below the session client", {
        "P2PClient/P2PNet/Peer.cpp": '#include "SessionList.h"\n',
        "P2PClient/SessionList.h": "#pragma once\n",
    }, ["P2PClient/P2PNet/Peer.cpp:1 -> P2PClient/SessionList.h (layer 1 < layer 2)"]),
    ("a library includes its own interface", {
        "P2PClient/OrlixApi.cpp": '#include "Orlix.h"\n',
        "P2PClient/P2PNet/Peer.h": '#include "Orlix.h"\n',
        "P2PClient/include/Orlix.h": "#pragma once\n",
        "sdk/Exports.cpp": '#include "libLumora.h"\n',
        "NetProcess/Link.cpp": '#include "Orlix.h"\n',
        "sdk/include/libLumora.h": '#include "LumoraTypes.h"\n',
        "sdk/include/LumoraTypes.h": "#pragma once\n",
    }, []),
    ("past an interface", {
        "client/Frame.cpp": '#include "Link.h"\n#include "Socket.h"\n',
        "NetProcess/Link.h": '#include "SessionList.h"\n',
        "P2PClient/SessionList.h": "#pragma once\n",
        "platform/Socket.h": "#pragma once\n",
    }, ["client/Frame.cpp:1 -> NetProcess/Link.h (past the interface sdk/include/)",
        "NetProcess/Link.h:1 -> P2PClient/SessionList.h (past the interface P2PClient/include/)"]),
    ("an interface includes only its own folder", {
        "sdk/include/libLumora.h": '#include "Core.h"\n',
        "sdk/Core.h": "#pragma once\n",
    }, ["sdk/include/libLumora.h:1 -> sdk/Core.h (an interface includes only its own folder)"]),
    ("tests sit on top", {
        "tests/sdk/core_test.cpp": '#include "Frame.h"\n#include "Socket.h"\n',
        "client/Frame.h": "#pragma once\n",
        "platform/Socket.h": "#pragma once\n",
    }, []),
]


class IncludeGraph(unittest.TestCase):
    def run_on(self, files):
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                full = os.path.join(root, path)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, "w", encoding="utf-8") as f:
                    f.write(text)
            return subprocess.run([sys.executable, SCRIPT, "--root", root, "--check"], capture_output=True, text=True)

    def test_cases(self):
        for name, files, expected in CASES:
            with self.subTest(name):
                result = self.run_on(files)
                lines = result.stdout.splitlines()
                self.assertEqual(sorted(lines[:-1]), sorted(expected))
                self.assertEqual(result.returncode, 1 if expected else 0)


if __name__ == "__main__":
    unittest.main()
