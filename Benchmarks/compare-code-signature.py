#!/usr/bin/env python3
"""Checks the code signatures of the largest files under /usr/bin and /usr/lib
beside `md5sum -c` over exactly the same files and the checksums dpkg recorded.

usage: compare-code-signature.py [--files N] [--runs N] [--bench PATH] [--threads N] [--dpkg]

Lists the N largest regular files (2000 unless told) under /usr/bin and /usr/lib
and builds md5sum's check list from dpkg's own records, read here and not by the
program under test: every /var/lib/dpkg/info/*.md5sums line of an installed
package whose path, with its folders resolved (and moved to its new name where
another package diverted it), is a listed file. A file several packages record
(a Multi-Arch: same library) is checked against the first package in name order.
Listed files that no package records a checksum for are in no check list: the
signature check looks them up and hashes nothing either.

The peer runs as many `md5sum -c` processes at once as there are threads (every
processor unless told), each over its own share of the list. The shares are
balanced by bytes, not by count: the files, largest first, each go to the share
with the fewest bytes so far, so that no process is left with the largest files.
One `md5sum -c` over the whole list runs beside it for reference.

Warms the cache, then runs, N rounds interleaved (each round starting one tool
further along), each as its own process under /usr/bin/time -v: the parallel and
the single md5sum, the signature check of every listed file with the package
index built afresh (one thread, and --threads threads for both the index and the
checks), and the index build alone at both thread counts. With --dpkg, `dpkg
--verify` of the owning packages runs too (it hashes every file of those
packages, several times more bytes, so it is off unless asked for). Prints each
tool's median wall time, the median of its per-round ratio to md5sum with as many
processes as the check has threads, its best time, its peak resident memory, the
load before and after, and whether both sides found the same changed or missing
files.
"""
import argparse, glob, heapq, os, statistics, subprocess, tempfile

from interleaved import load_text, run_interleaved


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
    return [(path, size) for size, path in sizes[:count]]


def installed_packages():
    """The stems of info files ("pkg", "pkg:arch") whose package's files are on disk."""
    present = {'installed', 'triggers-pending', 'triggers-awaited', 'half-configured', 'unpacked'}
    stems = set()
    with open('/var/lib/dpkg/status', encoding='utf-8', errors='replace') as f:
        for block in f.read().split('\n\n'):
            fields = {}
            for line in block.splitlines():
                if line[:1] not in (' ', '\t') and ':' in line:
                    key, value = line.split(':', 1)
                    fields[key] = value.strip()
            if 'Package' in fields and fields.get('Status', '').split(' ')[-1] in present:
                stems.add(fields['Package'])
                if 'Architecture' in fields:
                    stems.add(fields['Package'] + ':' + fields['Architecture'])
    return stems


def diversions():
    """path -> (new path, diverting package)."""
    try:
        lines = open('/var/lib/dpkg/diversions', encoding='utf-8', errors='replace').read().splitlines()
    except OSError:
        return {}
    return {lines[i]: (lines[i + 1], lines[i + 2]) for i in range(0, len(lines) - 2, 3)}


def recorded_checksums(listed):
    """listed file -> (md5, package) from dpkg's md5sums files, first package in name order."""
    wanted = set(listed)
    stems = installed_packages()
    diverted = diversions()
    found = {}
    for sums in sorted(glob.glob('/var/lib/dpkg/info/*.md5sums')):
        stem = os.path.basename(sums)[:-len('.md5sums')]
        if stem not in stems:
            continue
        package = stem.split(':')[0]
        with open(sums, encoding='utf-8', errors='surrogateescape') as f:
            for line in f:
                md5, _, path = line.rstrip('\n').partition('  ')
                if len(md5) != 32 or not path:
                    continue
                if path.startswith('./'):
                    path = path[2:]
                path = '/' + path.lstrip('/')
                if path in diverted and diverted[path][1].split(':')[0] != package:
                    path = diverted[path][0]
                real = os.path.join(os.path.realpath(os.path.dirname(path)), os.path.basename(path))
                if real in wanted and real not in found:
                    found[real] = (md5, stem)
    return found


def balanced_shares(files, count):
    """`files` as (path, size) split into `count` shares of nearly equal bytes:
    largest first, each to the share with the fewest bytes so far."""
    heap = [(0, i) for i in range(count)]
    shares = [[] for _ in range(count)]
    for path, size in sorted(files, key=lambda item: -item[1]):
        total, i = heapq.heappop(heap)
        shares[i].append(path)
        heapq.heappush(heap, (total + size, i))
    return [share for share in shares if share]


