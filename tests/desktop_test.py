"""What installing spuconv teaches the desktop, checked with the real parts.

    desktop_test.py types|thumbnails|gnome|pixbuf|qt|viewer BUILD_DIR SOURCE_DIR

types: installs into a temporary prefix, builds its MIME database with
update-mime-database, and asks GIO (as file managers do) the type of a
fixture of each kind, with and without its extension, and of a PKCS#7
certificate bundle named .spc, which must keep the system's type.

thumbnails: in a D-Bus session of its own, asks the thumbnailing service
(tumbler) for thumbnails of a fixture of each kind; each must appear in the
test's own thumbnail cache and show the picture.  The prefix holds spaces,
quotes, a dollar and a percent sign, which the entry must quote.

gnome: GNOME's thumbnail factory (gnome-desktop, which GNOME Files uses)
makes them in its sandbox from a prefix under /usr (a folder of the test's
own in /usr/local, removed after), and none from a prefix outside /usr.

pixbuf: GdkPixbuf, with a loader cache that gdk-pixbuf-query-loaders makes
over the installed prefix's module, reads every example (from its file, and
in pieces through a PixbufLoader) with exactly the pixels the installed
library decodes, and tells its format and size alone; a damaged and a truncated picture are its corrupt-image
error, with the library's words.

qt: the Qt test programs of the build, with the installed prefix's plug-in
folder as Qt's plug-in path.

viewer: Eye of GNOME, made the three types' default application by
xdg-mime and started by GIO's open (as a double-click starts it), on an X
server of its own (Xvfb), opens an example through the installed loader; a screenshot of the screen must hold the
picture's pixels exactly, at 1:1.  The screenshot is left as
BUILD_DIR/viewer.png.

Exits 77 (skipped) when a part it needs is not installed.
"""
import ctypes
import functools
import hashlib
import io
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

TUMBLERD = "/usr/lib/x86_64-linux-gnu/tumbler-1/tumblerd"
SIGNATURE_FREE_CERTIFICATE = bytes.fromhex("3082 01 0a 06 09 2a 86 48 86 f7 0d 01 07 02") + bytes(250)

# fixture, name to give it, the type GIO must tell
TYPES = [
    ("family.spu", "picture.spu", "image/x-spectrum512"),
    ("family.spu", "PICTURE.SPU", "image/x-spectrum512"),
    ("family.spc", "picture.spc", "image/x-spectrum512-compressed"),
    ("family.spc", "picture", "image/x-spectrum512-compressed"),
    ("family.sps", "picture.sps", "image/x-spectrum512-smooshed"),
    ("family-planes.sps", "planes.SPS", "image/x-spectrum512-smooshed"),
    ("ste.spc", "ste.SPC", "image/x-spectrum512-compressed"),
]


def need(*programs):
    for program in programs:
        if shutil.which(program) is None and not os.path.exists(program):
            print(f"skipped: no {program}")
            sys.exit(77)


def fail(message):
    sys.exit(f"FAIL: {message}")


# A prefix holding what the thumbnailer's Exec line must quote: spaces,
# both quotes, a dollar and a percent sign.  (A loader cache that
# gdk-pixbuf-query-loaders makes there finds no module in it: the loaders'
# checks use a plain one.)
AWKWARD_PREFIX = "pre fix 'q' \"d\" $x 100%"


def install(build, work, prefix=None):
    prefix = prefix or os.path.join(work, "prefix")
    subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True,
                   stdout=subprocess.DEVNULL)
    for path in ("share/mime/packages/spuconv.xml", "share/thumbnailers/spuconv.thumbnailer"):
        if not os.path.isfile(os.path.join(prefix, path)):
            fail(f"not installed: {path}")
    share = os.path.join(prefix, "share")
    subprocess.run(["update-mime-database", os.path.join(share, "mime")], check=True,
                   env=dict(os.environ, XDG_DATA_DIRS=share + ":/usr/share"))
    home = os.path.join(work, "home")
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, ".local/share"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"),
               XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_DIRS=os.path.join(prefix, "share") + ":/usr/share",
               # The prefix's programs are not on the desktop's PATH: the
               # thumbnailer names the program by its full path.
               PATH="/usr/bin:/bin")
    return prefix, env


def pictures(source, work):
    folder = os.path.join(work, "pictures")
    os.makedirs(folder)
    for fixture, name, _ in TYPES:
        shutil.copy(os.path.join(source, "examples", fixture), os.path.join(folder, name))
    return folder


def certificate(path, form="DER"):
    """A PKCS#7 bundle in DER or PEM: a real one where openssl has
    certificates to put in it, else the same structure's opening bytes."""
    bundle = "/etc/ssl/certs/ca-certificates.crt"
    if shutil.which("openssl") and os.path.exists(bundle):
        subprocess.run(["openssl", "crl2pkcs7", "-nocrl", "-certfile", bundle, "-outform",
                        form, "-out", path], check=True)
    else:
        with open(path, "wb") as f:
            f.write(SIGNATURE_FREE_CERTIFICATE if form == "DER" else
                    b"-----BEGIN PKCS7-----\nMIIC\n-----END PKCS7-----\n")


