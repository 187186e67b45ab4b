"""What the robustness tests tried and the figures they measured, as JSON
lines for tests/e2e/robustness_report.py. Nothing is written unless
FERNLAKE_FIGURES names the file (tests/e2e/run-robustness.sh sets it).

Tests call record(); loaded as a pytest plugin (-p rig.figures) the module
also writes every test's outcome and duration, so a row whose test failed
shows as failed."""
import json
import os
import time


def _write(entry):
    path = os.environ.get("FERNLAKE_FIGURES")
    if not path:
        return
    with open(path, "a", encoding="utf-8") as f:
        f.write(json.dumps(entry) + "\n")


def _current_test():
    current = os.environ.get("PYTEST_CURRENT_TEST", "")
    return current.rsplit(" (", 1)[0]


def record(section, what, detail, **figures):
    """One row of the table: what was tried and what was measured."""
    _write({"kind": "row", "test": _current_test(), "section": section, "what": what,
            "detail": detail, "figures": figures, "time": time.time()})


def pytest_runtest_logreport(report):
    if report.when == "call" or report.outcome != "passed":
        outcome = "xfailed" if hasattr(report, "wasxfail") else report.outcome
        _write({"kind": "outcome", "test": report.nodeid, "when": report.when,
                "outcome": outcome, "seconds": round(report.duration, 2),
                "reason": getattr(report, "wasxfail", "")})
