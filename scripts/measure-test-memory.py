#!/usr/bin/env python3
"""Measures each test's peak memory, for the share of memory .ci/run counts per sanitized test.

Runs every test of a build folder (ctest's own list, its commands, folders and environment)
under the thread sanitizer's options as .ci/run sets them, a few at a time, and samples the
resident memory of the test's process and every process it starts, summed, every 50 ms. The
peak is that sum's largest value or the largest resident size the kernel saw in any one of the
processes, whichever is larger (a short peak between two samples is still seen).

Usage: measure-test-memory.py BUILD_DIR [-j N] [-R REGEX] [-o TABLE.tsv]
Writes one line per test (test, key, peak MiB, seconds, exit code) to TABLE.tsv, then prints per
key (test program, or test name for a test that is not discovered) its tests' largest and 95th
percentile peak. Run it on an otherwise idle
machine: the seconds and a test's memory both grow when other work shares the cores.
"""
import argparse
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

SAMPLE_SECONDS = 0.05
DEFAULT_TIMEOUT = 300  # .ci/run's test_timeout
PAGE = os.sysconf("SC_PAGE_SIZE")


def processes():
    """pid -> (parent pid, session id, resident bytes) of every process now running."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open("/proc/%s/statm" % entry) as f:
                resident = int(f.read().split()[1]) * PAGE
            found[int(entry)] = (int(fields[1]), int(fields[3]), resident)
        except (OSError, IndexError, ValueError):
            pass  # ended between the listing and the read
    return found


def key_of(test):
    # A discovered test is counted with its program; any other test stands for itself.
    command = test["command"]
    if any(a.startswith("--gtest_filter=") for a in command[1:]):
        return os.path.basename(command[0])
    return test["name"]


def run(test, tsan_options):
    props = {p["name"]: p["value"] for p in test.get("properties", [])}
    env = dict(os.environ, TSAN_OPTIONS=tsan_options)
    for assignment in props.get("ENVIRONMENT", []):
        name, value = assignment.split("=", 1)
        env[name] = value
    timeout = props.get("TIMEOUT", DEFAULT_TIMEOUT)
    # GNU time reports the largest resident size of the test's process and those it waited for.
    # Read from this script's own wait it would also count what the child carried over from
    # this script before it started the test.
    report = tempfile.NamedTemporaryFile(prefix="test-memory-", delete=False)
    report.close()
    started = time.monotonic()
    child = subprocess.Popen(["/usr/bin/time", "-q", "-f", "%M", "-o", report.name] + test["command"], cwd=props.get("WORKING_DIRECTORY"), env=env,
                             start_new_session=True, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The session holds what the test starts; a process that leaves it is still a descendant.
    tree = {child.pid}
    peak_sum = 0
    while True:
        pid, status, _ = os.wait4(child.pid, os.WNOHANG)
        if pid:
            break
        now = processes()
        grown = True
        while grown:
            grown = False
            for other, (parent, session, _) in now.items():
                if other not in tree and (session == child.pid or parent in tree):
                    tree.add(other)
                    grown = True
        peak_sum = max(peak_sum, sum(now[p][2] for p in tree if p in now))
        if time.monotonic() - started > timeout:
            try:
                os.killpg(child.pid, signal.SIGKILL)
            except OSError:
                pass
        time.sleep(SAMPLE_SECONDS)
    seconds = time.monotonic() - started
    try:
        os.killpg(child.pid, signal.SIGKILL)  # what the test left running
    except OSError:
        pass
    with open(report.name) as f:
        lines = f.read().split()
    os.unlink(report.name)
    largest_kib = int(lines[-1]) if lines and lines[-1].isdigit() else 0
    peak = max(peak_sum / 1048576.0, largest_kib / 1024.0)
    return peak, seconds, os.waitstatus_to_exitcode(status)


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("-j", type=int, default=3, help="tests at once (default 3)")
    parser.add_argument("-R", default="", help="only tests whose name matches")
    parser.add_argument("-o", default="test-memory.tsv", help="per-test table (default test-memory.tsv)")
    args = parser.parse_args()

    listing = json.loads(subprocess.run(["ctest", "--test-dir", args.build_dir, "--show-only=json-v1"],
                                        check=True, capture_output=True, text=True).stdout)
    tests = [t for t in listing["tests"] if "command" in t and re.search(args.R, t["name"])]
    source_dir = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    tsan_options = ("halt_on_error=1 second_deadlock_stack=1 suppressions='%s'"
                    % os.path.join(source_dir, "tests", "tsan-system-libraries.supp"))

    lock = threading.Lock()
    peaks = {}
    with open(args.o, "w") as table:
        table.write("test\tkey\tpeak MiB\tseconds\texit code\n")

        def measure(test):
            peak, seconds, code = run(test, tsan_options)
            with lock:
                table.write("%s\t%s\t%.0f\t%.1f\t%d\n" % (test["name"], key_of(test), peak, seconds, code))
                table.flush()
                peaks.setdefault(key_of(test), []).append(peak)
                if code != 0:
                    print("failed (%d): %s" % (code, test["name"]), file=sys.stderr)

        with ThreadPoolExecutor(max_workers=args.j) as pool:
            list(pool.map(measure, tests))

    print("%-48s %6s %8s %8s" % ("key", "tests", "max MiB", "p95 MiB"))
    for key in sorted(peaks, key=lambda k: -max(peaks[k])):
        print("%-48s %6d %8.0f %8.0f" % (key, len(peaks[key]), max(peaks[key]), percentile(peaks[key], 0.95)))


if __name__ == "__main__":
    main()
