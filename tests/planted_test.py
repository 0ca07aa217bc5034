"""Where others can plant files and descriptors, and runs that end in ways
nobody planned: the program run as a shell runs it.

    planted_test.py SPUCONV EXAMPLES

Expectations come from the shell and the kernel: what a redirection does
with the same name (refused through a link planted in a shared folder,
appending through a descriptor opened to append), and properties that must
hold (no temporary file left, every picture converted, the old file as it
was).  Cases that need root (other users' files) are skipped without it.
"""
import os
import resource
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import time

SPUCONV, EXAMPLES = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
PICTURE = os.path.join(EXAMPLES, "demo.spu")
NOBODY = 65534
ROOT = os.geteuid() == 0
failures = 0


def fail(what):
    global failures
    failures += 1
    print("FAIL:", what)


def check(condition, what):
    if not condition:
        fail(what)


def shell(script, cwd):
    """Runs a bash script with SPUCONV and PICTURE set."""
    environment = dict(os.environ, SPUCONV=SPUCONV, PICTURE=PICTURE)
    try:
        return subprocess.run(["bash", "-c", script], cwd=cwd, env=environment,
                              capture_output=True, timeout=60)
    except subprocess.TimeoutExpired:
        fail("%s hung" % script)
        return subprocess.CompletedProcess(script, -1, b"", b"")


def program(*arguments, **options):
    """The program run; a run that hangs is a failure (and is ended)."""
    try:
        return subprocess.run([SPUCONV, *arguments], capture_output=True, timeout=60, **options)
    except subprocess.TimeoutExpired as expired:
        fail("%s hung" % list(arguments))
        return subprocess.CompletedProcess(expired.cmd, -1, b"", b"")


def as_nobody(*command, groups="", cwd):
    """The command run as nobody (and the supplementary groups)."""
    ids = ["--reuid=%d" % NOBODY, "--regid=%d" % NOBODY]
    ids += ["--groups=" + groups] if groups else ["--clear-groups"]
    return subprocess.run(["setpriv", *ids, *command], cwd=cwd, capture_output=True,
                          timeout=60)


def received_all(ours, child):
    """What the child sends to our end of a socket until it closes its own
    (it is killed after a minute of nothing)."""
    ours.settimeout(60)
    received = b""
    try:
        while chunk := ours.recv(1 << 16):
            received += chunk
    except socket.timeout:
        child.kill()
    return received


def image():
    return subprocess.run([SPUCONV, PICTURE], capture_output=True, check=True).stdout


def temporary_files(folder):
    return [name for _, _, names in os.walk(folder) for name in names
            if name.startswith(".spuconv-")]


def pictures(folder, count):
    """count copies of the demo picture, p000.spu on."""
    os.makedirs(folder, exist_ok=True)
    data = open(PICTURE, "rb").read()
    for k in range(count):
        with open(os.path.join(folder, "p%03d.spu" % k), "wb") as out:
            out.write(data)


def read(path):
    with open(path, "rb") as stream:
        return stream.read()


# Links in a shared folder: a link that another user planted in a sticky,
# world-writable folder is refused where the kernel refuses a shell's
# redirection through it (fs.protected_symlinks), for one picture and a run.
def planted_links(work):
    if not ROOT:
        print("skipped: planted links (not root)")
        return
    shared, victim = os.path.join(work, "shared"), os.path.join(work, "victim")
    os.mkdir(shared)
    os.chmod(shared, 0o1777)
    os.mkdir(victim)
    notes = os.path.join(victim, "notes.txt")
    with open(notes, "w") as stream:
        stream.write("notes\n")
    for name in ["pic.png", "demo.png", "gone.png"]:
        target = notes if name != "gone.png" else os.path.join(victim, "gone.png")
        check(as_nobody("ln", "-s", target, os.path.join(shared, name), cwd=work).returncode == 0,
              "a link planted as nobody")
    if shell("echo x > shared/pic.png", work).returncode == 0:
        print("skipped: planted links (the kernel follows them: fs.protected_symlinks is 0)")
        with open(notes, "w") as stream:
            stream.write("notes\n")
        return
    for command, report in [
            (["-o", "shared/pic.png", PICTURE], "cannot write 'shared/pic.png': Permission denied"),
            (["-o", "shared/gone.png", PICTURE],
             "cannot write 'shared/gone.png': Permission denied"),
            (["-d", "shared", PICTURE], "cannot write 'shared/demo.png': Permission denied")]:
        run = program(*command, cwd=work)
        check(run.returncode == 1, "%s: status %d" % (command, run.returncode))
        check(report.encode() in run.stderr, "%s: %r" % (command, run.stderr))
    check(read(notes) == b"notes\n", "the victim's file was replaced")
    check(not os.path.exists(os.path.join(victim, "gone.png")), "a file made through a link")
    # One's own link in the same folder is followed, as by a redirection.
    own = os.path.join(shared, "own.png")
    os.symlink(os.path.join(victim, "own.png"), own)
    run = program("-o", own, PICTURE)
    check(run.returncode == 0 and read(os.path.join(victim, "own.png"))[:4] == b"\x89PNG",
          "one's own link: %r" % run.stderr)
    check(os.path.islink(own), "one's own link stays a link")


