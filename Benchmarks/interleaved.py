"""Runs several command lines in interleaved rounds, each as its own process under
/usr/bin/time -v, for the comparison scripts beside this file."""
import os, re, subprocess, tempfile, time


def pinned(tools, cpu):
    """The tools pinned to one CPU (for diagnosing), or as they are when cpu < 0."""
    if cpu < 0:
        return tools
    return [(name, ['taskset', '-c', str(cpu)] + cmd) for name, cmd in tools]


def drop_caches():
    """Writes out and drops the page cache, so that the next run reads from the disk (root only)."""
    subprocess.run(['sync'], check=True)
    with open('/proc/sys/vm/drop_caches', 'w') as f:
        f.write('3\n')


def run_interleaved(tools, runs, before_each=None):
    """tools: list of (name, command). Returns (times, peaks, cpus): the wall times of
    each tool, one per round, the largest peak resident memory (KB) of each, and the
    CPU share of each run (percent of one processor, as time reports it), one per round.
    `before_each`, when given, runs before every run of every tool (outside the timing).
    Each round starts one tool further along the list, so that no tool always runs
    first (on the coldest cache and the quietest machine) or right after the same peer."""
    times = {name: [] for name, _ in tools}
    peaks = {name: 0 for name, _ in tools}
    cpus = {name: [] for name, _ in tools}
    with tempfile.NamedTemporaryFile('r') as report:
        for round_index in range(runs):
            shift = round_index % len(tools)
            for name, cmd in tools[shift:] + tools[:shift]:
                if before_each:
                    before_each()
                start = time.perf_counter()
                subprocess.run(['/usr/bin/time', '-v', '-o', report.name] + cmd,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
                times[name].append(time.perf_counter() - start)
                text = open(report.name).read()
                peak = int(re.search(r'Maximum resident set size \(kbytes\): (\d+)', text).group(1))
                peaks[name] = max(peaks[name], peak)
                cpu = re.search(r'Percent of CPU this job got: (\d+)%', text)
                cpus[name].append(int(cpu.group(1)) if cpu else 0)
    return times, peaks, cpus


def load_text():
    one, five, fifteen = os.getloadavg()
    return f'{one:.1f} {five:.1f} {fifteen:.1f}'
