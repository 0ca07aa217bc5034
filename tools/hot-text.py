#!/usr/bin/python3
"""Makes converter/hot-text.ld: the archive members of the C library, libm,
zlib and libgcc whose code the static program runs, to be placed together.

    tools/hot-text.py BUILD_DIR      (the default preset's build; needs
                                      valgrind and perf)

The program is linked again with a map and no hot section; each example is
converted (to PPM and PNG, and an image made into a picture) under
callgrind, whose executed addresses the map turns into members.  Callgrind's
processor is not the machine's and it gives the program no vDSO, so the
program is then linked with those members first and run natively under
perf, whose page faults outside the hot section name members it missed;
that is repeated until none is left.
"""

import bisect
import glob
import os
import re
import subprocess
import sys
import tempfile

LIBRARIES = re.compile(r"(libc\.a|libm[-.0-9]*\.a|libz\.a|libgcc(_eh)?\.a)$")
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCRIPT = os.path.join(SOURCE, "converter", "hot-text.ld")
HEADER = open(SCRIPT).read().split("SECTIONS {")[0] if os.path.exists(SCRIPT) else ""


def link(build, output, script=None):
    """The program linked again, its map beside it."""
    folder = os.path.join(build, "converter")
    command = open(os.path.join(folder, "CMakeFiles", "spuconv.dir", "link.txt")).read().split()
    command = [word for word in command if not word.startswith("-Wl,-T,")]
    at = command.index("-o")
    command[at + 1] = output
    command.insert(at, "-Wl,-Map=" + output + ".map")
    if script is not None:
        command.insert(at, "-Wl,-T," + script)
    subprocess.run(command, cwd=folder, check=True)


def sections(map_file):
    """Each text input section: (start, size, library, member)."""
    found = []
    lines = open(map_file).read().split("\n")
    for i, line in enumerate(lines):
        m = re.match(r"^ (\.text\S*)\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(\S+)", line)
        if m is None and re.match(r"^ \.text\S*$", line) and i + 1 < len(lines):
            m = re.match(r"^\s+()(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(\S+)", lines[i + 1])
        if m is None:
            continue
        member = re.match(r".*/([^/]+\.a)\((.+)\)$", m.group(4))
        if member and LIBRARIES.match(member.group(1)):
            found.append((int(m.group(2), 16), int(m.group(3), 16), member.group(1),
                          member.group(2)))
    return sorted(found)


def members_at(addresses, found):
    starts = [s[0] for s in found]
    hot = set()
    for address in addresses:
        k = bisect.bisect_right(starts, address) - 1
        if k >= 0 and found[k][0] <= address < found[k][0] + found[k][1]:
            hot.add((found[k][2], found[k][3]))
    return hot


def executed(program, runs, work):
    """The addresses callgrind sees executed in every run."""
    addresses = set()
    for k, arguments in enumerate(runs):
        out = os.path.join(work, "callgrind.%d" % k)
        subprocess.run(["valgrind", "--tool=callgrind", "--dump-instr=yes",
                        "--callgrind-out-file=" + out, program] + arguments,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        position = 0
        for line in open(out):
            token = line.split()[0] if line.strip() else ""
            if token.startswith("0x"):
                position = int(token, 16)
            elif token[:1] in "+-" and len(token) > 1:
                step = int(token[1:], 16) if token[1:].startswith("0x") else int(token[1:])
                position += step if token[0] == "+" else -step
            elif token != "*":
                continue
            addresses.add(position)
    return addresses


def faulted(program, runs, work):
    """The code addresses the program faults on natively, by perf."""
    addresses = set()
    for arguments in runs:
        data = os.path.join(work, "perf.data")
        subprocess.run(["perf", "record", "-q", "-e", "page-faults", "-c", "1", "-d", "-o", data,
                        program] + arguments,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        script = subprocess.run(["perf", "script", "-i", data, "-F", "addr"],
                                capture_output=True, text=True).stdout
        addresses |= {int(word, 16) for word in script.split()}
    return addresses


def write(hot, path):
    with open(path, "w") as out:
        out.write(HEADER + "SECTIONS {\n  .text_hot : {\n")
        for library, member in sorted(hot):
            out.write("    *%s:%s(.text .text.*)\n" % (library, member))
        out.write("  }\n} INSERT BEFORE .text;\n")


def main():
    build = os.path.abspath(sys.argv[1])
    examples = sorted(glob.glob(os.path.join(SOURCE, "examples", "*.sp?")))
    with tempfile.TemporaryDirectory() as work:
        image = os.path.join(work, "image.ppm")
        subprocess.run([os.path.join(build, "spuconv"), "-o", image, examples[0]], check=True)
        runs = [[e] for e in examples] + [["--to=png", e] for e in examples]
        runs.append(["-o", os.path.join(work, "made.spc"), image])
        plain = os.path.join(work, "plain")
        link(build, plain)
        hot = members_at(executed(plain, runs, work), sections(plain + ".map"))
        for _ in range(5):
            script = os.path.join(work, "hot.ld")
            write(hot, script)
            ordered = os.path.join(work, "ordered")
            link(build, ordered, script)
            found = sections(ordered + ".map")
            hot_end = max(s[0] + s[1] for s in found if (s[2], s[3]) in hot)
            missed = members_at({a for a in faulted(ordered, runs, work) if a >= hot_end}, found)
            if not missed - hot:
                break
            hot |= missed
        write(hot, SCRIPT)
        print("%d members in %s" % (len(hot), SCRIPT))


if __name__ == "__main__":
    main()
