#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A short run of the benchmark (bench/run_bench.py) with small counts, so that the benchmark
keeps working as the program changes. No speed or memory goal is asserted here: the driver
itself checks that every move is answered with the right "bestmove" and that every search report
comes out as exactly the "info" line it must give, and fails otherwise.
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("ZEPH_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD_DIR = os.environ.get("ZEPH_BUILD_DIR", "")
ZEPH_BIN = os.environ.get("ZEPH_BIN", "")
DRIVER = os.path.join(SOURCE_DIR, "bench", "run_bench.py")
RELAY = os.path.join(BUILD_DIR, "bench", "trivial_relay")
ENGINE = os.path.join(BUILD_DIR, "bench", "fake_uci_engine")
POSITION_WORK = os.path.join(BUILD_DIR, "bench", "position_work")
POLYGLOT = "/usr/games/polyglot"

sys.path.insert(0, os.path.dirname(DRIVER))
import run_bench  # noqa: E402

# Rows the table must carry, whatever the figures.
ROWS = ["move latency, median", "move latency, p99", "CPU per relayed line",
        "user+sys over all floods", "idle CPU", "peak resident memory",
        "peak resident memory after 1 MB GUI lines", "start-up, exec to ENGLISH",
        "pause ENGLISH to OPEN"]


class FloodTest(unittest.TestCase):
    """The flood must reach the relay step: a report dropped by the repetition or depth-1 rule
    would make the CPU figure count lines that were never relayed."""

    def test_reports_have_the_columns_and_pass_the_filters(self):
        count = 3000
        reports, infos = run_bench.board_flood(count)
        lines = reports.split(b"\r\n")[:-1]
        self.assertEqual(len(lines), count)
        self.assertEqual(len(infos.split(b"\n")[:-1]), count)
        last_pv, last_depth = None, 0
        for i, line in enumerate(lines):
            self.assertEqual(line[:8], b"Sendinfo")
            depth, score, pv = line[17:19].strip(), line[20:26].strip(), line[28:]
            self.assertGreaterEqual(int(depth), max(2, last_depth), i)
            self.assertNotEqual(pv, last_pv, i)
            self.assertNotIn(b"x", line)
            self.assertEqual(line[26:28], b"  ")
            self.assertEqual(
                infos.split(b"\n")[i],
                b"info depth " + depth + b" score cp " + score + b" time T nodes 1 pv "
                + pv.replace(b"-", b""))
            last_pv, last_depth = pv, int(depth)

    def test_engine_flood_is_the_same_search_in_uci_notation(self):
        board, _ = run_bench.board_flood(50)
        engine = run_bench.engine_flood(50)
        for report, info in zip(board.split(b"\r\n"), engine.split(b"\n")[:-1]):
            self.assertEqual(report[28:].replace(b"-", b""), info.split(b" pv ")[1])
            self.assertEqual(int(report[17:19]), int(info.split()[2]))


class BenchSmokeTest(unittest.TestCase):
    def setUp(self):
        for path in (ZEPH_BIN, RELAY, ENGINE, POSITION_WORK):
            if not os.access(path, os.X_OK):
                self.skipTest(f"{path or 'ZEPH_BIN'} not built (benchmarks off?)")

    def test_short_run_prints_the_table(self):
        with tempfile.TemporaryDirectory(prefix="zeph-bench-smoke-") as work:
            figures = os.path.join(work, "bench.json")
            polyglot = POLYGLOT if os.access(POLYGLOT, os.X_OK) else ""
            run = subprocess.run(
                [sys.executable, DRIVER, "--zeph", ZEPH_BIN, "--relay", RELAY, "--engine",
                 ENGINE, "--polyglot", polyglot, "--moves", "20", "--lines", "500", "--idle",
                 "0.2", "--rounds", "1", "--startups", "2", "--position-work", POSITION_WORK,
                 "--json", figures],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
            output = run.stdout.decode(errors="replace")
            self.assertEqual(run.returncode, 0, output + run.stderr.decode(errors="replace"))
            for row in ROWS + ["position work per go (300 plies", "after 300-ply gos"]:
                self.assertIn(row, output)
            with open(figures) as f:
                results = json.load(f)["results"]

        self.assertEqual(results["latency"]["moves"], 20)
        for key in ("zeph_median_us", "zeph_p99_us", "relay_median_us", "relay_p99_us"):
            self.assertGreater(results["latency"][key], 0, key)
        floods = results["floods"]
        self.assertEqual(len(floods["zeph"]), 1)
        self.assertGreater(floods["zeph"][0]["vm_hwm_kb"], 0)
        self.assertEqual(len(results["startup"]["pause_ms"]), 2)
        self.assertEqual(results["position"]["plies"], 300)
        self.assertGreater(results["position"]["median_us"], 0)
        self.assertGreater(results["position"]["vm_hwm_kb"], 0)
        # The pause is a sleep between two writes: it can be longer than asked but never
        # much shorter, however loaded the machine.
        self.assertGreater(min(results["startup"]["pause_ms"]), 200)
        if polyglot:
            self.assertGreaterEqual(floods["polyglot"][0]["relayed"], 500)
        else:
            self.assertNotIn("polyglot", floods)


if __name__ == "__main__":
    unittest.main()
