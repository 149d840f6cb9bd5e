#!/usr/bin/env python3
"""Checks the code signatures of the largest files under /usr/bin and /usr/lib
beside `dpkg --verify` of the packages that own them.

usage: compare-code-signature.py [--files N] [--runs N] [--bench PATH] [--threads N]

Lists the N largest regular files (2000 unless told) under /usr/bin and /usr/lib,
asks CodeSignatureBenchmark which installed packages own them, warms the cache,
then runs, N rounds interleaved, each as its own process under /usr/bin/time -v:
`dpkg --verify` of those packages, and the signature check of every listed file
with the package index built afresh (one thread, and --threads threads). Prints
each tool's median wall time, the median of its per-round ratio to dpkg, its best
time, its peak resident memory, and what each side found.
"""
import argparse, os, statistics, subprocess, tempfile

from interleaved import run_interleaved


def largest_files(count, roots=('/usr/bin', '/usr/lib')):
    sizes = []
    for root in roots:
        for folder, _, names in os.walk(root):
            for name in names:
                path = os.path.join(folder, name)
                try:
                    st = os.lstat(path)
                except OSError:
                    continue
                if os.path.stat.S_ISREG(st.st_mode):
                    sizes.append((st.st_size, path))
    sizes.sort(reverse=True)
    return [path for _, path in sizes[:count]], sum(size for size, _ in sizes[:count])


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument('--files', type=int, default=2000)
    parser.add_argument('--runs', type=int, default=5)
    parser.add_argument('--threads', type=int, default=os.cpu_count())
    parser.add_argument('--bench', default=os.path.join(here, '..', 'build', 'release', 'Benchmarks',
                                                        'CodeSignatureBenchmark'))
    options = parser.parse_args()
    files, total = largest_files(options.files)
    with tempfile.NamedTemporaryFile('w', suffix='.txt') as listing:
        listing.write('\n'.join(files) + '\n')
        listing.flush()
        packages = subprocess.run([options.bench, listing.name, '--owners'], capture_output=True, text=True,
                                  check=True).stdout.split()
        check = [options.bench, listing.name, '--benchmark_filter=^BM_CheckAll', '--benchmark_min_time=0']
        tools = [
            # dpkg --verify exits 1 when it finds a changed file; that is an answer, not a failure.
            ('dpkg --verify', ['sh', '-c', 'dpkg --verify "$@"; exit 0', 'sh'] + packages),
            ('check, 1 thread', check + ['--threads', '1']),
            (f'check, {options.threads} threads', check + ['--threads', str(options.threads)]),
            ('index build only', [options.bench, listing.name, '--benchmark_filter=^BM_IndexOnly',
                                  '--benchmark_min_time=0']),
        ]
        for _, cmd in tools:  # warm the cache
            subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        walls, peaks, _ = run_interleaved(tools, options.runs)
        ours = subprocess.run([options.bench, listing.name, '--summary'], capture_output=True, text=True,
                              check=True).stdout
        theirs = subprocess.run(['dpkg', '--verify'] + packages, capture_output=True, text=True).stdout

    dpkg = walls['dpkg --verify']
    print(f'{len(files)} largest files under /usr/bin and /usr/lib ({total / 1e9:.2f} GB), owned by '
          f'{len(packages)} packages; {options.runs} interleaved rounds, warm cache')
    print(f'{"tool":<20}{"median s":>10}{"x dpkg":>10}{"best s":>10}{"peak KB":>10}')
    for name, _ in tools:
        ratio = statistics.median(w / d for w, d in zip(walls[name], dpkg))
        print(f'{name:<20}{statistics.median(walls[name]):>10.3f}{ratio:>10.2f}{min(walls[name]):>10.3f}'
              f'{peaks[name]:>10}')
    counts = [line.split('\t')[1:] for line in ours.splitlines() if line.startswith('count\t')]
    print('signature check:', ', '.join(f'{name} {n}' for name, n in counts))
    changed = {line.split('\t')[1] for line in ours.splitlines() if line.startswith('changed\t')}
    # dpkg --verify lines: "??5??????   /path", "missing     /path"; only the listed files compare.
    listed = set(files)
    reported = {line.split()[-1] for line in theirs.splitlines() if line.split() and line.split()[-1] in listed}
    print(f'dpkg --verify reported {len(theirs.splitlines())} files of those packages, {len(reported)} of them '
          f'listed; the check found {len(changed)} listed files changed; '
          f'{"the same files" if changed == reported else "they differ"}')
    for path in sorted(changed | reported):
        print(f'  {"check" if path in changed else "     "} {"dpkg" if path in reported else "    "}  {path}')

if __name__ == '__main__':
    main()
