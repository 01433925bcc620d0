"""Calculations for the abortable tests: module-level, so every start method can run them."""
import time


def count_to(index, results, steps):
    for step in range(steps):
        index.value = step + 1
        results["last"] = step + 1
        time.sleep(0.01)


def run_forever(index, results, _):
    index.value = 25
    while True:
        time.sleep(0.05)


def fail_early(index, results, _):
    results["before"] = True
    raise RuntimeError("calculation failed")