# Devices and FIFOs among a run's outputs: refused for that picture, the
# others converted, nothing blocks.
def special_outputs(work):
    source, out = os.path.join(work, "in"), os.path.join(work, "out")
    pictures(source, 3)
    os.mkdir(out)
    os.mkfifo(os.path.join(out, "p000.png"))
    os.symlink("/dev/null", os.path.join(out, "p001.png"))
    run = program("-r", "-d", out, source)
    check(run.returncode == 1, "special outputs: status %d" % run.returncode)
    for name in ["p000.png", "p001.png"]:
        check(("cannot write '%s/%s': not a regular file" % (out, name)).encode() in run.stderr,
              "special outputs: %r" % run.stderr)
    check(read(os.path.join(out, "p002.png"))[:4] == b"\x89PNG", "the other picture converted")
    # Forty such outputs under a limit of 16 descriptors: each refused as
    # one, none for want of a descriptor (each output's folder let go).
    many, many_out = os.path.join(work, "many"), os.path.join(work, "many-out")
    pictures(many, 40)
    os.mkdir(many_out)
    for k in range(40):
        os.mkfifo(os.path.join(many_out, "p%03d.png" % k))
    run = program("-j", "1", "-r", "-d", many_out, many,
                  preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (16, 16)))
    check(run.stderr.count(b"not a regular file") == 40 and b"Too many" not in run.stderr,
          "forty special outputs: %r" % run.stderr[-300:])


# Names of open descriptors are written through the descriptor, as a
# redirection to them writes: appended where it was opened to append, a
# pipe on standard error too; an output that is the input's file by a
# descriptor is refused.
def descriptor_names(work):
    made = image()
    for name in ["/dev/stderr", "/proc/self/fd/2", "/proc/$$/fd/2", "/proc/thread-self/fd/2",
                 "/dev/fd/2"]:
        with open(os.path.join(work, "log"), "wb") as stream:
            stream.write(b"kept\n")
        run = shell('exec "$SPUCONV" -o %s "$PICTURE" 2>>log' % name, work)
        check(run.returncode == 0, "%s: status %d" % (name, run.returncode))
        check(read(os.path.join(work, "log")) == b"kept\n" + made, "%s: the log lost" % name)
    run = shell('"$SPUCONV" -o /dev/stderr "$PICTURE" 2>&1 >/dev/null | cat', work)
    check(run.returncode == 0 and run.stdout == made, "standard error a pipe: %r" % run.stderr)
    # A socket, which no name of it opens anew: written through the descriptor.
    ours, theirs = socket.socketpair()
    child = subprocess.Popen([SPUCONV, "-o", "/dev/stdout", PICTURE], stdout=ours,
                             stderr=subprocess.PIPE)
    ours.close()
    received = received_all(theirs, child)
    error = child.stderr.read()
    child.wait()
    check(child.returncode == 0 and received == made, "standard output a socket: %r" % error)
    # Another process's socket cannot be opened by its name: the kernel's reason.
    name = "/proc/%d/fd/%d" % (os.getpid(), theirs.fileno())
    run = program("-o", name, PICTURE)
    check(run.returncode == 1 and run.stderr.decode() ==
          "spuconv: cannot write '%s': No such device or address\n" % name,
          "another's socket: %r" % run.stderr)
    theirs.close()
    picture = os.path.join(work, "in.spc")
    for script, report in [
            ('"$SPUCONV" -o /dev/fd/3 in.spc 3<>in.spc', "cannot write '/dev/fd/3': it is the input"),
            ('"$SPUCONV" -o /dev/stdout in.spc 1<>in.spc',
             "cannot write '/dev/stdout': it is the input"),
            ('"$SPUCONV" in.spc 1<>in.spc', "cannot write standard output: it is the input"),
            ('"$SPUCONV" -o out.ppm in.spc 1<>in.spc && ln -sf /dev/stdout link.ppm && '
             '"$SPUCONV" -o link.ppm in.spc 1<>in.spc',
             "cannot write 'link.ppm': it is the input")]:
        original = read(os.path.join(EXAMPLES, "family.spc"))
        with open(picture, "wb") as stream:
            stream.write(original)
        run = shell(script, work)
        check(run.returncode == 1, "%s: status %d" % (script, run.returncode))
        check(run.stderr.decode().endswith("spuconv: " + report + "\n"),
              "%s: %r" % (script, run.stderr))
        check(read(picture) == original, "%s: the picture overwritten" % script)


