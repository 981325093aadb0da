#!/usr/bin/env python3
"""Prints the benchmark tables from rounds of alternated runs: for each command its median wall
time and peak memory with their range, its ratios to the tree floor and to the SAX floor taken
round by round (median, with the range), its peak memory against the target file's size, and
the time per source project from the smallest database to the largest; then plots time per
source project against the size of the database.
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


def ratios(by_round, other, field):
    return [by_round[k][field] / other[k][field] for k in by_round if k in other]


def main():
    results, plot = sys.argv[1], sys.argv[2]
    runs = defaultdict(dict)  # (n, mode, tool) -> round -> (seconds, megabytes)
    target_bytes = {}
    for r in csv.DictReader(open(results)):
        n = int(r['n'])
        target_bytes[n] = int(r['target_bytes'])
        runs[(n, r['mode'], r['tool'])][r['round']] = (
            float(r['seconds']), int(r['kilobytes']) / 1024)
    print('\n| N | mode | tool | time (s) | × tree floor | × SAX floor | peak memory (MB) '
          '| × tree floor | × target file |')
    print('|---:|---|---|---:|---:|---:|---:|---:|---:|')
    for (n, mode, tool), by_round in runs.items():
        tree, sax = runs[(n, 'any', 'floor')], runs[(n, 'any', 'sax-floor')]
        times = [t for t, _ in by_round.values()]
        memory = [m for _, m in by_round.values()]
        file_mb = target_bytes[n] / 2**20
        print(f'| {n:,} | {mode} | {tool} | {spread(times, 2)} | '
              f'{spread(ratios(by_round, tree, 0), 2)} | {spread(ratios(by_round, sax, 0), 2)} | '
              f'{spread(memory, 0)} | {spread(ratios(by_round, tree, 1), 2)} | '
              f'{spread([m / file_mb for m in memory], 2)} |')

    sizes = sorted(target_bytes)
    print('\n| mode | ' + ' | '.join(f'µs per source project at N = {n:,}' for n in sizes) +
          ' | largest ÷ smallest |')
    print('|---|' + '---:|' * (len(sizes) + 1))
    for mode in ('add', 'remove'):
        per_project = [statistics.median(t for t, _ in runs[(n, mode, 'tavo-projects')].values())
                       / (n // 10) * 1e6 for n in sizes]
        print(f'| {mode} | ' + ' | '.join(f'{p:.1f}' for p in per_project) +
              f' | {max(per_project) / min(per_project):.2f} |')

    plt.figure(figsize=(7, 4.5))
    for tool, modes in (('tavo-projects', ('add', 'remove')), ('floor', ('any',)),
                        ('sax-floor', ('any',)), ('lxml-dict', ('add', 'remove'))):
        for mode in modes:
            points = sorted((n, statistics.median(t for t, _ in by_round.values()) / (n // 10))
                            for (n, m, t_), by_round in runs.items() if t_ == tool and m == mode)
            if points:
                xs, ys = zip(*points)
                label = {'floor': 'tree floor', 'sax-floor': 'SAX floor'}.get(tool,
                                                                          f'{tool} {mode}')
                plt.plot(xs, [y * 1e6 for y in ys], marker='o', label=label)
    plt.xscale('log')
    plt.yscale('log')
    plt.xlabel('projects in the database (N); source has N/10')
    plt.ylabel('median wall time per source project (µs)')
    plt.title('tavo-projects against the parsing floors and an lxml peer')
    plt.grid(True, which='both', alpha=0.3)
    plt.legend(fontsize=8)
    plt.tight_layout()
    plt.savefig(plot, dpi=110)
    print(f'\nplot: {plot}')


if __name__ == '__main__':
    main()
