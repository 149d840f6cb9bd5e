"""Runs several command lines in interleaved rounds, each as its own process under
/usr/bin/time -v, for the comparison scripts beside this file."""
import re, subprocess, tempfile, time


def run_interleaved(tools, runs):
    """tools: list of (name, command). Returns (times, peaks): the wall times of
    each tool, one per round, and the largest peak resident memory (KB) of each."""
    times = {name: [] for name, _ in tools}
    peaks = {name: 0 for name, _ in tools}
    with tempfile.NamedTemporaryFile('r') as report:
        for _ in range(runs):
            for name, cmd in tools:
                start = time.perf_counter()
                subprocess.run(['/usr/bin/time', '-v', '-o', report.name] + cmd,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
                times[name].append(time.perf_counter() - start)
                text = open(report.name).read()
                peak = int(re.search(r'Maximum resident set size \(kbytes\): (\d+)', text).group(1))
                peaks[name] = max(peaks[name], peak)
    return times, peaks
