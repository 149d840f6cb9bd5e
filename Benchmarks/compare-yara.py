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
# Known samples: (file name, contents, a rule that must find it).
SAMPLES = [
    ('eicar.com', rb'X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*', 'SUSP_Just_EICAR'),
    ('ftp.php', b"<?php\nreturn base64_decode('R0lGODlhEQANAJEDAMwAAP///5mZmf///yH5BAHoAwMALAAAAAARAA0AAA');\n",
     'webshell_iMHaPFtp_2'),
]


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
    files = corpus_files(options.files, options.size)
    with tempfile.TemporaryDirectory(prefix='yara-corpus-') as work:
        corpus = os.path.join(work, 'corpus')
        cache = os.path.join(work, 'cache')
        os.mkdir(corpus)
        for index, (path, _) in enumerate(files):
            copy = os.path.join(corpus, f'{index:05d}-{os.path.basename(path)}')
            shutil.copyfile(path, copy)
            os.chmod(copy, 0o755)
        for name, contents, _ in SAMPLES:
            with open(os.path.join(corpus, name), 'wb') as f:
                f.write(contents)
            os.chmod(os.path.join(corpus, name), 0o755)
        total = sum(length for _, length in files)
        values = {'filename': '', 'filepath': corpus, 'extension': '', 'filetype': '', 'owner': ''}
        defines = [arg for name in EXTERNALS for arg in ('-d', f'{name}={values[name]}')]
        externals = ['--externals'] + [f'{name}={values[name]}' for name in EXTERNALS]
        env = dict(os.environ, XDG_CACHE_HOME=cache)

        def yara(threads):
            return ['yara', '-w', '-p', str(threads)] + defines + rule_args + [corpus]

        def ours(threads):
            return ['env', f'XDG_CACHE_HOME={cache}', options.bench, corpus, '--threads', str(threads)] + \
                externals + ['--benchmark_min_time=0']

        tools = [('yara, 1 thread', yara(1)), ('pass, 1 thread', ours(1)),
                 (f'yara, {options.threads} threads', yara(options.threads)),
                 (f'pass, {options.threads} threads', ours(options.threads))]
        for _, cmd in tools:  # warm the page cache
            subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        # The first run of the pass: no compiled rules kept yet.
        before = uptime()
        first = {}
        for threads in (1, options.threads):
            shutil.rmtree(cache, ignore_errors=True)
            walls, _, _ = run_interleaved([('first', ours(threads))], 1)
            first[threads] = walls['first'][0]
        walls, peaks, _ = run_interleaved(tools, options.runs)
        after = uptime()
        theirs = subprocess.run(yara(options.threads), capture_output=True, text=True, check=True).stdout
        summary = subprocess.run([options.bench, corpus] + externals + ['--summary'], capture_output=True,
                                 text=True, check=True, env=env).stdout

    print(f'{len(files)} files of /usr ({total / 1e6:.0f} MB), {len(rules)} rule files; '
          f'{options.runs} interleaved rounds, warm cache')
    print(f'load before: {before}\nload after:  {after}')
    print(f'{"tool":<20}{"median s":>10}{"x yara":>10}{"best s":>10}{"peak KB":>10}')
    for name, _ in tools:
        peer = walls[name.replace('pass', 'yara')]
        ratio = statistics.median(w / p for w, p in zip(walls[name], peer))
        print(f'{name:<20}{statistics.median(walls[name]):>10.3f}{ratio:>10.2f}{min(walls[name]):>10.3f}'
              f'{peaks[name]:>10}')
    print(f'pass with no kept rules (its first run): 1 thread {first[1]:.3f} s, '
          f'{options.threads} threads {first[options.threads]:.3f} s')
    yara_pairs = {tuple(reversed(line.split(' ', 1))) for line in theirs.splitlines() if ' ' in line}
    our_pairs = {(fields[1], rule) for fields in (line.split('\t') for line in summary.splitlines())
                 if fields[0] == 'match' for rule in fields[2].split(', ')}
    yara_files = {path for path, _ in yara_pairs}
    our_files = {path for path, _ in our_pairs}
    print(f'files matched: yara {len(yara_files)}, pass {len(our_files)}, both {len(yara_files & our_files)}')
    print(f'(file, rule) matches: yara {len(yara_pairs)}, pass {len(our_pairs)}, '
          f'both {len(yara_pairs & our_pairs)}')
    for name, _, rule in SAMPLES:
        found = any(path.endswith('/' + name) and r == rule for path, r in our_pairs)
        print(f'planted {name}: {"found" if found else "MISSED"} by the pass ({rule})')
    for path, rule in sorted(yara_pairs ^ our_pairs)[:10]:
        print(f'  only {"yara" if (path, rule) in yara_pairs else "pass"}: {rule} {path}')


if __name__ == '__main__':
    main()