def system_types(source, work):
    """An environment whose one MIME database holds the system's types and
    ours, as where the package installs them into /usr/share."""
    packages = os.path.join(work, "system", "mime", "packages")
    os.makedirs(packages)
    for name in os.listdir("/usr/share/mime/packages"):
        shutil.copy(os.path.join("/usr/share/mime/packages", name), packages)
    shutil.copy(os.path.join(source, "desktop", "spuconv-mime.xml"),
                os.path.join(packages, "spuconv.xml"))
    subprocess.run(["update-mime-database", os.path.dirname(packages)], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return dict(os.environ, XDG_DATA_HOME=os.path.join(work, "no-home"),
                XDG_DATA_DIRS=os.path.join(work, "system"))


def content_type(path, env):
    done = subprocess.run(["gio", "info", "-a", "standard::content-type", path], env=env,
                          capture_output=True, text=True, check=True)
    for line in done.stdout.splitlines():
        if "standard::content-type:" in line:
            return line.split(":", 3)[-1].strip()
    return None


def check_types(build, source, work):
    need("gio", "update-mime-database")
    prefix, env = install(build, work)
    folder = pictures(source, work)
    for _, name, expected in TYPES:
        got = content_type(os.path.join(folder, name), env)
        if got != expected:
            fail(f"{name}: {got}, expected {expected}")
        print(f"{name}: {got}")
    # Bundles named .spc keep their type where the content is looked at.
    for name, form in (("bundle.spc", "DER"), ("pem.spc", "PEM")):
        cert = os.path.join(folder, name)
        certificate(cert, form)
        system = content_type(cert, dict(os.environ, XDG_DATA_DIRS="/usr/share"))
        got = content_type(cert, env)
        if got != system or got != "application/x-pkcs7-certificates":
            fail(f"PKCS#7 bundle ({form}) named .spc: {got} with spuconv installed, "
                 f"{system} without")
        print(f"{name}: {got}, as without spuconv")
    # By the name alone (file managers listing a folder, xdg-mime), ours.
    by_name = {"x.spu": "image/x-spectrum512", "x.spc": "image/x-spectrum512-compressed",
               "X.SPC": "image/x-spectrum512-compressed", "x.sps": "image/x-spectrum512-smooshed"}
    guess = ("import sys\nfrom gi.repository import Gio\n"
             "for name in sys.argv[1:]: print(Gio.content_type_guess(name, None)[0])")
    done = subprocess.run(["/usr/bin/python3", "-c", guess, *by_name], env=env,
                          capture_output=True, text=True, check=True)
    if done.stdout.split() != list(by_name.values()):
        fail(f"GIO by name: {done.stdout.split()}")
    if shutil.which("xdg-mime"):
        system = system_types(source, work)
        for name, expected in (("picture.spc", "image/x-spectrum512-compressed"),
                               ("bundle.spc", "image/x-spectrum512-compressed"),
                               ("picture.sps", "image/x-spectrum512-smooshed")):
            got = subprocess.run(["xdg-mime", "query", "filetype", os.path.join(folder, name)],
                                 env=system, capture_output=True, text=True).stdout.strip()
            if got != expected:
                fail(f"xdg-mime: {name}: {got}, expected {expected}")
    print("by name: ours for every kind")
    check_magic(prefix, folder, env)


def check_magic(prefix, folder, env):
    """libmagic with the installed magic file names the packed kinds, of the
    Atari's files and of the program's, and leaves a certificate alone."""
    if not shutil.which("file"):
        return
    magic = os.path.join(prefix, "share", "spuconv", "spectrum512.magic")
    program = os.path.join(prefix, "bin", "spuconv")
    # Pictures made here: an image whose first lines are black (the first
    # palettes name no colour), and a picture repacked.
    image = os.path.join(folder, "image.ppm")
    with open(image, "wb") as f:
        f.write(b"P6 320 200 255\n" + bytes(320 * 3 * 10) +
                bytes((x * 4 + y) % 256 for y in range(190) for x in range(320) for _ in range(3)))
    cases = [("picture.spc", "compressed"), ("picture.sps", "smooshed"),
             ("planes.SPS", "smooshed"), ("bundle.spc", None)]
    for kind in ("spc", "sps"):
        for source, name in ((image, f"made.{kind}"), (os.path.join(folder, "picture.spu"),
                                                         f"repacked.{kind}")):
            subprocess.run([program, "-o", os.path.join(folder, name), source], check=True)
            cases.append((name, "compressed" if kind == "spc" else "smooshed"))
    for name, kind in cases:
        path = os.path.join(folder, name)
        got = subprocess.run(["file", "-b", "--mime-type", path], capture_output=True, text=True,
                             env=dict(env, MAGIC=magic + ":/usr/share/misc/magic")).stdout.strip()
        if kind is None:
            without = subprocess.run(["file", "-b", "--mime-type", path], capture_output=True,
                                     text=True).stdout.strip()
            if got != without:
                fail(f"libmagic: {name}: {got}, {without} without the magic file")
        elif got != f"image/x-spectrum512-{kind}":
            fail(f"libmagic: {name}: {got}")
    print("libmagic: the packed kinds by their content")


EXAMPLES = ["demo.spu", "family.spu", "family.spc", "family.sps", "family-planes.sps", "ste.spu",
            "ste.spc"]
QUERY_LOADERS = "/usr/lib/x86_64-linux-gnu/gdk-pixbuf-2.0/gdk-pixbuf-query-loaders"


class Options(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_int), ("palette", ctypes.c_int), ("eight_bit", ctypes.c_int),
                ("name", ctypes.c_char_p), ("code", ctypes.c_int)]


@functools.lru_cache(maxsize=None)
def installed_library(prefix):
    path = subprocess.run(["find", prefix, "-name", "libspectrum512.so.1"], capture_output=True,
                          text=True, check=True).stdout.splitlines()[0]
    return ctypes.CDLL(path)


