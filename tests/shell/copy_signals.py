#!/usr/bin/env python3
"""A COPY at the DOS prompt of qimpc, stopped by SIGTERM, SIGINT and SIGHUP at several moments of a long
copy, leaves nothing behind but the files that were there and, where the copy had ended, its whole target:
never the copy's temporary file beside it.

Usage: copy_signals.py QIMPC. Each stop is one headless run in a fresh folder; the signal goes once the
temporary file has appeared (so that it comes while the copy runs), after a delay that differs from run
to run. Prints one line per run and 'N passed, N failed' at the end; exits 1 on any failure.
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

SIZE_BYTES = 48 * 1024 * 1024
DELAYS_S = (0.0, 0.002, 0.008, 0.02)
SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)
SOURCE = "BIG.DAT"
TARGET = "OUT.DAT"


def make_source(folder):
    # Varied bytes without a generator per byte: a random block repeated.
    block = os.urandom(1 << 16)
    with open(os.path.join(folder, SOURCE), "wb") as f:
        for _ in range(SIZE_BYTES // len(block)):
            f.write(block)


def run_once(qimpc, source_bytes_path, sig, delay_s):
    with tempfile.TemporaryDirectory() as folder:
        os.link(source_bytes_path, os.path.join(folder, SOURCE))
        before = {SOURCE}
        proc = subprocess.Popen([qimpc, "--headless", "--drive", folder, "-c", f"COPY {SOURCE} {TARGET}",
                                 "-c", "EXIT"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        saw_temporary = False
        deadline = time.monotonic() + 20
        while proc.poll() is None and time.monotonic() < deadline:
            if len(os.listdir(folder)) > len(before):
                saw_temporary = True
                break
        if delay_s:
            time.sleep(delay_s)
        if proc.poll() is None:
            proc.send_signal(sig)
        _, err = proc.communicate(timeout=30)
        names = set(os.listdir(folder))
        problems = []
        left = names - before - {TARGET}
        if left:
            problems.append(f"left behind: {sorted(left)}")
        if TARGET in names:
            if os.path.getsize(os.path.join(folder, TARGET)) != SIZE_BYTES:
                problems.append("a partial target")
        if proc.returncode not in (0, 128 + sig):
            problems.append(f"status {proc.returncode}: {err.decode(errors='replace').strip()}")
        what = (f"{signal.Signals(sig).name} {delay_s * 1000:.0f} ms after the temporary appeared: "
                f"status {proc.returncode}")
        if not saw_temporary:
            what += " (the copy ended before the temporary was seen)"
        return what, problems


def main():
    qimpc = sys.argv[1]
    passed = failed = 0
    with tempfile.TemporaryDirectory() as store:
        make_source(store)
        source = os.path.join(store, SOURCE)
        for sig in SIGNALS:
            for delay_s in DELAYS_S:
                what, problems = run_once(qimpc, source, sig, delay_s)
                if problems:
                    failed += 1
                    print(f"FAIL {what}: {'; '.join(problems)}")
                else:
                    passed += 1
                    print(f"ok   {what}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