def md5sum_failures(output):
    """The files `md5sum -c` reported: "path: FAILED", "path: FAILED open or read"."""
    return {line.rsplit(': ', 1)[0] for line in output.splitlines() if ': FAILED' in line}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument('--files', type=int, default=2000)
    parser.add_argument('--runs', type=int, default=5)
    parser.add_argument('--threads', type=int, default=os.cpu_count())
    parser.add_argument('--dpkg', action='store_true')
    parser.add_argument('--bench', default=os.path.join(here, '..', 'build', 'release', 'Benchmarks',
                                                        'CodeSignatureBenchmark'))
    options = parser.parse_args()
    listed = largest_files(options.files)
    sizes = dict(listed)
    total = sum(sizes.values())
    checksums = recorded_checksums(sizes)
    checked = [(path, sizes[path]) for path in sizes if path in checksums]
    n = options.threads
    with tempfile.TemporaryDirectory() as work:
        listing = os.path.join(work, 'files.txt')
        with open(listing, 'w') as f:
            f.write(''.join(path + '\n' for path, _ in listed))

        def checklist(name, paths):
            out = os.path.join(work, name)
            with open(out, 'w') as f:
                f.write(''.join(f'{checksums[path][0]}  {path}\n' for path in paths))
            return out

        whole = checklist('all.md5', [path for path, _ in checked])
        shares = [checklist(f'share{i}.md5', share) for i, share in enumerate(balanced_shares(checked, n))]
        # md5sum -c exits 1 when it finds a changed file: that is an answer, not a failure.
        parallel = ['sh', '-c', 'for list; do md5sum -c --quiet "$list" & done; wait', 'sh'] + shares
        single = ['sh', '-c', 'md5sum -c --quiet "$1"; exit 0', 'sh', whole]
        check = [options.bench, listing, '--benchmark_filter=^BM_CheckAll', '--benchmark_min_time=0']
        index = [options.bench, listing, '--benchmark_filter=^BM_IndexOnly', '--benchmark_min_time=0']
        tools = [
            (f'md5sum -c, {len(shares)} procs', parallel),
            ('md5sum -c, 1 proc', single),
            ('check, 1 thread', check + ['--threads', '1']),
            (f'check, {n} threads', check + ['--threads', str(n)]),
            ('index only, 1 thread', index + ['--threads', '1']),
            (f'index only, {n} threads', index + ['--threads', str(n)]),
        ]
        peer_of = {'check, 1 thread': 'md5sum -c, 1 proc', 'index only, 1 thread': 'md5sum -c, 1 proc',
                   'md5sum -c, 1 proc': 'md5sum -c, 1 proc'}
        packages = []
        if options.dpkg:
            packages = subprocess.run([options.bench, listing, '--owners'], capture_output=True, text=True,
                                      check=True).stdout.split()
            tools.append(('dpkg --verify', ['sh', '-c', 'dpkg --verify "$@"; exit 0', 'sh'] + packages))
        for _, cmd in tools:  # warm the cache
            subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        load_before = load_text()
        walls, peaks, cpus = run_interleaved(tools, options.runs)
        load_after = load_text()
        ours = subprocess.run([options.bench, listing, '--summary', '--threads', str(n)], capture_output=True,
                              text=True, check=True).stdout
        theirs = subprocess.run(['md5sum', '-c', '--quiet', whole], capture_output=True, text=True).stdout

    checked_bytes = sum(size for _, size in checked)
    print(f'{len(listed)} largest files under /usr/bin and /usr/lib ({total / 1e9:.2f} GB); dpkg records a '
          f'checksum for {len(checked)} of them ({checked_bytes / 1e9:.2f} GB, largest '
          f'{max((s for _, s in checked), default=0) / 1e6:.0f} MB); {options.runs} interleaved rounds, '
          f'warm cache; load {load_before} before, {load_after} after')
    print(f'{"tool":<24}{"median s":>10}{"x md5sum":>10}{"best s":>10}{"cpu %":>8}{"peak KB":>10}')
    for name, _ in tools:
        peer = walls[peer_of.get(name, f'md5sum -c, {len(shares)} procs')]
        ratio = statistics.median(w / p for w, p in zip(walls[name], peer))
        print(f'{name:<24}{statistics.median(walls[name]):>10.3f}{ratio:>10.2f}{min(walls[name]):>10.3f}'
              f'{statistics.median(cpus[name]):>8.0f}{peaks[name]:>10}')
    print('ratios: each tool beside md5sum with as many processes as it has threads (1 for the 1-thread lines)')
    counts = [line.split('\t')[1:] for line in ours.splitlines() if line.startswith('count\t')]
    print('signature check:', '; '.join(f'{name} {count}' for name, count in counts))
    changed = {line.split('\t')[1] for line in ours.splitlines() if line.startswith('changed\t')}
    reported = md5sum_failures(theirs)
    print(f'md5sum -c reported {len(reported)} files changed or unreadable, the check {len(changed)}: '
          f'{"the same files" if changed == reported else "they differ"}')
    for path in sorted(changed | reported):
        print(f'  {"check" if path in changed else "     "} {"md5sum" if path in reported else "      "}  {path}')


if __name__ == '__main__':
    main()