def library_pixels(prefix, data):
    """What the installed library decodes: the palette reading the picture
    asks for, 8 bits a sample, no name to go by."""
    library = installed_library(prefix)
    pixels = ctypes.create_string_buffer(320 * 200 * 3)
    options = Options(0, 2, 1, None, 0)
    code = library.s512_decode(data, ctypes.c_size_t(len(data)), ctypes.byref(options), None,
                               pixels)
    if code != 0:
        fail(f"the library does not decode it: {code}")
    return pixels.raw


def damaged_pictures(source):
    """A picture cut short, and one whose bitmap's length is cut to its
    first 1,000 bytes (its records then run past it, in either packed
    reading), with the library's words for each."""
    with open(os.path.join(source, "examples", "family.spc"), "rb") as f:
        whole = f.read()
    bitmap_length = int.from_bytes(whole[4:8], "big")
    damaged = (whole[:4] + (1000).to_bytes(4, "big") + whole[8:12] + whole[12:12 + 1000] +
               whole[12 + bitmap_length:])
    return [("cut.spc", whole[:1000], "unexpected end of file"),
            ("cut.spu", open(os.path.join(source, "examples", "demo.spu"), "rb").read()[:-1],
             "unexpected end of file"),
            ("damaged.spc", damaged, "packed bitmap runs past its length"),
            # Long enough to be an uncompressed picture: its type says packed.
            ("long-damaged.spc", damaged + bytes(51104), "packed bitmap runs past its length"),
            ("notes.spu", b"A picture of the family, 1988.\n", "not a Spectrum 512 picture")]


def loader_environment(prefix, work, env):
    """A loader cache of the system's loaders and the installed one."""
    need(QUERY_LOADERS)
    modules = subprocess.run(["find", prefix, "-name", "libpixbufloader-spectrum512.so"],
                             capture_output=True, text=True, check=True).stdout.split()
    if not modules:
        fail("no gdk-pixbuf loader installed")
    system = os.path.dirname(subprocess.run(["pkg-config", "--variable=gdk_pixbuf_moduledir",
                                             "gdk-pixbuf-2.0"], capture_output=True, text=True,
                                            check=True).stdout.strip() + "/")
    cache = os.path.join(work, "loaders.cache")
    with open(cache, "w") as f:
        others = [os.path.join(system, m) for m in os.listdir(system) if m.endswith(".so")]
        subprocess.run([QUERY_LOADERS] + others + modules, stdout=f, check=True,
                       stderr=subprocess.DEVNULL)
    return dict(env, GDK_PIXBUF_MODULE_FILE=cache)


def check_pixbuf(build, source, work):
    try:
        import gi  # noqa: F401
    except ImportError:
        print("skipped: no python3-gi")
        sys.exit(77)
    need("update-mime-database", "pkg-config")
    prefix, env = install(build, work)
    os.environ.update(loader_environment(prefix, work, env))
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf, GLib

    def pixels_of(pixbuf):
        if (pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_n_channels(),
                pixbuf.get_has_alpha()) != (320, 200, 3, False):
            fail("not a 320 x 200 RGB pixbuf")
        data, stride = pixbuf.get_pixels(), pixbuf.get_rowstride()
        return b"".join(data[y * stride:y * stride + 960] for y in range(200))

    def load_in_pieces(data, piece, loader):
        for at in range(0, len(data), piece):
            loader.write(data[at:at + piece])
        loader.close()
        return loader.get_pixbuf()

    folder = pictures(source, work)
    for fixture, name, _ in TYPES:
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        expected = library_pixels(prefix, data)
        if pixels_of(GdkPixbuf.Pixbuf.new_from_file(os.path.join(folder, name))) != expected:
            fail(f"{name}: GdkPixbuf's pixels differ from the library's")
        # The size alone, as file managers ask it.
        info, width, height = GdkPixbuf.Pixbuf.get_file_info(os.path.join(folder, name))
        if info is None or info.get_name() != "spectrum512" or (width, height) != (320, 200):
            fail(f"{name}: file info {info and info.get_name()} {width} x {height}")
        for piece in (1, 7, 4096):
            loader = GdkPixbuf.PixbufLoader.new_with_type("spectrum512")
            # (What a viewer drawing as the pixels come listens for.)
            updated = []
            loader.connect("area-updated", lambda _, *area: updated.append(area))
            if pixels_of(load_in_pieces(data + b"after the picture", piece, loader)) != expected:
                fail(f"{name}: read in pieces of {piece}, the pixels differ")
            if updated != [(0, 0, 320, 200)]:
                fail(f"{name}: read in pieces of {piece}, the areas told updated: {updated}")
        print(f"{name}: exact, from its file and in pieces")
    # From bytes alone, as a pipe gives them: a packed picture by its signature.
    with open(os.path.join(source, "examples", "family.spc"), "rb") as f:
        data = f.read()
    loader = load_in_pieces(data, 1000, GdkPixbuf.PixbufLoader())
    if pixels_of(loader) != library_pixels(prefix, data):
        fail("a packed picture told by its bytes alone differs")
    for name, data, words in damaged_pictures(source):
        path = os.path.join(work, name)
        with open(path, "wb") as f:
            f.write(data)
        try:
            GdkPixbuf.Pixbuf.new_from_file(path)
            fail(f"{name} loads")
        except GLib.Error as error:
            if not error.matches(GdkPixbuf.PixbufError.quark(), GdkPixbuf.PixbufError.CORRUPT_IMAGE):
                fail(f"{name}: {error.domain} {error.code}, not a corrupt image")
            if words not in error.message:
                fail(f"{name}: '{error.message}' does not say '{words}'")
        print(f"{name}: corrupt image: {words}")


