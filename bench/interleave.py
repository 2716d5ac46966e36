#!/usr/bin/env python3
"""Times commands against the first one, taking them in turn round after
round, so that a shared machine's load changing over the runs moves every
command alike (hyperfine runs all of one command, then the next):

    bench/interleave.py [--prepare 'COMMAND'] ROUNDS 'COMMAND' 'COMMAND'...

Each command is split at blanks and run without a shell, its output
discarded; a command that fails stops the timing. The --prepare command
runs, untimed, before each timed one (e.g. to put a message back). Prints the median, the
mean and the ratio of the medians to the first command's.
"""
import statistics
import subprocess
import sys
import time


def main():
    args = sys.argv[1:]
    prepare = None
    if len(args) >= 2 and args[0] == "--prepare":
        prepare = args[1].split()
        args = args[2:]
    if len(args) < 2:
        sys.exit("usage: interleave.py [--prepare command] rounds command ...")
    rounds = int(args[0])
    commands = args[1:]
    times = [[] for _ in commands]
    for _ in range(rounds):
        for k, command in enumerate(commands):
            if prepare:
                subprocess.run(prepare, check=True)
            start = time.perf_counter()
            subprocess.run(command.split(), stdout=subprocess.DEVNULL, check=True)
            times[k].append(time.perf_counter() - start)
    base = statistics.median(times[0])
    for command, spent in zip(commands, times):
        median = statistics.median(spent)
        print(f"{median * 1000:9.2f} ms median {statistics.mean(spent) * 1000:9.2f} ms mean"
              f" {median / base:6.3f} x  {command}")


if __name__ == "__main__":
    main()
