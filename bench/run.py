#!/usr/bin/env python3
"""Runs a command once and prints its wall time in seconds and its peak memory in kilobytes.
The peak is the one GNU time reports for the finished process: the kernel's accounting of a child
that Python forks counts the interpreter's own pages, some 14 MB, into it.
Usage: run.py COMMAND [ARG ...]"""
import subprocess
import sys
import tempfile
import time


def main():
    with tempfile.NamedTemporaryFile('r') as peak:
        start = time.perf_counter()
        subprocess.run(['/usr/bin/time', '-f', '%M', '-o', peak.name] + sys.argv[1:],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)
        seconds = time.perf_counter() - start
        kilobytes = int(peak.read().split()[-1])
    print(f'{seconds:.4f} {kilobytes}')


if __name__ == '__main__':
    main()