def check_qt(build, source, work):
    prefix, _ = install(build, work)
    # (Qt lets a glob of a database named first hide the same glob of one
    # after it: the types are checked as the package installs them, with
    # the system's.)
    env = system_types(source, work)
    folder = pictures(source, work)
    certificate(os.path.join(folder, "bundle.spc"))
    certificate(os.path.join(folder, "pem.spc"), "PEM")
    ran = 0
    for qt in ("6", "5"):
        program = os.path.join(build, "tests", f"qt{qt}-reader-test")
        if not os.path.exists(program):
            continue
        plugins = os.path.dirname(subprocess.run(
            ["find", prefix, "-path", f"*/qt{qt}/plugins/imageformats/libspectrum512.so"],
            capture_output=True, text=True, check=True).stdout.strip())
        if not plugins:
            fail(f"no Qt {qt} plug-in installed")
        subprocess.run([program, os.path.join(source, "examples"), folder], check=True,
                       env=dict(env, QT_PLUGIN_PATH=os.path.dirname(plugins),
                                QT_QPA_PLATFORM="offscreen"))
        ran += 1
    if not ran:
        print("skipped: no Qt plug-in built")
        sys.exit(77)


def check_viewer(build, source, work):
    need("xvfb-run", "eog", "import", "xwininfo", "xprop", "xdg-mime", "gio", "dbus-run-session",
         "update-mime-database", "pkg-config")
    from PIL import Image  # noqa: F401 (the screenshots are read with it)
    prefix, env = install(build, work)
    env = loader_environment(prefix, work, env)
    picture = os.path.join(source, "examples", "ste.spc")
    with open(picture, "rb") as f:
        expected = library_pixels(prefix, f.read())
    shot = os.path.join(build, "viewer.png")
    # On a screen of its own, the double-click's way: the viewer made the
    # default of the three types as the README says, the file opened by
    # GIO with its default application.
    subprocess.run(["xdg-mime", "default", "org.gnome.eog.desktop", "image/x-spectrum512",
                    "image/x-spectrum512-compressed", "image/x-spectrum512-smooshed"], env=env,
                   check=True)
    if not shown_by(f"gio open '{picture}'", picture, expected, env, work, shot):
        fail(f"the picture's pixels are not on the screen: {shot}")


def shown_by(start, picture, expected, env, work, shot):
    """Whether the viewer that the shell command start starts shows the
    picture's pixels, each exact, on a screen of its own: screenshots of
    the whole screen until it is on it (a busy machine draws it late), then
    the viewer found by its window, named after the picture, and ended by
    its id."""
    if os.path.exists(shot):
        os.remove(shot)
    pixels = os.path.join(work, "expected.rgb")
    with open(pixels, "wb") as f:
        f.write(expected)
    name = os.path.basename(picture)
    script = f"""{start} &
        for i in $(seq 240); do
            sleep 0.5
            import -window root '{shot}' 2> /dev/null &&
                '{sys.executable}' '{__file__}' on-screen '{shot}' '{pixels}' && break
        done
        for window in $(xwininfo -root -tree | awk '/{name}/ {{print $1}}'); do
            pid=$(xprop -id "$window" _NET_WM_PID | awk '{{print $3}}')
            [ -n "$pid" ] && kill "$pid"
        done
        wait"""
    done = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 800x600x24", "dbus-run-session",
                           "--", "sh", "-c", script], env=env, capture_output=True, text=True,
                          timeout=180)
    print(done.stdout, end="")
    if not os.path.exists(shot):
        print(done.stderr)
        fail("no screenshot")
    if "every pixel exact" not in done.stdout:
        print(done.stderr)
        return False
    return True


def check_ristretto(build, source, work):
    """Ristretto asks libmagic for a file's type before it opens it: with
    the magic file (MAGIC), it opens the packed kinds, every pixel exact;
    an uncompressed picture, which libmagic cannot know, it refuses."""
    need("xvfb-run", "ristretto", "import", "xwininfo", "xprop", "dbus-run-session",
         "update-mime-database", "pkg-config", "file")
    from PIL import Image  # noqa: F401 (the screenshots are read with it)
    prefix, env = install(build, work)
    env = loader_environment(prefix, work, env)
    magic = os.path.join(prefix, "share", "spuconv", "spectrum512.magic")
    env = dict(env, MAGIC=magic + ":/usr/share/misc/magic")
    for fixture in ("ste.spc", "family.sps"):
        picture = os.path.join(source, "examples", fixture)
        with open(picture, "rb") as f:
            expected = library_pixels(prefix, f.read())
        shot = os.path.join(work, fixture + ".png")
        if not shown_by(f"ristretto '{picture}'", picture, expected, env, work, shot):
            fail(f"Ristretto does not show {fixture}")
    # What it says of an uncompressed picture, and of a packed one where
    # libmagic has not our magic: "Unsupported mime type", opening nothing.
    for fixture, environment in (("family.spu", env),
                                 ("ste.spc", dict(env, MAGIC="/usr/share/misc/magic"))):
        picture = os.path.join(source, "examples", fixture)
        log = os.path.join(work, "ristretto.log")
        script = f"""ristretto '{picture}' 2> '{log}' &
            for i in $(seq 120); do
                sleep 0.5
                grep -q 'Unsupported mime type' '{log}' && break
            done
            kill $!
            wait"""
        subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 800x600x24", "dbus-run-session", "--",
                        "sh", "-c", script], env=environment, capture_output=True, timeout=120)
        with open(log) as f:
            said = f.read()
        if "Unsupported mime type" not in said:
            fail(f"Ristretto on {fixture}: {said[-500:]}")
    print("Ristretto: the packed kinds shown exactly with the magic file; "
          "an uncompressed picture, and any without it, refused")


