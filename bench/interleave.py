#!/usr/bin/env python3
"""Times whole processes run in turn, one run of each command after another
(in reverse order every other time), so that the machine's drift from
second to second falls on every command alike.  Writes the median wall time
of each, in seconds, as hyperfine's --export-json does.

    interleave.py RUNS WARMUP OUT.json NAME=COMMAND...

Each COMMAND is split at spaces and run without a shell, its standard input
and output /dev/null.
"""
import json
import os
import statistics
import sys
import time


def main():
    runs, warmup, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    commands = [entry.split("=", 1) for entry in sys.argv[4:]]
    null_in = os.open(os.devnull, os.O_RDONLY)
    null_out = os.open(os.devnull, os.O_WRONLY)
    actions = [(os.POSIX_SPAWN_DUP2, null_in, 0), (os.POSIX_SPAWN_DUP2, null_out, 1)]

    def run(argv):
        start = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
        _, status = os.waitpid(pid, 0)
        elapsed = time.perf_counter() - start
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"interleave.py: {' '.join(argv)} failed")
        return elapsed

    argvs = [command.split() for _, command in commands]
    for _ in range(warmup):
        for argv in argvs:
            run(argv)
    times = [[] for _ in argvs]
    for i in range(runs):
        order = range(len(argvs)) if i % 2 == 0 else reversed(range(len(argvs)))
        for k in order:
            times[k].append(run(argvs[k]))
    results = [{"command": name, "median": statistics.median(t)}
               for (name, _), t in zip(commands, times)]
    with open(out, "w") as stream:
        json.dump({"results": results}, stream)


if __name__ == "__main__":
    main()