# A write that the output takes only in part (a socket whose sends time out
# after two seconds, its reader away for three): the rest follows, in order.
def partial_writes(work):
    made = image()
    ours, theirs = socket.socketpair()
    ours.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4096)
    ours.setsockopt(socket.SOL_SOCKET, socket.SO_SNDTIMEO, struct.pack("ll", 2, 0))
    child = subprocess.Popen([SPUCONV, PICTURE], stdout=ours, stderr=subprocess.PIPE)
    ours.close()
    time.sleep(3)
    received = received_all(theirs, child)
    error = child.stderr.read()
    child.wait()
    theirs.close()
    check(child.returncode == 0 and received == made,
          "a write taken in part: status %d, %d bytes of %d, %s" %
          (child.returncode, len(received), len(made),
           "the same" if received == made else "others"))
    check(error == b"", "a write taken in part: %r" % error)


# A read that fails part way through an image (standard input a socket whose
# receives time out after a second, its sender silent after 150,000 bytes):
# the system's reason, not an image cut short, and nothing made.
def reads_that_fail(work):
    made = image()
    ours, theirs = socket.socketpair()
    ours.setsockopt(socket.SOL_SOCKET, socket.SO_RCVTIMEO, struct.pack("ll", 1, 0))
    child = subprocess.Popen([SPUCONV, "-o", "out.spc", "-"], stdin=ours, stderr=subprocess.PIPE,
                             cwd=work)
    ours.close()
    theirs.sendall(made[:150000])
    try:
        error = child.communicate(timeout=60)[1]
    except subprocess.TimeoutExpired:
        child.kill()
        error = child.communicate()[1]
    theirs.close()
    check(child.returncode == 1 and
          error == b"spuconv: cannot read standard input: Resource temporarily unavailable\n",
          "a read failing part way: status %d, %r" % (child.returncode, error))
    check(not os.path.exists(os.path.join(work, "out.spc")), "a read failing part way: a picture")


# No temporary file after any ending: a run whose standard error is a pipe
# that closes, replacing outputs (where temporary files are made).
def broken_pipes(work):
    source, out = os.path.join(work, "many"), os.path.join(work, "many-out")
    pictures(source, 200)
    subprocess.run([SPUCONV, "-q", "-r", "-d", out, source], check=True)
    for attempt in range(5):
        run = shell('"$SPUCONV" -v -j 4 -r -d %s %s 2>&1 | head -c 3000 > /dev/null; '
                    'echo ${PIPESTATUS[0]}' % (out, source), work)
        status = int(run.stdout.split()[-1])
        check(status in (0, 128 + signal.SIGPIPE), "a closed standard error: status %d" % status)
        left = temporary_files(out)
        check(not left, "a closed standard error left %s" % left)


