#!/usr/bin/env python3
"""Times the security check's known-malware pass beside Debian's `yara` tool, both
reading the same files against the shipped signature-base rules.

usage: compare-yara.py [--files N] [--size BYTES] [--runs N] [--threads N] [--bench PATH]

Copies the N regular files (2000 unless told) under /usr/bin, /usr/lib and
/usr/share whose sizes lie nearest BYTES (100 kB unless told; about 200 MB in all)
into a fresh folder as executables, warms the cache, then runs, N rounds
interleaved, each as its own process under /usr/bin/time -v: `yara` with every
rule file of the set (each under its own namespace) and the five external
variables defined, and YaraBenchmark's pass over the folder, each with one thread
and then with --threads threads (every processor unless told). Both sides compile
the rules in every run. Prints each side's median wall time, the median of its
per-round ratio to yara with as many threads, its best time, its peak resident
memory, what each side found, and the load average before and after.
"""
import argparse, os, shutil, statistics, subprocess, tempfile

from interleaved import run_interleaved

HERE = os.path.dirname(os.path.abspath(__file__))
RULES = os.path.join(HERE, '..', 'Sources', 'OrvoScanners', 'Resources', 'signature-base', 'yara')
EXTERNALS = ['filename', 'filepath', 'extension', 'filetype', 'owner']


def corpus_files(count, size, roots=('/usr/bin', '/usr/lib', '/usr/share')):
    found = []
    for root in roots:
        for folder, _, names in os.walk(root):
            for name in names:
                path = os.path.join(folder, name)
                try:
                    st = os.lstat(path)
                except OSError:
                    continue
                if os.path.stat.S_ISREG(st.st_mode) and st.st_size > 0:
                    found.append((abs(st.st_size - size), path, st.st_size))
    found.sort()
    return sorted((path, length) for _, path, length in found[:count])


def uptime():
    return subprocess.run(['uptime'], capture_output=True, text=True).stdout.strip()


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument('--files', type=int, default=2000)
    parser.add_argument('--size', type=int, default=100_000)
    parser.add_argument('--runs', type=int, default=5)
    parser.add_argument('--threads', type=int, default=os.cpu_count())
    parser.add_argument('--bench', default=os.path.join(HERE, '..', 'build', 'release', 'Benchmarks',
                                                        'YaraBenchmark'))
    options = parser.parse_args()
    rules = sorted(f for f in os.listdir(RULES) if f.endswith('.yar') or f.endswith('.yara'))
    rule_args = [f'{os.path.splitext(f)[0]}:{os.path.join(RULES, f)}' for f in rules]
    defines = [arg for name in EXTERNALS for arg in ('-d', f'{name}=')]
    files = corpus_files(options.files, options.size)
    with tempfile.TemporaryDirectory(prefix='yara-corpus-') as corpus:
        for index, (path, _) in enumerate(files):
            copy = os.path.join(corpus, f'{index:05d}-{os.path.basename(path)}')
            shutil.copyfile(path, copy)
            os.chmod(copy, 0o755)
        total = sum(length for _, length in files)

        def yara(threads):
            return ['yara', '-w', '-p', str(threads)] + defines + rule_args + [corpus]

        def ours(threads):
            return [options.bench, corpus, '--threads', str(threads), '--benchmark_min_time=0']

        tools = [('yara, 1 thread', yara(1)), ('pass, 1 thread', ours(1)),
                 (f'yara, {options.threads} threads', yara(options.threads)),
                 (f'pass, {options.threads} threads', ours(options.threads))]
        for _, cmd in tools:  # warm the cache
            subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        before = uptime()
        walls, peaks = run_interleaved(tools, options.runs)
        after = uptime()
        theirs = subprocess.run(yara(options.threads), capture_output=True, text=True, check=True).stdout
        summary = subprocess.run([options.bench, corpus, '--summary'], capture_output=True, text=True,
                                 check=True).stdout

    print(f'{len(files)} files of /usr ({total / 1e6:.0f} MB), {len(rules)} rule files; '
          f'{options.runs} interleaved rounds, warm cache')
    print(f'load before: {before}\nload after:  {after}')
    print(f'{"tool":<20}{"median s":>10}{"x yara":>10}{"best s":>10}{"peak KB":>10}')
    for name, _ in tools:
        peer = walls[name.replace('pass', 'yara')]
        ratio = statistics.median(w / p for w, p in zip(walls[name], peer))
        print(f'{name:<20}{statistics.median(walls[name]):>10.3f}{ratio:>10.2f}{min(walls[name]):>10.3f}'
              f'{peaks[name]:>10}')
    yara_files = {line.split(' ', 1)[1] for line in theirs.splitlines() if ' ' in line}
    our_files = {line.split('\t')[1] for line in summary.splitlines() if line.startswith('match\t')}
    print(f'files matched: yara {len(yara_files)}, pass {len(our_files)}, both {len(yara_files & our_files)}')


if __name__ == '__main__':
    main()
