#!/usr/bin/env python3
"""Times the directory walker beside `du -s` and `find -printf ''` on trees.

usage: compare-walker.py DIR [DIR ...] [--runs N] [--bench PATH] [--cpu N]

For each tree: warms the cache, then runs every tool once per round, N rounds
interleaved, each as its own process under /usr/bin/time -v. Prints the median wall
time, the median of the per-round ratios to `du -s`, the median CPU share (percent
of one processor), the largest peak resident memory of each tool, and the load
average before and after. The walker runs are single iterations of WalkerBenchmark
(release build). The tools run unpinned; --cpu N pins them all to CPU N, for diagnosing.
"""
import argparse, os, statistics, subprocess

from interleaved import load_text, pinned, run_interleaved


def compare(tree, options):
    def walker(name):
        return [options.bench, tree, f'--benchmark_filter=^{name}(/|$)', '--benchmark_min_time=0']

    tools = pinned([
        ('du -s', ['du', '-s', tree]),
        ("find -printf ''", ['find', tree, '-printf', '']),
        ('walk includeFolders', walker('BM_WalkIncludingFolders')),
        ('walk files only', walker('BM_WalkFilesOnly')),
        ('tree', walker('BM_Tree')),
    ], options.cpu)
    for _, cmd in tools:  # warm the cache
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    load_before = load_text()
    times, peaks, cpus = run_interleaved(tools, options.runs)
    load_after = load_text()
    pinning = f'pinned to CPU {options.cpu}' if options.cpu >= 0 else 'unpinned'
    print(f'{tree}, {options.runs} interleaved rounds, warm cache, {pinning}, {os.cpu_count()} processors, '
          f'load average {load_before} before, {load_after} after')
    print(f'{"tool":<22}{"median s":>10}{"x du -s":>10}{"CPU %":>8}{"peak KB":>10}')
    for name, _ in tools:
        ratio = statistics.median(t / d for t, d in zip(times[name], times['du -s']))
        print(f'{name:<22}{statistics.median(times[name]):>10.3f}{ratio:>10.2f}'
              f'{statistics.median(cpus[name]):>8.0f}{peaks[name]:>10}')


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument('trees', nargs='+')
    parser.add_argument('--runs', type=int, default=9)
    parser.add_argument('--bench', default=os.path.join(here, '..', 'build', 'release', 'Benchmarks', 'WalkerBenchmark'))
    parser.add_argument('--cpu', type=int, default=-1)
    options = parser.parse_args()
    for tree in options.trees:
        compare(tree, options)


if __name__ == '__main__':
    main()