def on_screen(shot, pixels):
    """Whether the picture's 320 x 200 pixels are on the screenshot, each
    exact: found by a line from its middle (its first is black, as
    everywhere on a black screen), then every line checked."""
    from PIL import Image
    with open(pixels, "rb") as f:
        expected = f.read()
    with Image.open(shot) as image:
        screen = image.convert("RGB")
    width, height = screen.size
    data = screen.tobytes()
    anchor = 100
    middle = expected[anchor * 960:(anchor + 1) * 960]
    for y in range(anchor, height - 200 + anchor):
        at = data.find(middle, y * width * 3, (y + 1) * width * 3)
        while at != -1 and (at - y * width * 3) % 3:
            at = data.find(middle, at + 1, (y + 1) * width * 3)
        if at == -1:
            continue
        x, top = (at - y * width * 3) // 3, y - anchor
        if all(data[((top + line) * width + x) * 3:((top + line) * width + x + 320) * 3] ==
               expected[line * 960:(line + 1) * 960] for line in range(200)):
            print(f"the picture is on the screen at ({x}, {top}), every pixel exact; {shot}")
            return 0
    return 1


def expected_image(build, source, fixture, size):
    """The fixture converted in the palette reading it asks for (as the
    image viewers show it), scaled as a thumbnailer scales it."""
    from PIL import Image
    with tempfile.NamedTemporaryFile(suffix=".ppm") as ppm:
        subprocess.run([os.path.join(build, "spuconv"), "--palette=auto",
                        os.path.join(source, "examples", fixture)], stdout=ppm, check=True)
        with Image.open(ppm.name) as image:
            return image.convert("RGB").resize(size, Image.BILINEAR)


def thumbnail_difference(build, source, fixture, shown, name):
    """How far a thumbnail (RGB) is from its fixture's picture at its size,
    on average over the samples: at most 8 of 255, or the test fails."""
    from PIL import ImageChops, ImageStat
    expected = expected_image(build, source, fixture, shown.size)
    difference = max(ImageStat.Stat(ImageChops.difference(shown, expected)).mean)
    if difference > 8:
        fail(f"{name}: the thumbnail differs from the picture by {difference:.1f} on average")
    return difference


def check_thumbnails(build, source, work):
    need("dbus-run-session", "gdbus", "gio", "update-mime-database", TUMBLERD)
    try:
        from PIL import Image
    except ImportError:
        print("skipped: no Pillow")
        sys.exit(77)
    _, env = install(build, work, os.path.join(work, AWKWARD_PREFIX))
    folder = pictures(source, work)
    # The session bus starts the service on the first call, with this
    # environment: our prefix, our home, our cache.
    done = subprocess.run(["dbus-run-session", "--", sys.executable, __file__, "inside", folder],
                          env=env, capture_output=True, text=True, timeout=120)
    print(done.stdout, end="")
    if done.returncode != 0:
        print(done.stderr)
        fail("the thumbnailing service made no thumbnails")
    cache = os.path.join(env["XDG_CACHE_HOME"], "thumbnails", "normal")
    for fixture, name, _ in TYPES:
        uri = "file://" + os.path.join(folder, name)
        path = os.path.join(cache, hashlib.md5(uri.encode()).hexdigest() + ".png")
        with Image.open(path) as thumbnail:
            if thumbnail.info.get("Thumb::URI") != uri:
                fail(f"{name}: thumbnail of {thumbnail.info.get('Thumb::URI')}")
            if max(thumbnail.size) > 128 or thumbnail.size[0] * 200 != thumbnail.size[1] * 320:
                fail(f"{name}: thumbnail of {thumbnail.size}, not 320 x 200 scaled to 128")
            shown = thumbnail.convert("RGB")
        difference = thumbnail_difference(build, source, fixture, shown, name)
        print(f"{name}: thumbnail {shown.size[0]} x {shown.size[1]}, "
              f"off the picture by {difference:.1f} of 255 on average")


GNOME_FACTORY = """
import sys
import gi
gi.require_version("GnomeDesktop", "3.0")
from gi.repository import GnomeDesktop, Gio
factory = GnomeDesktop.DesktopThumbnailFactory.new(GnomeDesktop.DesktopThumbnailSize.NORMAL)
for path, out in zip(sys.argv[1::2], sys.argv[2::2]):
    uri = Gio.File.new_for_path(path).get_uri()
    kind = Gio.File.new_for_path(path).query_info("standard::content-type", 0, None)
    try:
        factory.generate_thumbnail(uri, kind.get_content_type(), None).savev(out, "png", [], [])
    except Exception as error:
        print(path, error)
"""


