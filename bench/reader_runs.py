"""Runs of bench_hostile_read shared by the reader benchmarks: each reader in
a process of its own, its peak resident size and user+system CPU from
wait4(), builds alternating round by round."""
import os, resource, signal, statistics, subprocess, time


def run(program, reader, path, address_limit=None):
    """(peak MB, CPU s, whether it failed) of one reader over one file."""
    def limited():
        resource.setrlimit(resource.RLIMIT_AS, (address_limit, address_limit))
    started = time.monotonic()
    child = subprocess.Popen([program, reader, path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             preexec_fn=limited if address_limit else None)
    while True:
        pid, status, usage = os.wait4(child.pid, os.WNOHANG)
        if pid:
            break
        if time.monotonic() - started > 120:
            os.kill(child.pid, signal.SIGKILL)
        time.sleep(0.01)
    return usage.ru_maxrss / 1024, usage.ru_utime + usage.ru_stime, status != 0


def alternating(programs, rounds, runs, address_limit=None):
    """{(program, name, reader): [run results]} over runs, a list of
    (name, path, reader), the programs taking turns to go first."""
    results = {}
    for number in range(rounds):
        for name, path, reader in runs:
            order = programs if number % 2 == 0 else programs[::-1]
            for program in order:
                results.setdefault((program, name, reader), []).append(
                    run(program, reader, path, address_limit))
    return results


def spread(values, unit, digits=1):
    return (f"{statistics.median(values):7.{digits}f} {unit} "
            f"({min(values):.{digits}f}-{max(values):.{digits}f})")
