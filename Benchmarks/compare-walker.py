#!/usr/bin/env python3
"""Times the directory walker beside `du -s` and `find -printf ''` on one tree.

usage: compare-walker.py DIR [--runs N] [--bench PATH]

Warms the cache, then runs every tool once per round, N rounds interleaved, each as
its own process under /usr/bin/time -v. Prints the median wall time, the ratio to
`du -s` from the same rounds, and the largest peak resident memory of each tool.
The walker runs are single iterations of WalkerBenchmark (release build).
"""
import os, statistics, subprocess, sys

from interleaved import run_interleaved


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    tree = args[0]
    runs = int(args[args.index('--runs') + 1]) if '--runs' in args else 9
    here = os.path.dirname(os.path.abspath(__file__))
    default_bench = os.path.join(here, '..', 'build', 'release', 'Benchmarks', 'WalkerBenchmark')
    bench = args[args.index('--bench') + 1] if '--bench' in args else default_bench

    def walker(name):
        return [bench, tree, f'--benchmark_filter=^{name}(/|$)', '--benchmark_min_time=0']

    tools = [
        ('du -s', ['du', '-s', tree]),
        ("find -printf ''", ['find', tree, '-printf', '']),
        ('walk includeFolders', walker('BM_WalkIncludingFolders')),
        ('walk files only', walker('BM_WalkFilesOnly')),
        ('tree', walker('BM_Tree')),
    ]
    for _, cmd in tools:  # warm the cache
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    times, peaks = run_interleaved(tools, runs)
    du = statistics.median(times['du -s'])
    print(f'{tree}, {runs} rounds, warm cache')
    print(f'{"tool":<22}{"median s":>10}{"x du -s":>10}{"peak KB":>10}')
    for name, _ in tools:
        m = statistics.median(times[name])
        print(f'{name:<22}{m:>10.3f}{m / du:>10.2f}{peaks[name]:>10}')


if __name__ == '__main__':
    main()
