#!/usr/bin/env python3
"""Prints the benchmark table from rounds of alternated runs: for each command its median wall
time and peak memory with their range, and its ratio to the floor taken round by round (median,
with the range), then plots time per source project against the size of the database.
Usage: report.py RESULTS.csv PLOT.png"""
import csv
import statistics
import sys
from collections import defaultdict

import matplotlib

matplotlib.use('Agg')
import matplotlib.pyplot as plt  # noqa: E402


def spread(values, digits):
    return (f'{statistics.median(values):.{digits}f} '
            f'({min(values):.{digits}f}–{max(values):.{digits}f})')


def main():
    results, plot = sys.argv[1], sys.argv[2]
    runs = defaultdict(dict)  # (n, mode, tool) -> round -> (seconds, megabytes)
    for r in csv.DictReader(open(results)):
        runs[(int(r['n']), r['mode'], r['tool'])][r['round']] = (
            float(r['seconds']), int(r['kilobytes']) / 1024)
    print('\n| N | mode | tool | time (s) | × floor | peak memory (MB) | × floor |')
    print('|---:|---|---|---:|---:|---:|---:|')
    for (n, mode, tool), by_round in runs.items():
        floor = runs[(n, 'any', 'floor')]
        times = [t for t, _ in by_round.values()]
        memory = [m for _, m in by_round.values()]
        time_ratios = [by_round[k][0] / floor[k][0] for k in by_round if k in floor]
        memory_ratios = [by_round[k][1] / floor[k][1] for k in by_round if k in floor]
        print(f'| {n:,} | {mode} | {tool} | {spread(times, 2)} | {spread(time_ratios, 2)} | '
              f'{spread(memory, 0)} | {spread(memory_ratios, 2)} |')

    plt.figure(figsize=(7, 4.5))
    for tool, modes in (('tavo-projects', ('add', 'remove')), ('floor', ('any',)),
                        ('lxml-dict', ('add', 'remove'))):
        for mode in modes:
            points = sorted((n, statistics.median(t for t, _ in by_round.values()) / (n // 10))
                            for (n, m, t_), by_round in runs.items() if t_ == tool and m == mode)
            if points:
                xs, ys = zip(*points)
                label = tool if tool == 'floor' else f'{tool} {mode}'
                plt.plot(xs, [y * 1e6 for y in ys], marker='o', label=label)
    plt.xscale('log')
    plt.yscale('log')
    plt.xlabel('projects in the database (N); source has N/10')
    plt.ylabel('median wall time per source project (µs)')
    plt.title('tavo-projects against the parsing floor and an lxml peer')
    plt.grid(True, which='both', alpha=0.3)
    plt.legend(fontsize=8)
    plt.tight_layout()
    plt.savefig(plot, dpi=110)
    print(f'\nplot: {plot}')


if __name__ == '__main__':
    main()