# Limits: a run under a low descriptor limit converts every picture, in as
# many folders as there are; one asked for more threads than the memory
# limit allows goes on with those it gets, says so once, and converts every
# picture.
def limits(work):
    source = os.path.join(work, "limited")
    pictures(source, 60)
    cases = [("64", resource.RLIMIT_NOFILE, 16), ("16", resource.RLIMIT_NOFILE, 12),
             ("1024", resource.RLIMIT_AS, 1 << 30)]
    if os.environ.get("SPUCONV_NO_MEMORY_LIMIT"):  # a sanitized build
        cases.pop()
    for jobs, limit_kind, limit in cases:
        out = os.path.join(work, "limited-%s-%d" % (jobs, limit_kind))

        def limited(kind=limit_kind, value=limit):
            resource.setrlimit(kind, (value, value))

        run = program("-j", jobs, "-r", "-d", out, source, preexec_fn=limited)
        written = len([n for n in os.listdir(out) if n.endswith(".png")]) if os.path.isdir(out) else 0
        check(run.returncode == 0 and written == 60,
              "-j %s under a limit: status %d, %d written, %r"
              % (jobs, run.returncode, written, run.stderr[:300]))
        check(run.stderr.count(b"threads") <= 1, "-j %s: %r" % (jobs, run.stderr[:300]))
    # A tree of more folders than the descriptors allowed (each folder's
    # listing closed once read).
    tree = os.path.join(work, "folders")
    for k in range(40):
        pictures(os.path.join(tree, "f%02d" % k), 1)
    out = os.path.join(work, "folders-out")
    run = program("-j", "1", "-r", "-d", out, tree,
                  preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (16, 16)))
    written = sum(len(names) for _, _, names in os.walk(out))
    check(run.returncode == 0 and written == 40,
          "40 folders under 16 descriptors: status %d, %d written, %r"
          % (run.returncode, written, run.stderr[:300]))


# A group-writable file replaced by a member of its group who is not its
# owner keeps its group (and its mode), as a redirection keeps them.
def group_kept(work):
    if not ROOT:
        print("skipped: group kept (not root)")
        return
    folder = os.path.join(work, "group")
    os.mkdir(folder)
    os.chmod(folder, 0o777)
    target = os.path.join(folder, "out.png")
    with open(target, "wb") as stream:
        stream.write(b"old")
    group = 100
    os.chown(target, 0, group)
    os.chmod(target, 0o664)
    run = as_nobody(SPUCONV, "-o", target, PICTURE, groups=str(group), cwd=folder)
    status = os.stat(target)
    check(run.returncode == 0, "as a member of the group: %r" % run.stderr)
    check(status.st_gid == group and stat.S_IMODE(status.st_mode) == 0o664,
          "group %d, mode %o" % (status.st_gid, stat.S_IMODE(status.st_mode)))


# Runs that would hang or skip: a picture whose path is too long for the
# system is reported, not skipped; a picture beside a folder that its
# output's name would take gets another name, whatever the threads.
def long_paths_and_folder_names(work):
    source = os.path.join(work, "deep")
    pictures(source, 1)
    folder = os.open(source, os.O_RDONLY | os.O_DIRECTORY)
    data = read(PICTURE)
    for depth in range(24):  # 24 folders of 200 bytes: past 4,096
        os.mkdir("d" * 200, dir_fd=folder)
        inner = os.open("d" * 200, os.O_RDONLY | os.O_DIRECTORY, dir_fd=folder)
        os.close(folder)
        folder = inner
    with open(os.open("deep.spu", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=folder), "wb") as out:
        out.write(data)
    os.close(folder)
    run = program("-r", "-d", os.path.join(work, "deep-out"), source)
    check(run.returncode == 1 and b"File name too long" in run.stderr,
          "a path too long: status %d, %r" % (run.returncode, run.stderr[-300:]))
    check(os.path.exists(os.path.join(work, "deep-out", "p000.png")), "the other picture")

    beside = os.path.join(work, "beside")
    os.makedirs(os.path.join(beside, "x.png"))
    for path in ["x.spu", "x.png/y.spu"]:
        with open(os.path.join(beside, path), "wb") as out:
            out.write(data)
    for jobs in ["1", "8"]:
        out = os.path.join(work, "beside-out-" + jobs)
        run = program("-j", jobs, "-r", "-d", out, beside)
        made = sorted(os.path.relpath(os.path.join(d, n), out)
                      for d, _, names in os.walk(out) for n in names)
        check(run.returncode == 0 and made == ["x.png/y.png", "x.spu.png"],
              "-j %s beside a folder: %s %r" % (jobs, made, run.stderr))


for case in [planted_links, special_outputs, descriptor_names, partial_writes, reads_that_fail,
             broken_pipes, limits, group_kept, long_paths_and_folder_names]:
    with tempfile.TemporaryDirectory() as work:
        os.chmod(work, 0o755)
        case(work)
print("%d failures" % failures)
sys.exit(1 if failures else 0)
