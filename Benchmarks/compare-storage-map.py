#!/usr/bin/env python3
"""Maps trees with the storage-map scanner beside `du -s` and `gdu -n -p -s`.

usage: compare-storage-map.py DIR [DIR ...] [--runs N] [--bench PATH] [--cpu N]

For each tree (the 1x and the 3x standard trees, each in its own parent folder):
warms the cache, then runs the tools N rounds, interleaved, each as its own process
under /usr/bin/time -v. Prints each tool's median wall time, the median of its
per-round ratios to `du -s` and to `gdu -n -p -s` (each ratio taken within one round,
so that a changing load on the machine touches both sides alike), its median CPU
share (percent of one processor), its peak resident memory, and the load average
(1, 5, 15 minutes) before and after. The map runs are single iterations of
StorageMapBenchmark (release build); the walk alone (folders included) is one of
WalkerBenchmark's.

The tools run unpinned, as users run them, each free to use every processor.
--cpu N pins every tool to CPU N, for diagnosing (a multi-threaded tool then
loses its threads).
"""
import argparse, os, statistics, subprocess

from interleaved import load_text, pinned, run_interleaved


def compare(tree, options):
    walker = os.path.join(os.path.dirname(options.bench), 'WalkerBenchmark')
    tools = pinned([
        ('du -s', ['du', '-s', tree]),
        ('gdu -n -p -s', ['gdu', '-n', '-p', '-s', tree]),
        ('storage map', [options.bench, tree, '--benchmark_min_time=0']),
        ('walk alone', [walker, tree, '--benchmark_filter=^BM_WalkIncludingFolders(/|$)', '--benchmark_min_time=0']),
    ], options.cpu)
    for _, cmd in tools:
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    load_before = load_text()
    walls, peaks, cpus = run_interleaved(tools, options.runs)
    load_after = load_text()
    pinning = f'pinned to CPU {options.cpu}' if options.cpu >= 0 else 'unpinned'
    print(f'{tree}, {options.runs} interleaved rounds, warm cache, {pinning}, {os.cpu_count()} processors, '
          f'load average {load_before} before, {load_after} after')
    print(f'{"tool":<16}{"median s":>10}{"x du -s":>10}{"x gdu":>10}{"CPU %":>8}{"peak KB":>10}')
    for name, _ in tools:
        to_du = statistics.median(w / d for w, d in zip(walls[name], walls['du -s']))
        to_gdu = statistics.median(w / g for w, g in zip(walls[name], walls['gdu -n -p -s']))
        print(f'{name:<16}{statistics.median(walls[name]):>10.3f}{to_du:>10.2f}{to_gdu:>10.2f}'
              f'{statistics.median(cpus[name]):>8.0f}{peaks[name]:>10}')
    print(f'storage map peak memory / gdu peak memory: {peaks["storage map"] / peaks["gdu -n -p -s"]:.2f}')


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument('trees', nargs='+')
    parser.add_argument('--runs', type=int, default=9)
    parser.add_argument('--bench', default=os.path.join(here, '..', 'build', 'release', 'Benchmarks',
                                                        'StorageMapBenchmark'))
    parser.add_argument('--cpu', type=int, default=-1)
    options = parser.parse_args()
    for tree in options.trees:
        compare(tree, options)


if __name__ == '__main__':
    main()