def check_gnome(build, source, work):
    """GNOME's own thumbnail factory (GNOME Files' thumbnails), which runs
    thumbnailers in a sandbox that shows them /usr only: from a prefix
    under /usr every kind is thumbnailed; from one outside, none is."""
    need("bwrap", "update-mime-database")
    try:
        from PIL import Image
        subprocess.run([sys.executable, "-c", "import gi; gi.require_version('GnomeDesktop', "
                        "'3.0'); from gi.repository import GnomeDesktop"], check=True,
                       capture_output=True)
    except (ImportError, subprocess.CalledProcessError):
        print("skipped: no Pillow or no GnomeDesktop bindings (gir1.2-gnomedesktop-3.0)")
        sys.exit(77)
    if not os.access("/usr/local", os.W_OK):
        print("skipped: /usr/local is not writable, for a prefix under /usr")
        sys.exit(77)
    folder = pictures(source, work)
    under_usr = tempfile.mkdtemp(prefix="spuconv-test-", dir="/usr/local")
    try:
        for prefix, thumbnailed in [(os.path.join(under_usr, AWKWARD_PREFIX), True),
                                    (os.path.join(work, AWKWARD_PREFIX), False)]:
            _, env = install(build, work, prefix)
            outs = os.path.join(work, "gnome-%d" % thumbnailed)
            os.makedirs(outs)
            arguments = []
            for _, name, _ in TYPES:
                arguments += [os.path.join(folder, name), os.path.join(outs, name + ".png")]
            done = subprocess.run([sys.executable, "-c", GNOME_FACTORY, *arguments], env=env,
                                  capture_output=True, text=True, timeout=120)
            for fixture, name, _ in TYPES:
                out = os.path.join(outs, name + ".png")
                if not thumbnailed:
                    if os.path.exists(out):
                        fail(f"{name}: thumbnailed from outside /usr, which GNOME's sandbox hides")
                    continue
                if not os.path.exists(out):
                    fail(f"{name}: no thumbnail from under /usr: {done.stdout} {done.stderr}")
                with Image.open(out) as thumbnail:
                    thumbnail_difference(build, source, fixture, thumbnail.convert("RGB"), name)
            print(f"GNOME's factory, prefix {prefix}: "
                  f"{'every kind thumbnailed' if thumbnailed else 'none, as its sandbox hides it'}")
            shutil.rmtree(prefix)
    finally:
        shutil.rmtree(under_usr)


def inside(folder):
    """Queues every picture and waits for its thumbnail or an error."""
    cache = os.path.join(os.environ["XDG_CACHE_HOME"], "thumbnails", "normal")
    uris = ["file://" + os.path.join(folder, name) for _, name, _ in TYPES]
    types = [t for _, _, t in TYPES]
    subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.thumbnails.Thumbnailer1",
                    "--object-path", "/org/freedesktop/thumbnails/Thumbnailer1", "--method",
                    "org.freedesktop.thumbnails.Thumbnailer1.Queue", str(uris), str(types),
                    "normal", "default", "0"], check=True, stdout=subprocess.DEVNULL)
    wanted = {os.path.join(cache, hashlib.md5(u.encode()).hexdigest() + ".png") for u in uris}
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and not all(os.path.exists(p) for p in wanted):
        time.sleep(0.2)
    missing = [p for p in wanted if not os.path.exists(p)]
    if missing:
        sys.exit(f"no thumbnail after 60 s: {missing}")
    time.sleep(0.5)  # the service writes a thumbnail and then renames it into place


