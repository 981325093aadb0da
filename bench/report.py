#!/usr/bin/env python3
"""Prints the benchmark tables from rounds of alternated runs.

The main table: for each command its median wall time and peak memory with their range, its
ratios to each floor taken round by round (median, with the range), its peak memory against the
tree floor's and the target file's size; then the time per source project from the smallest
database to the largest. The growth table: for each shape the tool's time and peak memory at n
and at 10n, their ratios round by round, the tool against the parse-only pass on the same files,
and its peak at 10n against the larger of the two files. Then plots time per source project
against the size of the database.
Usage: report.py RESULTS.csv GROWTH.csv PLOT.png"""
import csv
import statistics
import sys
from collections import defaultdict

import matplotlib

matplotlib.use('Agg')
import matplotlib.pyplot as plt  # noqa: E402

# The floors, as the results name them and as the tables do.
FLOORS = {
    'tree-floor': 'tree floor',
    'parse-only': 'parse-only',
    'parse-write': 'parse + durable write',
    'limit': 'physical limit',
}


def spread(values, digits):
    return (f'{statistics.median(values):.{digits}f} '
            f'({min(values):.{digits}f}–{max(values):.{digits}f})')


def ratios(by_round, other, field):
    """The ratio of BY_ROUND to OTHER in each round that both ran."""
    return [by_round[k][field] / other[k][field] for k in by_round if k in other]


def read(path, key_fields):
    """Rounds of each command: key -> round -> (seconds, megabytes), with the size of each key's
    larger file (the target's, where the results give no source's)."""
    runs = defaultdict(dict)
    file_bytes = {}
    for r in csv.DictReader(open(path)):
        key = tuple(int(r[f]) if f == 'n' else r[f] for f in key_fields)
        file_bytes[key[:-2]] = max(int(r['target_bytes']), int(r.get('source_bytes', 0)))
        runs[key][r['round']] = (float(r['seconds']), int(r['kilobytes']) / 1024)
    return runs, file_bytes


def main_table(runs, target_bytes):
    print('\n| N | mode | tool | time (s) | ' +
          ' | '.join(f'× {label}' for label in FLOORS.values()) +
          ' | peak memory (MB) | × tree floor | × target file |')
    print('|---:|---|---|---:|' + '---:|' * len(FLOORS) + '---:|---:|---:|')
    for (n, mode, tool), by_round in runs.items():
        times = [t for t, _ in by_round.values()]
        memory = [m for _, m in by_round.values()]
        file_mb = target_bytes[(n,)] / 2**20
        to_floors = ' | '.join(spread(ratios(by_round, runs[(n, 'any', floor)], 0), 2)
                               for floor in FLOORS)
        print(f'| {n:,} | {mode} | {FLOORS.get(tool, tool)} | {spread(times, 2)} | {to_floors} | '
              f'{spread(memory, 0)} | '
              f'{spread(ratios(by_round, runs[(n, "any", "tree-floor")], 1), 2)} | '
              f'{spread([m / file_mb for m in memory], 2)} |')

    sizes = sorted(n for (n,) in target_bytes)
    print('\n| mode | ' + ' | '.join(f'µs per source project at N = {n:,}' for n in sizes) +
          ' | largest ÷ smallest |')
    print('|---|' + '---:|' * (len(sizes) + 1))
    for mode in ('add', 'remove'):
        per_project = [statistics.median(t for t, _ in runs[(n, mode, 'tavo-projects')].values())
                       / (n // 10) * 1e6 for n in sizes]
        print(f'| {mode} | ' + ' | '.join(f'{p:.1f}' for p in per_project) +
              f' | {max(per_project) / min(per_project):.2f} |')


def growth_table(runs, file_bytes):
    print('\n| shape | mode | n → 10n | time at n (s) | time at 10n (s) | 10n ÷ n | '
          'peak at n (MB) | peak at 10n (MB) | 10n ÷ n | × parse-only at n | '
          '× parse-only at 10n | peak × larger file at 10n |')
    print('|---|---|---:|' + '---:|' * 9)
    shapes = {}
    for shape, n, mode, tool in runs:
        shapes.setdefault((shape, mode), set()).add(n)
    for (shape, mode), sizes in shapes.items():
        small, large = min(sizes), max(sizes)
        tool = {n: runs[(shape, n, mode, 'tavo-projects')] for n in (small, large)}
        parse = {n: runs[(shape, n, mode, 'parse-only')] for n in (small, large)}
        cells = [f'{small:,} → {large:,}']
        for field, digits in ((0, 3), (1, 1)):
            cells += [spread([t[field] for t in tool[n].values()], digits) for n in (small, large)]
            cells.append(spread(ratios(tool[large], tool[small], field), 2))
        cells += [spread(ratios(tool[n], parse[n], 0), 2) for n in (small, large)]
        file_mb = file_bytes[(shape, large)] / 2**20
        cells.append(spread([m / file_mb for _, m in tool[large].values()], 2))
        print(f'| {shape} | {mode} | ' + ' | '.join(cells) + ' |')


def plot(runs, path):
    plt.figure(figsize=(7, 4.5))
    for tool, modes in (('tavo-projects', ('add', 'remove')), ('tree-floor', ('any',)),
                        ('parse-only', ('any',)), ('parse-write', ('any',)), ('limit', ('any',)),
                        ('lxml-dict', ('add', 'remove'))):
        for mode in modes:
            points = sorted((n, statistics.median(t for t, _ in by_round.values()) / (n // 10))
                            for (n, m, t_), by_round in runs.items() if t_ == tool and m == mode)
            if points:
                xs, ys = zip(*points)
                label = FLOORS.get(tool, f'{tool} {mode}')
                plt.plot(xs, [y * 1e6 for y in ys], marker='o', label=label)
    plt.xscale('log')
    plt.yscale('log')
    plt.xlabel('projects in the database (N); source has N/10')
    plt.ylabel('median wall time per source project (µs)')
    plt.title('tavo-projects against its floors and an lxml peer')
    plt.grid(True, which='both', alpha=0.3)
    plt.legend(fontsize=8)
    plt.tight_layout()
    plt.savefig(path, dpi=110)
    print(f'\nplot: {path}')


def main():
    results, growth, plot_path = sys.argv[1:4]
    runs, target_bytes = read(results, ('n', 'mode', 'tool'))
    main_table(runs, target_bytes)
    growth_runs, growth_bytes = read(growth, ('shape', 'n', 'mode', 'tool'))
    if growth_runs:
        growth_table(growth_runs, growth_bytes)
    plot(runs, plot_path)


if __name__ == '__main__':
    main()
