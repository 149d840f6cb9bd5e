#!/usr/bin/env python3
"""Times the security check's known-malware pass beside Debian's `yara` tool, both
reading the same files against the shipped signature-base rules.

usage: compare-yara.py [--files N] [--size BYTES] [--runs N] [--threads N] [--bench PATH]

Copies the N regular files (2000 unless told) under /usr/bin, /usr/lib and
/usr/share whose sizes lie nearest BYTES (100 kB unless told; about 200 MB in all)
into a fresh folder as executables, warms the cache, compiles the rules once with
`yarac` (every rule file of the set under its own namespace, the five external
variables defined), then runs, N rounds interleaved, each as its own process under
/usr/bin/time -v, with one thread and then with --threads threads (every processor
unless told):

  yara -C (kept)      the timed run loads the rules `yarac` compiled before the
                      rounds, sets the externals and reads the folder: yara's own
                      way of keeping compiled rules, the fair peer of the pass.
  pass (kept)         YaraBenchmark's pass over the folder; the timed run loads
                      the compiled rules the pass keeps in its cache folder (made
                      before the rounds), walks the folder and reads every file.
  yara (compiling)    the timed run parses and compiles all the rule files, then
                      reads the folder.
  pass (first run)    the pass with an emptied cache folder before every run
                      (outside the timing): it compiles the rules, keeps them, then
                      walks and reads, as on its first run on a machine.

Both sides' times include process start and exit. The kept rows are set beside
each other, the compiling row beside the first run. Prints each row's median wall
time, the median of its per-round ratio to its yara peer with as many threads, its
best time, its peak resident memory, the load average before and after, and what
each side found with each number of threads: yara -C, compiling yara and the pass
must report the same (file, rule) pairs.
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

        compiled = os.path.join(work, 'rules.yarc')
        subprocess.run(['yarac', '-w'] + defines + rule_args + [compiled], check=True)
        first_cache = os.path.join(work, 'first-cache')

        def yara(threads):
            return ['yara', '-w', '-p', str(threads)] + defines + rule_args + [corpus]

        def yara_kept(threads):
            return ['yara', '-w', '-C', '-p', str(threads)] + defines + [compiled, corpus]

        def ours(threads, cache_folder=cache):
            return ['env', f'XDG_CACHE_HOME={cache_folder}', options.bench, corpus, '--threads', str(threads)] + \
                externals + ['--benchmark_min_time=0']

        counts = (1, options.threads)
        kept_rows = [row for n in counts for row in (
            (f'yara -C, {n} th', yara_kept(n), 'kept', n), (f'pass kept, {n} th', ours(n), 'kept', n))]
        compiling_rows = [row for n in counts for row in (
            (f'yara, {n} th', yara(n), 'compiling', n), (f'pass first, {n} th', ours(n, first_cache), 'compiling', n))]
        rows = kept_rows + compiling_rows
        tools = [(name, cmd) for name, cmd, _, _ in rows]
        for _, cmd in tools:  # warm the page cache and fill the pass's kept rules
            subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        before = uptime()
        walls, peaks, _ = run_interleaved(tools, options.runs,
                                          before_each=lambda: shutil.rmtree(first_cache, ignore_errors=True))
        after = uptime()
        found = {}
        for n in counts:
            found[('yara -C', n)] = yara_pairs(subprocess.run(yara_kept(n), capture_output=True, text=True,
                                                              check=True).stdout)
            found[('yara', n)] = yara_pairs(subprocess.run(yara(n), capture_output=True, text=True,
                                                           check=True).stdout)
            found[('pass', n)] = pass_pairs(subprocess.run(
                [options.bench, corpus, '--threads', str(n)] + externals + ['--summary'],
                capture_output=True, text=True, check=True, env=env).stdout)

    print(f'{len(files)} files of /usr ({total / 1e6:.0f} MB), {len(rules)} rule files; '
          f'{options.runs} interleaved rounds, warm cache')
    print(f'load before: {before}\nload after:  {after}')
    print(f'{"row":<22}{"median s":>10}{"x yara":>10}{"best s":>10}{"peak KB":>10}')
    for name, _, kind, n in rows:
        peer = f'yara -C, {n} th' if kind == 'kept' else f'yara, {n} th'
        ratio = statistics.median(w / p for w, p in zip(walls[name], walls[peer]))
        print(f'{name:<22}{statistics.median(walls[name]):>10.3f}{ratio:>10.2f}{min(walls[name]):>10.3f}'
              f'{peaks[name]:>10}')
    reference = found[('yara -C', options.threads)]
    for (side, n), pairs in sorted(found.items()):
        same = 'same' if pairs == reference else 'DIFFERENT'
        print(f'{side}, {n} th: {len({p for p, _ in pairs})} files, {len(pairs)} (file, rule) matches, '
              f'{same} as yara -C, {options.threads} th')
        for path, rule in sorted(pairs ^ reference)[:10]:
            print(f'  only {"yara -C" if (path, rule) in reference else side}: {rule} {path}')
    ours_found = found[('pass', options.threads)]
    for name, _, rule in SAMPLES:
        hit = any(path.endswith('/' + name) and r == rule for path, r in ours_found)
        print(f'planted {name}: {"found" if hit else "MISSED"} by the pass ({rule})')


def yara_pairs(output):
    """(file, rule) pairs from yara's output lines ("RULE PATH")."""
    return {tuple(reversed(line.split(' ', 1))) for line in output.splitlines() if ' ' in line}


def pass_pairs(summary):
    """(file, rule) pairs from YaraBenchmark --summary ("match<TAB>PATH<TAB>RULE, RULE...")."""
    return {(fields[1], rule) for fields in (line.split('\t') for line in summary.splitlines())
            if fields[0] == 'match' for rule in fields[2].split(', ')}


if __name__ == '__main__':
    main()
