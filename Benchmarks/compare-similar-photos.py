#!/usr/bin/env python3
"""Checks the similar photos tool against the labels of a photo set and times it
beside Debian's findimagedupes on the same set.

usage: compare-similar-photos.py DIR [--runs N] [--bench PATH] [--strictness S]

DIR is a set made by make-photo-set.py (DIR/labels.tsv gives each photo's scene).
A pair of photos counts as found when the tool puts both in one set; it should be
found when both show one scene. Prints the precision and recall of pairs for the
tool (at the given strictness, normal by default) and, for reference, for
findimagedupes at its default threshold; then warms the cache and runs both
once per round, N rounds interleaved (default 3), each as its own process under
/usr/bin/time -v, and prints the median wall time, the ratio to findimagedupes
(median of the per-round ratios), the largest peak resident memory, and the load
average before and after. The tool's runs are single scans of
SimilarPhotosBenchmark (release build), one analysis thread per processor up to
eight unless --threads N is given.
"""
import itertools, os, statistics, subprocess, sys, tempfile

from interleaved import run_interleaved


def pair_scores(sets, labels):
    scene = labels
    photos = sorted(scene)
    found = set()
    for members in sets:
        members = sorted(m for m in members if m in scene)
        found.update(itertools.combinations(members, 2))
    wanted = {(a, b) for a, b in itertools.combinations(photos, 2) if scene[a] == scene[b]}
    hits = len(found & wanted)
    precision = hits / len(found) if found else 1.0
    recall = hits / len(wanted) if wanted else 1.0
    return precision, recall, len(found), len(wanted), sorted(found - wanted), sorted(wanted - found)


def main():
    args = sys.argv[1:]
    if not args or args[0].startswith('-'):
        sys.exit(__doc__)
    tree = os.path.realpath(args[0])
    runs = int(args[args.index('--runs') + 1]) if '--runs' in args else 3
    strictness = args[args.index('--strictness') + 1] if '--strictness' in args else 'normal'
    threads = ['--threads', args[args.index('--threads') + 1]] if '--threads' in args else []
    here = os.path.dirname(os.path.abspath(__file__))
    bench = args[args.index('--bench') + 1] if '--bench' in args else \
        os.path.join(here, '..', 'build', 'release', 'Benchmarks', 'SimilarPhotosBenchmark')
    labels = {}
    for line in open(os.path.join(tree, 'labels.tsv')):
        path, scene = line.rstrip('\n').split('\t')
        labels[os.path.realpath(path)] = scene

    work = tempfile.mkdtemp(prefix='compare-similar-photos-')
    ours_out = os.path.join(work, 'ours.txt')
    ours_cmd = [bench, tree, '--strictness', strictness, '--sets', ours_out] + threads
    theirs_cmd = ['findimagedupes', tree]
    subprocess.run(ours_cmd, check=True, stdout=subprocess.DEVNULL)
    ours = [line.rstrip('\n').split('\t') for line in open(ours_out) if line.strip()]
    theirs_text = subprocess.run(theirs_cmd, check=True, capture_output=True, text=True).stdout
    theirs = [line.split() for line in theirs_text.splitlines() if line.strip()]
    print(f'{tree}: {len(labels)} photos of {len(set(labels.values()))} scenes')
    for name, sets in ((f'similar photos, {strictness}', ours), ('findimagedupes', theirs)):
        p, r, found, wanted, wrong, missed = pair_scores(sets, labels)
        print(f'  {name:<28} pairs found {found:>5}, of them right {found - len(wrong):>5}, '
              f'should be found {wanted:>5}: precision {p:.3f}, recall {r:.3f}')
        if name.startswith('similar'):
            for a, b in wrong[:10]:
                print(f'    wrongly joined: {os.path.basename(a)}  {os.path.basename(b)}')
            for a, b in missed[:10]:
                print(f'    missed: {os.path.basename(a)}  {os.path.basename(b)}')

    tools = [('similar photos', ours_cmd), ('findimagedupes', theirs_cmd)]
    load_before = os.getloadavg()
    times, peaks, _ = run_interleaved(tools, runs)
    load_after = os.getloadavg()
    print(f'{runs} rounds, warm cache, load average {load_before[0]:.1f} before, {load_after[0]:.1f} after '
          f'({os.cpu_count()} processors)')
    print(f'{"tool":<18}{"median s":>10}{"x findimagedupes":>18}{"peak KB":>10}')
    for name, _ in tools:
        ratio = statistics.median(t / f for t, f in zip(times[name], times['findimagedupes']))
        print(f'{name:<18}{statistics.median(times[name]):>10.3f}{ratio:>18.2f}{peaks[name]:>10}')


if __name__ == '__main__':
    main()
