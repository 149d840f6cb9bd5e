#!/usr/bin/env python3
"""Maps one tree with the storage-map scanner beside `du -s` and `gdu -n -p -s`.

usage: compare-storage-map.py DIR [--runs N] [--bench PATH] [--cpu N]

Warms the cache, then runs the tools N rounds, interleaved, each as its own process
under /usr/bin/time -v. Prints each tool's median wall time, the median of its
per-round ratio to `du -s` (each ratio taken within one round, so that a changing
load on the machine touches both sides alike), its best time and that over the best
of `du -s`, its peak resident memory, and the load average before and after. The map
runs are single iterations of StorageMapBenchmark (release build); the walk alone,
on which the map is built, is one of WalkerBenchmark's.

Every tool runs pinned to the same CPU (--cpu, 2 unless told; -1 leaves them
unpinned): on a machine whose CPUs differ in speed, a tool that lands on a slow
one would otherwise look slower than it is.
"""
import argparse, os, statistics, subprocess

from interleaved import run_interleaved


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument('tree')
    parser.add_argument('--runs', type=int, default=9)
    parser.add_argument('--bench', default=os.path.join(here, '..', 'build', 'release', 'Benchmarks',
                                                        'StorageMapBenchmark'))
    parser.add_argument('--cpu', type=int, default=2)
    options = parser.parse_args()
    tree, bench = options.tree, options.bench
    walker = os.path.join(os.path.dirname(bench), 'WalkerBenchmark')
    tools = [
        ('du -s', ['du', '-s', tree]),
        ('gdu -n -p -s', ['gdu', '-n', '-p', '-s', tree]),
        ('storage map', [bench, tree, '--benchmark_min_time=0']),
        ('walk alone', [walker, tree, '--benchmark_filter=^BM_WalkIncludingFolders(/|$)', '--benchmark_min_time=0']),
    ]
    if options.cpu >= 0:
        tools = [(name, ['taskset', '-c', str(options.cpu)] + cmd) for name, cmd in tools]
    for _, cmd in tools:
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    load_before = os.getloadavg()[0]
    walls, peaks = run_interleaved(tools, options.runs)
    load_after = os.getloadavg()[0]
    du = walls['du -s']
    pinned = f'pinned to CPU {options.cpu}' if options.cpu >= 0 else 'unpinned'
    print(f'{tree}, {options.runs} interleaved rounds, warm cache, {pinned}, '
          f'load average {load_before:.1f} before, {load_after:.1f} after')
    print(f'{"tool":<16}{"median s":>10}{"x du -s":>10}{"best s":>10}{"x du -s":>10}{"peak KB":>10}')
    for name, _ in tools:
        ratio = statistics.median(w / d for w, d in zip(walls[name], du))
        best = min(walls[name])
        print(f'{name:<16}{statistics.median(walls[name]):>10.3f}{ratio:>10.2f}{best:>10.3f}{best / min(du):>10.2f}'
              f'{peaks[name]:>10}')


if __name__ == '__main__':
    main()
