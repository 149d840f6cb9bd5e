#!/usr/bin/env python3
"""Times the duplicate finder beside `jdupes -r -q`, `rdfind -dryrun true` and rmlint on one
tree, and checks the copy groups it finds against a list of known duplicate sets, and the
groups of jdupes and rmlint against its own.

rmlint runs in its fastest documented mode for duplicate files: duplicates only (-T df),
its fastest hash family (-a metro), without reading the file extents (--without-fiemap:
on a disk that says it is rotational it otherwise syncs every file to read them), its
groups written to a file in a temporary folder (fdupes format; it replaces an output path
by renaming onto it, so never a device).

usage: compare-duplicates.py DIR [DIR ...] [--runs N] [--sets TSV] [--bench PATH] [--cold] [--cpu N]

TSV lists the known sets, one a line: set number, size, then the paths, tab-separated
(make-tree.py writes it beside the tree as make-tree-sets.tsv, the default).
For each tree: warms the cache, then runs every tool once per round, N rounds
interleaved, each as its own process under /usr/bin/time -v. Prints the median wall
time, the ratio to jdupes from the same rounds (median of the per-round ratios), the
median CPU share (percent of one processor), the largest peak resident memory, and
the load average before and after. The finder runs are single scans of
DuplicateBenchmark (release build) with minimum size 1.

--cold writes out and drops the page cache before every run of every tool (root
only), so that each reads from the disk. The tools run unpinned; --cpu N pins them
all to CPU N, for diagnosing.
"""
import os, shutil, statistics, subprocess, sys, tempfile

from interleaved import drop_caches, load_text, pinned, run_interleaved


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


def groups_of_file(path):
    """The groups of a list in fdupes' format (paths, a blank line after each group)."""
    with open(path) as f:
        return groups_of_jdupes(f.read())


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    valued = {'--runs', '--bench', '--sets', '--cpu'}
    trees, i = [], 0
    while i < len(args):
        if args[i] in valued:
            i += 2
        elif args[i].startswith('--'):
            i += 1
        else:
            trees.append(args[i])
            i += 1
    for tree in trees:
        compare(os.path.realpath(tree), args)


def compare(tree, args):
    runs = int(args[args.index('--runs') + 1]) if '--runs' in args else 9
    cpu = int(args[args.index('--cpu') + 1]) if '--cpu' in args else -1
    cold = '--cold' in args
    here = os.path.dirname(os.path.abspath(__file__))
    bench = os.path.abspath(args[args.index('--bench') + 1] if '--bench' in args else
                            os.path.join(here, '..', 'build', 'release', 'Benchmarks', 'DuplicateBenchmark'))
    sets_file = args[args.index('--sets') + 1] if '--sets' in args else \
        os.path.join(os.path.dirname(tree), 'make-tree-sets.tsv')

    work = tempfile.mkdtemp(prefix='compare-duplicates-')
    ours_out = os.path.join(work, 'ours.txt')
    rdfind_out = os.path.join(work, 'rdfind.txt')
    rmlint_out = os.path.join(work, 'rmlint.txt')
    tools = pinned([
        ('finder', [bench, tree, '--groups', ours_out]),
        ('jdupes -r -q', ['jdupes', '-r', '-q', tree]),
        ('rdfind -dryrun true', ['rdfind', '-dryrun', 'true', '-outputname', rdfind_out, tree]),
        ('rmlint -T df', ['rmlint', '-T', 'df', '-a', 'metro', '--without-fiemap', '-o', 'fdupes:' + rmlint_out,
                          tree]),
    ], cpu)

    # Warm the cache, and check what the finder and jdupes find.
    for _, cmd in tools:
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, cwd=work)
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
    rmlint = groups_of_file(rmlint_out)
    print(f'  every listed set found exactly: {listed <= ours}; finder groups == jdupes groups: {ours == jdupes}; '
          f'rmlint groups == jdupes groups: {rmlint == jdupes}')
    if extra:
        print(f'  groups beyond the list: {len(extra)}, file sizes {extra_sizes[0]}..{extra_sizes[-1]} bytes')

    load_before = load_text()
    times, peaks, cpus = run_interleaved(tools, runs, drop_caches if cold else None)
    load_after = load_text()
    # The groups of the timed runs, checked again (a cold run reads differently).
    again = {tuple(line.rstrip('\n').split('\t')) for line in open(ours_out) if line.strip()}
    rmlint_again = groups_of_file(rmlint_out)
    shutil.rmtree(work)
    pinning = f'pinned to CPU {cpu}' if cpu >= 0 else 'unpinned'
    print(f'{runs} rounds, {"cold cache (dropped before every run)" if cold else "warm cache"}, {pinning}, '
          f'load average {load_before} before, {load_after} after ({os.cpu_count()} processors); '
          f'last timed runs\' groups == jdupes groups: finder {again == jdupes}, rmlint {rmlint_again == jdupes}')
    print(f'{"tool":<22}{"median s":>10}{"x jdupes":>10}{"CPU %":>8}{"peak KB":>10}')
    for name, _ in tools:
        ratio = statistics.median(t / j for t, j in zip(times[name], times['jdupes -r -q']))
        print(f'{name:<22}{statistics.median(times[name]):>10.3f}{ratio:>10.2f}'
              f'{statistics.median(cpus[name]):>8.0f}{peaks[name]:>10}')


if __name__ == '__main__':
    main()
