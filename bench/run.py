#!/usr/bin/env python3
"""Runs a command once and prints its wall time in seconds and its peak memory in kilobytes, as
the kernel accounts them for the finished process. Usage: run.py COMMAND [ARG ...]"""
import os
import subprocess
import sys
import time


def main():
    start = time.perf_counter()
    process = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, _, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - start
    print(f'{seconds:.4f} {usage.ru_maxrss}')


if __name__ == '__main__':
    main()
