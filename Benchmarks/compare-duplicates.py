#!/usr/bin/env python3
"""Times the duplicate finder beside `jdupes -r -q` and `rdfind -dryrun true` on one tree,
and checks the copy groups it finds against a list of known duplicate sets.

usage: compare-duplicates.py DIR [--runs N] [--sets TSV] [--bench PATH]

TSV lists the known sets, one a line: set number, size, then the paths, tab-separated
(make-tree.py writes it beside the tree as make-tree-sets.tsv, the default).
Warms the cache, then runs every tool once per round, N rounds interleaved, each as
its own process under /usr/bin/time -v. Prints the median wall time, the ratio to
jdupes from the same rounds (median of the per-round ratios), the largest peak
resident memory, and the load average before and after. The finder runs are single
scans of DuplicateBenchmark (release build) with minimum size 1.
"""
import os, shutil, statistics, subprocess, sys, tempfile

from interleaved import run_interleaved


def groups_of_jdupes(text):
    groups, current = [], []
    for line in text.splitlines():
        if line:
            current.append(line)
        elif current:
            groups.append(tuple(sorted(current)))
            current = []
    if current:
        groups.append(tuple(sorted(current)))
    return set(groups)


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    tree = os.path.realpath(args[0])
    runs = int(args[args.index('--runs') + 1]) if '--runs' in args else 9
    here = os.path.dirname(os.path.abspath(__file__))
    bench = args[args.index('--bench') + 1] if '--bench' in args else \
        os.path.join(here, '..', 'build', 'release', 'Benchmarks', 'DuplicateBenchmark')
    sets_file = args[args.index('--sets') + 1] if '--sets' in args else \
        os.path.join(os.path.dirname(tree), 'make-tree-sets.tsv')

    work = tempfile.mkdtemp(prefix='compare-duplicates-')
    ours_out = os.path.join(work, 'ours.txt')
    rdfind_out = os.path.join(work, 'rdfind.txt')
    tools = [
        ('finder', [bench, tree, '--groups', ours_out]),
        ('jdupes -r -q', ['jdupes', '-r', '-q', tree]),
        ('rdfind -dryrun true', ['rdfind', '-dryrun', 'true', '-outputname', rdfind_out, tree]),
    ]

    # Warm the cache, and check what the finder and jdupes find.
    for _, cmd in tools:
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    ours = {tuple(line.rstrip('\n').split('\t')) for line in open(ours_out) if line.strip()}
    jdupes = groups_of_jdupes(subprocess.run(['jdupes', '-r', '-q', tree], capture_output=True, text=True,
                                             check=True).stdout)
    listed = set()
    for line in open(sets_file):
        fields = line.rstrip('\n').split('\t')
        listed.add(tuple(sorted(fields[2:])))
    extra = ours - listed
    extra_sizes = sorted({os.path.getsize(g[0]) for g in extra})
    print(f'{tree}: listed sets {len(listed)}, finder groups {len(ours)}, jdupes groups {len(jdupes)}')
    print(f'  every listed set found exactly: {listed <= ours}; finder groups == jdupes groups: {ours == jdupes}')
    if extra:
        print(f'  groups beyond the list: {len(extra)}, file sizes {extra_sizes[0]}..{extra_sizes[-1]} bytes')

    load_before = os.getloadavg()
    times, peaks = run_interleaved(tools, runs)
    load_after = os.getloadavg()
    shutil.rmtree(work)
    print(f'{runs} rounds, warm cache, load average {load_before[0]:.1f} before, {load_after[0]:.1f} after '
          f'({os.cpu_count()} processors)')
    print(f'{"tool":<22}{"median s":>10}{"x jdupes":>10}{"peak KB":>10}')
    for name, _ in tools:
        ratio = statistics.median(t / j for t, j in zip(times[name], times['jdupes -r -q']))
        print(f'{name:<22}{statistics.median(times[name]):>10.3f}{ratio:>10.2f}{peaks[name]:>10}')


if __name__ == '__main__':
    main()
