#!/usr/bin/env python3
"""`make test`: every stage of the suite, each run whatever became of the
ones before it, then one summary.

The stages are make targets of the top-level Makefile (which holds their
commands): the plain build, ASan+UBSan, TSan, the fuzzer, and one stage per
kernel guest, which are the CTest tests of the plain tree labelled
kernel-ARCH (kmod/CMakeLists.txt). CTest writes each stage's results as
JUnit XML, from which the summary counts passed, failed and skipped tests
and names the failed ones. A stage whose build or run fails before CTest
has written its results counts as one failed test named after the stage.
Each stage has a temporary directory of its own ($TMPDIR): whatever its
tests leave there counts as a failure too.

The last line is the whole suite's: `total: N passed, N failed, N skipped`.
The exit status is 1 when anything failed.

    stages.py MAKE [MAKE ARGUMENT...]
"""
import os
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Stage:
    def __init__(self, name, target, variables=None):
        self.name, self.target, self.variables = name, target, variables or {}
        self.passed = self.failed = self.skipped = 0
        self.failures = []
        self.seconds = 0.0


def read_junit(path, stage):
    """Adds the results of CTest's JUnit file to the stage; False if none."""
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError):
        return False
    for case in root.iter("testcase"):
        status = case.get("status", "run")
        if status in ("notrun", "disabled") or case.find("skipped") is not None:
            stage.skipped += 1
        elif status == "fail" or case.find("failure") is not None:
            stage.failed += 1
            stage.failures.append(case.get("name", "?"))
        else:
            stage.passed += 1
    return True


def run_stage(make, stage, results):
    key = stage.variables.get("KERNEL_LABEL", stage.target)
    junit = os.path.join(results, key + ".xml")
    # The stage's own temporary directory: what its tests leave there fails it.
    tmpdir = os.path.join(results, key + ".tmp")
    os.mkdir(tmpdir)
    # As /tmp is: the live-mount tests reach their mount as another user too.
    os.chmod(tmpdir, 0o1777)
    variables = dict(stage.variables, JUNIT=junit)
    command = make + [stage.target] + ["%s=%s" % kv for kv in variables.items()]
    print("\n==== stage %s: make %s" % (stage.name, " ".join(command[len(make):])), flush=True)
    start = time.monotonic()
    status = subprocess.call(command, cwd=ROOT, env=dict(os.environ, TMPDIR=tmpdir))
    stage.seconds = time.monotonic() - start
    for name in sorted(os.listdir(tmpdir)):
        stage.failed += 1
        stage.failures.append("left behind in $TMPDIR: " + name)
    for point in detach_mounts_below(tmpdir):
        stage.failures.append("left behind in $TMPDIR: a mount at " + point)
    if stage.target == "fuzz":
        # One run of the fuzzers, one after the other: they found nothing, or one did.
        if status == 0:
            stage.passed = 1
        else:
            stage.failed += 1
            stage.failures.append("a fuzzer (status %d; build-fuzz/ holds what it found)" % status)
        return
    if not read_junit(junit, stage):
        stage.failed += 1
        stage.failures.append("%s did not get to its tests (status %d)" % (stage.target, status))
    elif status != 0 and stage.failed == 0:
        stage.failed, stage.failures = 1, ["%s (status %d after its tests)" % (stage.target, status)]


def detach_mounts_below(tmpdir):
    """Detaches what a stage left mounted below its $TMPDIR (a live mount
    whose server died, say), so that the directory can go; their paths."""
    points = []
    try:
        with open("/proc/self/mountinfo") as mounts:
            for line in mounts:
                point = line.split()[4].replace("\\040", " ")
                if point.startswith(tmpdir + os.sep):
                    points.append(point)
    except OSError:
        return []
    for point in reversed(points):
        subprocess.call(["umount", "-l", point], stderr=subprocess.DEVNULL)
    return points


def kernel_labels():
    """The kernel guests the plain tree has tests for: its kernel-* labels."""
    try:
        out = subprocess.run(["ctest", "--print-labels"], cwd=os.path.join(ROOT, "build"),
                             capture_output=True, text=True).stdout
    except OSError:
        return []
    return sorted(l.strip() for l in out.splitlines() if l.strip().startswith("kernel-"))


def summary(stages):
    width = max(len(s.name) for s in stages)
    lines = ["", "==== make test: summary",
             "%-*s  %7s  %7s  %7s  %8s" % (width, "stage", "passed", "failed", "skipped", "time")]
    for s in stages:
        lines.append("%-*s  %7d  %7d  %7d  %7.1fs" % (width, s.name, s.passed, s.failed, s.skipped, s.seconds))
    for s in stages:
        for name in s.failures:
            lines.append("FAILED %s: %s" % (s.name, name))
    passed = sum(s.passed for s in stages)
    failed = sum(s.failed for s in stages)
    skipped = sum(s.skipped for s in stages)
    lines.append("total: %d passed, %d failed, %d skipped" % (passed, failed, skipped))
    return "\n".join(lines), failed


def main(argv):
    make = argv[1:] or ["make"]
    stages = [Stage("plain", "test-plain"), Stage("ASan+UBSan", "test-asan"),
              Stage("TSan", "test-tsan"), Stage("fuzz", "fuzz")]
    # Whatever a stage left behind is reported as its failure, not in a
    # traceback that would take the summary with it.
    with tempfile.TemporaryDirectory(prefix="orv-stages-", ignore_cleanup_errors=True) as results:
        os.chmod(results, 0o711)  # the stages' $TMPDIR below it must be reachable
        run_stage(make, stages[0], results)
        for label in kernel_labels():
            stages.append(Stage("kernel " + label[len("kernel-"):], "test-kernel", {"KERNEL_LABEL": label}))
        for stage in stages[1:]:
            run_stage(make, stage, results)
    text, failed = summary(stages)
    print(text, flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
