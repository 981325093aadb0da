#!/usr/bin/env python3
"""Prints the benchmark table (ratios to the floor of the same size) and plots time per source
project against the size of the database. Usage: report.py RESULTS.csv PLOT.png LIMIT"""
import csv
import sys

import matplotlib

matplotlib.use('Agg')
import matplotlib.pyplot as plt  # noqa: E402


def main():
    results, plot, limit = sys.argv[1], sys.argv[2], sys.argv[3]
    rows = list(csv.DictReader(open(results)))
    floor = {r['n']: r for r in rows if r['tool'] == 'floor'}
    print('\n| N | mode | tool | time (s) | × floor | peak memory (MB) | × floor |')
    print('|---:|---|---|---:|---:|---:|---:|')
    for r in rows:
        f = floor[r['n']]
        if r['finished'] != '1':
            print(f"| {int(r['n']):,} | {r['mode']} | {r['tool']} | > {limit} | | | |")
            continue
        t, mem = float(r['seconds']), int(r['kilobytes']) / 1024
        print(f"| {int(r['n']):,} | {r['mode']} | {r['tool']} | {t:.2f} | "
              f"{t / float(f['seconds']):.2f} | {mem:.0f} | "
              f"{int(r['kilobytes']) / int(f['kilobytes']):.2f} |")

    plt.figure(figsize=(7, 4.5))
    for tool in ('tavo-projects', 'floor', 'lxml-dict', 'lxml-xpath'):
        for mode in (('any',) if tool == 'floor' else ('add', 'remove')):
            points = [(int(r['n']), float(r['seconds']) / (int(r['n']) // 10))
                      for r in rows if r['tool'] == tool and r['mode'] == mode and r['finished'] == '1']
            if points:
                xs, ys = zip(*points)
                label = tool if tool == 'floor' else f'{tool} {mode}'
                plt.plot(xs, [y * 1e6 for y in ys], marker='o', label=label)
    plt.xscale('log')
    plt.yscale('log')
    plt.xlabel('projects in the database (N); source has N/10')
    plt.ylabel('wall time per source project (µs)')
    plt.title('tavo-projects against the parsing floor and lxml peers')
    plt.grid(True, which='both', alpha=0.3)
    plt.legend(fontsize=8)
    plt.tight_layout()
    plt.savefig(plot, dpi=110)
    print(f'\nplot: {plot}')


if __name__ == '__main__':
    main()