def check_gimp(build, source, work):
    """GIMP 2.10 in batch mode with the installed plug-in: every example
    opens with the library's pixels, the file's name as the layer's and the
    Atari's pixel shape as the resolution; images export to each kind and
    read back, an image that is no picture made with each choice as the
    program makes it, the caller keeping its image, a picture replaced
    keeping its mode and a link to one followed; an image of another width
    or height is refused, nothing written."""
    need("gimp")
    from PIL import Image
    prefix, _ = install(build, work)
    plug_ins = subprocess.run(["find", prefix, "-path", "*/gimp/2.0/plug-ins"],
                              capture_output=True, text=True, check=True).stdout.strip()
    if not os.path.isfile(os.path.join(plug_ins, "file-spectrum512", "file-spectrum512")):
        fail("no GIMP plug-in installed")
    profile = os.path.join(work, "gimp")
    for folder in ("gradients", "patterns", "brushes", "palettes"):
        os.makedirs(os.path.join(profile, folder))
    with open(os.path.join(profile, "gimprc"), "w") as f:
        f.write(f'(plug-in-path "{plug_ins}:/usr/lib/gimp/2.0/plug-ins")\n')
    folder = pictures(source, work)
    out = os.path.join(work, "out")
    os.makedirs(out)
    opened = [name for _, name, _ in TYPES]
    # (name, kind, palette, dither, all entries, effort): pictures that fit
    # those limits come back pixel for pixel.
    exports = [("picture.spc", "again.spu", 0, 0, 0, 0), ("picture.spc", "again.SPC", 0, 1, 0, 9),
               ("picture.sps", "again.sps", 0, 1, 0, 0), ("ste.SPC", "ste.spu", 1, 0, 1, 0),
               ("picture.spc", "private.spu", 0, 0, 0, 0), ("picture.sps", "linked.sps", 0, 1, 0, 0)]
    # A private picture to replace, and a name linked to another's.
    for name in ("private.spu", "target.sps"):
        with open(os.path.join(out, name), "wb") as f:
            f.write(b"an older picture")
    os.chmod(os.path.join(out, "private.spu"), 0o600)
    os.symlink("target.sps", os.path.join(out, "linked.sps"))

    def quoted(path):
        return '"' + path.replace("\\", "\\\\").replace('"', '\\"') + '"'

    script = []
    for name in opened:
        script.append(f"""(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE {quoted(os.path.join(folder, name))} "")))
                (layer (car (gimp-image-get-active-drawable image))))
           (file-png-save-defaults RUN-NONINTERACTIVE image layer {quoted(os.path.join(out, name + ".png"))} "")
           (gimp-message (string-append "layer " {quoted(name)} " " (car (gimp-item-get-name layer))
             " " (number->string (car (gimp-image-get-resolution image)))
             " " (number->string (cadr (gimp-image-get-resolution image)))
             " file " (car (gimp-image-get-filename image)))))""")
    for name, made, palette, dither, entries, effort in exports:
        script.append(f"""(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE {quoted(os.path.join(folder, name))} "")))
                (layer (car (gimp-image-get-active-drawable image))))
           (file-spectrum512-save RUN-NONINTERACTIVE image layer {quoted(os.path.join(out, made))} "" {palette} {dither} {effort} {entries})
           (if (= (car (gimp-image-is-valid image)) 1) (gimp-message "{made} kept its image")))""")
    # Saved by its name alone, as File > Export As finds the handler: the
    # library's defaults.
    exports.append(("picture.spc", "by-name.spc", 0, 0, 0, 0))
    script.append(f"""(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE {quoted(os.path.join(folder, "picture.spc"))} "")))
                (layer (car (gimp-image-get-active-drawable image))))
           (gimp-file-save RUN-NONINTERACTIVE image layer {quoted(os.path.join(out, "by-name.spc"))} ""))""")
    # An image that is no picture, made with each choice as the program
    # makes it from the same pixels.
    photo = os.path.join(work, "image.png")
    pixels = bytearray()
    for y in range(200):
        for x in range(320):
            pixels += bytes((x * 255 // 319, y * 255 // 199, (x * 3 + y * 5) % 256))
    Image.frombytes("RGB", (320, 200), bytes(pixels)).save(photo)
    # (name, palette, dither, all entries, the program's words for them)
    made_from_image = [("plain.spu", 0, 0, 1, ["--dither=none", "--all-entries"]),
                       ("dithered.spu", 1, 1, 0, ["--palette=ste"]),
                       ("plain.spc", 0, 0, 1, ["--dither=none"])]
    for made, palette, dither, entries, _ in made_from_image:
        script.append(f"""(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE {quoted(photo)} "")))
                (layer (car (gimp-image-get-active-drawable image))))
           (file-spectrum512-save RUN-NONINTERACTIVE image layer {quoted(os.path.join(out, made))} "" {palette} {dither} 1 {entries}))""")
    # Images of another size, each side wrong alone.
    other_sizes = [("short.spu", 320, 100), ("narrow.spu", 100, 200)]
    for made, width, height in other_sizes:
        script.append(f"""(let* ((image (car (gimp-image-new {width} {height} RGB)))
                (layer (car (gimp-layer-new image {width} {height} RGB-IMAGE "small" 100 LAYER-MODE-NORMAL))))
           (gimp-image-insert-layer image layer 0 0)
           (catch (gimp-message "{made} refused")
             (file-spectrum512-save RUN-NONINTERACTIVE image layer {quoted(os.path.join(out, made))} "" 0 1 0 0)
             (gimp-message "{made} made")))""")
    # An effort or a palette that is none of the choices is refused, not
    # taken as another.
    for made, palette, effort in [("effort.spu", 0, 12), ("palette.spu", 2, 0)]:
        script.append(f"""(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE {quoted(os.path.join(folder, "picture.spc"))} "")))
                (layer (car (gimp-image-get-active-drawable image))))
           (catch (gimp-message "{made} refused")
             (file-spectrum512-save RUN-NONINTERACTIVE image layer {quoted(os.path.join(out, made))} "" {palette} 1 {effort} 0)
             (gimp-message "{made} made")))""")
    script.append("(gimp-quit 0)")
    batch = []
    for command in script:
        batch += ["-b", command]
    env = dict(os.environ, GIMP2_DIRECTORY=profile, HOME=work, LANG="C.UTF-8")
    done = subprocess.run(["gimp", "-i", "-n", "-d", "-f", "--console-messages", *batch], env=env,
                          capture_output=True, text=True, timeout=300, stdin=subprocess.DEVNULL)
    said = done.stdout + done.stderr
    program = os.path.join(prefix, "bin", "spuconv")

    def program_pixels(path):
        png = subprocess.run([program, "--palette=auto", "--to=png", path], capture_output=True,
                             check=True).stdout
        return Image.open(io.BytesIO(png)).convert("RGB").tobytes()

    for name in opened:
        shown = os.path.join(out, name + ".png")
        if not os.path.exists(shown):
            fail(f"GIMP did not open {name}: {said[-2000:]}")
            continue
        if Image.open(shown).convert("RGB").tobytes() != program_pixels(os.path.join(folder, name)):
            fail(f"GIMP's pixels of {name} differ")
        # (The file's name is the image's, which GIMP's title and its
        # "Overwrite" take.)
        if f"layer {name} {name} 72.0 60.0 file {os.path.join(folder, name)}" not in said:
            fail(f"{name}: layer name, resolution or file name: {said[-2000:]}")
    for name, made, *_ in exports:
        path = os.path.join(out, made)
        if not os.path.exists(path):
            fail(f"GIMP did not export {made}: {said[-2000:]}")
        elif program_pixels(path) != program_pixels(os.path.join(folder, name)):
            fail(f"{made}, exported from {name}, reads otherwise")
        if made != "by-name.spc" and f"{made} kept its image" not in said:
            fail(f"exporting {made} took the caller's image away: {said[-2000:]}")
    if os.stat(os.path.join(out, "private.spu")).st_mode & 0o777 != 0o600:
        fail("the private picture replaced lost its mode")
    if not os.path.islink(os.path.join(out, "linked.sps")):
        fail("the link to a picture was replaced, not the picture")
    elif program_pixels(os.path.join(out, "target.sps")) != program_pixels(
            os.path.join(folder, "picture.sps")):
        fail("the picture linked to was not written")
    for made, _, _, _, words in made_from_image:
        path = os.path.join(out, made)
        expected = subprocess.run([program, "--effort=1", *words, "-o", "-", "--to=" + made[-3:],
                                   photo], capture_output=True, check=True).stdout
        if not os.path.exists(path):
            fail(f"GIMP did not export {made}: {said[-2000:]}")
        elif open(path, "rb").read() != expected:
            fail(f"{made}, made from an image, is not what the program makes of it")
    for made, width, height in other_sizes:
        if f"{made} refused" not in said or os.path.exists(os.path.join(out, made)):
            fail(f"an image of {width} x {height} exported: {said[-2000:]}")
    for made in ("effort.spu", "palette.spu"):
        if f"{made} refused" not in said or os.path.exists(os.path.join(out, made)):
            fail(f"{made}, of a choice out of range, exported: {said[-2000:]}")
    print(f"GIMP: {len(opened)} pictures opened exactly, {len(exports)} exported and read back")


def check_kde(build, source, work):
    """KDE's thumbnails as Dolphin asks them (kio-extras' image thumbnailer,
    which reads through Qt's image plug-ins): a picture of each kind, its
    type from its name alone, gets a thumbnail of the library's pixels."""
    need("dbus-run-session")
    from PIL import Image
    prefix, _ = install(build, work)
    env = system_types(source, work)
    plugins = os.path.dirname(subprocess.run(
        ["find", prefix, "-path", "*/qt5/plugins/imageformats/libspectrum512.so"],
        capture_output=True, text=True, check=True).stdout.strip())
    folder = pictures(source, work)
    out = os.path.join(work, "thumbnails")
    os.makedirs(out)
    names = ["picture.spu", "picture.spc", "picture.sps", "ste.SPC"]
    done = subprocess.run(
        ["dbus-run-session", "--", os.path.join(build, "tests", "kde", "kde-thumbnail-test"), out,
         *[os.path.join(folder, name) for name in names]],
        env=dict(env, QT_PLUGIN_PATH=os.path.dirname(plugins), QT_QPA_PLATFORM="offscreen",
                 HOME=work, XDG_RUNTIME_DIR=work),
        capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
    print(done.stdout, end="")
    for name in names:
        made = os.path.join(out, name + ".png")
        if not os.path.exists(made):
            fail(f"no KDE thumbnail of {name}: {done.stderr[-1000:]}")
            continue
        with open(os.path.join(folder, name), "rb") as f:
            expected = library_pixels(prefix, f.read())
        if Image.open(made).convert("RGB").tobytes() != expected:
            fail(f"KDE's thumbnail of {name} is not the picture")
    print("KDE: a thumbnail of every kind, every pixel the library's")


def check_gthumb(build, source, work):
    """gThumb's folder view, which types files by their names as it lists
    them: every kind listed and thumbnailed (through the loader) into the
    thumbnail cache, each thumbnail its picture."""
    need("xvfb-run", "gthumb", "dbus-run-session", "update-mime-database", "pkg-config")
    from PIL import Image
    prefix, env = install(build, work)
    env = loader_environment(prefix, work, env)
    folder = os.path.join(work, "listed")
    os.makedirs(folder)
    fixtures = {"picture.spu": "family.spu", "picture.spc": "family.spc",
                "picture.sps": "family.sps", "ste.SPC": "ste.spc"}
    # Pictures a minute old, as a collection's are: gThumb shows a file
    # changed in the last seconds but keeps no thumbnail of it (it may be
    # being written still), so that a run that starts quickly found none.
    a_minute_ago = time.time() - 60
    for name, fixture in fixtures.items():
        shutil.copy(os.path.join(source, "examples", fixture), os.path.join(folder, name))
        os.utime(os.path.join(folder, name), (a_minute_ago, a_minute_ago))
    cache = os.path.join(env["XDG_CACHE_HOME"], "thumbnails", "normal")
    wanted = {name: os.path.join(cache, hashlib.md5(
        ("file://" + urllib.parse.quote(os.path.join(folder, name))).encode()).hexdigest() + ".png")
        for name in fixtures}
    waits = " && ".join(f"[ -f '{path}' ]" for path in wanted.values())
    script = f"""gthumb '{folder}' > /dev/null 2>&1 &
        for i in $(seq 240); do
            sleep 0.5
            {waits} && break
        done
        kill $!
        wait"""
    subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1024x768x24", "dbus-run-session", "--",
                    "sh", "-c", script], env=env, capture_output=True, timeout=180)
    for name, path in wanted.items():
        if not os.path.exists(path):
            fail(f"gThumb listed no thumbnail of {name}")
            continue
        with Image.open(path) as thumbnail:
            thumbnail_difference(build, source, fixtures[name], thumbnail.convert("RGB"), name)
    print("gThumb: every kind listed and thumbnailed")


def main():
    if sys.argv[1] == "inside":
        return inside(sys.argv[2])
    if sys.argv[1] == "on-screen":
        sys.exit(on_screen(sys.argv[2], sys.argv[3]))
    what, build, source = sys.argv[1], os.path.realpath(sys.argv[2]), os.path.realpath(sys.argv[3])
    with tempfile.TemporaryDirectory() as work:
        {"types": check_types, "thumbnails": check_thumbnails, "gnome": check_gnome,
         "pixbuf": check_pixbuf,
         "qt": check_qt, "viewer": check_viewer, "gimp": check_gimp,
         "ristretto": check_ristretto, "kde": check_kde,
         "gthumb": check_gthumb}[what](build, source, work)


if __name__ == "__main__":
    main()
