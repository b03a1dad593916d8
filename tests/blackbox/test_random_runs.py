#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A few seeded randomized runs of the whole program (random_runs.py): GUI commands, board
reports and signals drawn from fixed seeds, the program's promises checked after every step.
These runs draw only from the "suite" mix; the long run of the "full" mix is the CTest label
"random". A failing run names its seed and shows its steps and events; with
ZEPH_RANDOM_SHRINK=1 it is also cut down to a smallest list of steps that still fails.

To replay a seed: random_runs.py --mix suite --first SEED --runs 1 --steps STEPS [--shrink]"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import random_runs  # noqa: E402

SEEDS = range(1, 7)
STEPS = 60


class RandomRuns(unittest.TestCase):
    @classmethod
    def tearDownClass(cls):
        random_runs.LEGAL.close()

    def test_seeded_runs_keep_every_promise(self):
        for seed in SEEDS:
            with self.subTest(seed=seed):
                plan = random_runs.draw_steps(seed, STEPS, "suite")
                failure = random_runs.run_plan(plan)
                if failure is not None and os.environ.get("ZEPH_RANDOM_SHRINK") == "1":
                    _, failure = random_runs.shrink(plan, failure, budget_s=300)
                if failure is not None:
                    self.fail(str(failure))

    def test_a_broken_promise_is_caught_and_its_run_cut_down(self):
        # The checker itself: a plan whose bound cannot be met (readyok within no time) fails
        # with its seed and steps, and the shrinker keeps a shorter plan that fails alike.
        plan = random_runs.draw_steps(99, 12, "suite")
        plan["steps"] = [("pause", 50)] * 5 + [("isready", 0)] + [("pause", 50)] * 5
        plan["settle_ms"] = [0] * len(plan["steps"])
        saved = random_runs.READY_WITHIN
        random_runs.READY_WITHIN = -1.0
        try:
            failure = random_runs.run_plan(plan)
            self.assertIsNotNone(failure)
            self.assertEqual(failure.promise, "readyok in time")
            self.assertIn("seed 99", str(failure))
            self.assertIn("isready", str(failure))
            smallest, again = random_runs.shrink(plan, failure, budget_s=120, say=lambda _: None)
        finally:
            random_runs.READY_WITHIN = saved
        self.assertEqual(again.promise, "readyok in time")
        self.assertEqual(smallest["steps"], [("isready", 0)])


if __name__ == "__main__":
    unittest.main(verbosity=2)
