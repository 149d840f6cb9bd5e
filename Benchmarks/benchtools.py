"""What the comparison scripts share: their arguments, warming the cache, timed runs."""
import os, re, subprocess, sys, tempfile, time


def arguments(doc, program):
    """DIR [--runs N] [--bench PATH]: the tree, the number of rounds, the benchmark program."""
    args = sys.argv[1:]
    if not args:
        sys.exit(doc)
    tree = args[0]
    runs = int(args[args.index('--runs') + 1]) if '--runs' in args else 9
    here = os.path.dirname(os.path.abspath(__file__))
    bench = args[args.index('--bench') + 1] if '--bench' in args else \
        os.path.join(here, '..', 'build', 'release', 'Benchmarks', program)
    return tree, runs, bench


def warm(tools):
    for _, cmd in tools:
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)


def run_timed(cmd, report):
    """Runs cmd under /usr/bin/time -v; its wall time in seconds and peak resident memory in KB."""
    start = time.perf_counter()
    subprocess.run(['/usr/bin/time', '-v', '-o', report] + cmd,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    wall = time.perf_counter() - start
    text = open(report).read()
    return wall, int(re.search(r'Maximum resident set size \(kbytes\): (\d+)', text).group(1))


def measure(tools, runs):
    """Warms the cache, then runs every (name, cmd) of tools once per round, rounds interleaved.
    Gives the wall times and the peak memory of each tool, one per round, by name."""
    warm(tools)
    walls = {name: [] for name, _ in tools}
    peaks = {name: [] for name, _ in tools}
    with tempfile.NamedTemporaryFile('r') as report:
        for _ in range(runs):
            for name, cmd in tools:
                wall, peak = run_timed(cmd, report.name)
                walls[name].append(wall)
                peaks[name].append(peak)
    return walls, peaks
