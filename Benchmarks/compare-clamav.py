#!/usr/bin/env python3
"""Times the security check's ClamAV pass beside clamscan walking the same folder
itself, both with one database of one signature made for the comparison.

usage: compare-clamav.py [--files N] [--runs N] [--bench PATH] [--keep FOLDER]

Makes N small files (100000 unless told), a hundred to a folder, five of them
holding the marker the signature matches and one whose name holds a line break,
in a fresh folder (or FOLDER, reused when it is there), warms the cache, then
runs, N rounds interleaved (3 unless told), each as its own process:
`clamscan --database=DB --infected --no-summary --recursive FOLDER` and
ClamBenchmark's pass over the folder (its listing, its list or links, the same
clamscan reading the list, the findings matched back). Prints each side's median
and best wall time, the pass's time beyond clamscan's, and what each found.
"""
import argparse, os, shutil, statistics, subprocess, tempfile, time

HERE = os.path.dirname(os.path.abspath(__file__))
MARKER = b'ORVO-CLAMAV-BENCH-MARKER'


def make_files(folder, count):
    for i in range(count):
        sub = os.path.join(folder, 'd%04d' % (i // 100))
        if i % 100 == 0:
            os.makedirs(sub, exist_ok=True)
        with open(os.path.join(sub, 'f%06d.bin' % i), 'wb') as out:
            out.write(MARKER if i % (count // 5) == 0 else b'clean %d\n' % i)
    with open(os.path.join(folder, 'd0000', 'line\nbreak'), 'wb') as out:
        out.write(MARKER)


def timed(command):
    started = time.monotonic()
    result = subprocess.run(command, capture_output=True, text=True)
    return time.monotonic() - started, result.stdout


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument('--files', type=int, default=100_000)
    parser.add_argument('--runs', type=int, default=3)
    parser.add_argument('--bench', default=os.path.join(HERE, '..', 'build', 'release', 'Benchmarks',
                                                        'ClamBenchmark'))
    parser.add_argument('--keep')
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix='compare-clamav-')
    try:
        folder = args.keep or os.path.join(work, 'files')
        if not os.path.isdir(folder):
            os.makedirs(folder)
            make_files(folder, args.files)
        database = os.path.join(work, 'one.ndb')
        with open(database, 'w') as out:
            out.write('Bench.Marker:0:*:%s\n' % MARKER.hex())
        subprocess.run(['find', folder, '-type', 'f', '-exec', 'cat', '{}', '+'], stdout=subprocess.DEVNULL)

        sides = {
            'clamscan --recursive': ['clamscan', '--database=' + database, '--infected', '--no-summary',
                                     '--recursive', folder],
            'ClamAV pass': [args.bench, folder, database, '--summary'],
        }
        times = {name: [] for name in sides}
        found = {}
        for _ in range(args.runs):
            for name, command in sides.items():
                seconds, output = timed(command)
                times[name].append(seconds)
                found[name] = sum(1 for line in output.splitlines() if 'FOUND' in line or line.startswith('found'))
        print('files: %d (+1 with a line break in its name)' % args.files)
        for name in sides:
            print('%-22s median %.2f s  best %.2f s  findings %d' %
                  (name, statistics.median(times[name]), min(times[name]), found[name]))
        own = statistics.median(times['ClamAV pass']) - statistics.median(times['clamscan --recursive'])
        print('the pass beyond clamscan: %+.2f s' % own)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
