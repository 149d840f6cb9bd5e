#!/usr/bin/env python3
"""Maps one tree with the storage-map scanner beside `du -s` and `gdu -n -p -s`.

usage: compare-storage-map.py DIR [--runs N] [--bench PATH]

Warms the cache, then runs the three tools N rounds, interleaved, each as its own
process under /usr/bin/time -v. Prints each tool's median wall time, the median of
its per-round ratio to `du -s` (each ratio taken within one round, so that a
changing load on the machine touches both sides alike), its peak resident memory,
and the load average before and after. The map runs are single iterations of
StorageMapBenchmark (release build).
"""
import os, re, statistics, subprocess, sys, tempfile, time


def run_timed(cmd, report):
    start = time.perf_counter()
    subprocess.run(['/usr/bin/time', '-v', '-o', report] + cmd,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    wall = time.perf_counter() - start
    text = open(report).read()
    peak = int(re.search(r'Maximum resident set size \(kbytes\): (\d+)', text).group(1))
    return wall, peak


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    tree = args[0]
    runs = int(args[args.index('--runs') + 1]) if '--runs' in args else 9
    here = os.path.dirname(os.path.abspath(__file__))
    bench = args[args.index('--bench') + 1] if '--bench' in args else \
        os.path.join(here, '..', 'build', 'release', 'Benchmarks', 'StorageMapBenchmark')
    tools = [
        ('du -s', ['du', '-s', tree]),
        ('gdu -n -p -s', ['gdu', '-n', '-p', '-s', tree]),
        ('storage map', [bench, tree, '--benchmark_min_time=0']),
    ]
    for _, cmd in tools:
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    load_before = os.getloadavg()[0]
    walls = {name: [] for name, _ in tools}
    peaks = {name: [] for name, _ in tools}
    with tempfile.NamedTemporaryFile('r') as report:
        for _ in range(runs):
            for name, cmd in tools:
                wall, peak = run_timed(cmd, report.name)
                walls[name].append(wall)
                peaks[name].append(peak)
    load_after = os.getloadavg()[0]
    du = walls['du -s']
    print(f'{tree}, {runs} interleaved rounds, warm cache, load average {load_before:.1f} before, {load_after:.1f} after')
    print(f'{"tool":<16}{"median s":>10}{"x du -s":>10}{"peak KB":>10}')
    for name, _ in tools:
        ratio = statistics.median(w / d for w, d in zip(walls[name], du))
        print(f'{name:<16}{statistics.median(walls[name]):>10.3f}{ratio:>10.2f}{max(peaks[name]):>10}')


if __name__ == '__main__':
    main()
