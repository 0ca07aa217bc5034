"""What installing spuconv teaches the desktop, checked with the real parts.

    desktop_test.py types|thumbnails BUILD_DIR SOURCE_DIR

types: installs into a temporary prefix, builds its MIME database with
update-mime-database, and asks GIO (as file managers do) the type of a
fixture of each kind, with and without its extension, and of a PKCS#7
certificate bundle named .spc, which must keep the system's type.

thumbnails: in a D-Bus session of its own, asks the thumbnailing service
(tumbler) for thumbnails of a fixture of each kind; each must appear in the
test's own thumbnail cache and show the picture.

Exits 77 (skipped) when a part it needs is not installed.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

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


def install(build, work):
    prefix = os.path.join(work, "prefix")
    subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True,
                   stdout=subprocess.DEVNULL)
    for path in ("share/mime/packages/spuconv.xml", "share/thumbnailers/spuconv.thumbnailer"):
        if not os.path.isfile(os.path.join(prefix, path)):
            fail(f"not installed: {path}")
    share = os.path.join(prefix, "share")
    subprocess.run(["update-mime-database", os.path.join(share, "mime")], check=True,
                   env=dict(os.environ, XDG_DATA_DIRS=share + ":/usr/share"))
    home = os.path.join(work, "home")
    os.makedirs(home)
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


def certificate(path):
    """A PKCS#7 bundle in DER: a real one where openssl has certificates to
    put in it, else the same structure's opening bytes."""
    bundle = "/etc/ssl/certs/ca-certificates.crt"
    if shutil.which("openssl") and os.path.exists(bundle):
        subprocess.run(["openssl", "crl2pkcs7", "-nocrl", "-certfile", bundle, "-outform",
                        "DER", "-out", path], check=True)
    else:
        with open(path, "wb") as f:
            f.write(SIGNATURE_FREE_CERTIFICATE)


def content_type(path, env):
    done = subprocess.run(["gio", "info", "-a", "standard::content-type", path], env=env,
                          capture_output=True, text=True, check=True)
    for line in done.stdout.splitlines():
        if "standard::content-type:" in line:
            return line.split(":", 3)[-1].strip()
    return None


def check_types(build, source, work):
    need("gio", "update-mime-database")
    _, env = install(build, work)
    folder = pictures(source, work)
    for _, name, expected in TYPES:
        got = content_type(os.path.join(folder, name), env)
        if got != expected:
            fail(f"{name}: {got}, expected {expected}")
        print(f"{name}: {got}")
    cert = os.path.join(folder, "bundle.spc")
    certificate(cert)
    system = content_type(cert, dict(os.environ, XDG_DATA_DIRS="/usr/share"))
    got = content_type(cert, env)
    if got != system or got != "application/x-pkcs7-certificates":
        fail(f"PKCS#7 bundle named .spc: {got} with spuconv installed, {system} without")
    print(f"bundle.spc: {got}, as without spuconv")


def expected_image(build, source, fixture, size):
    """The fixture's uncompressed original, converted and scaled as a
    thumbnailer scales it."""
    from PIL import Image
    original = {"family.spc": "family.spu", "family.sps": "family.spu",
                "family-planes.sps": "family.spu", "ste.spc": "ste.spu"}.get(fixture, fixture)
    with tempfile.NamedTemporaryFile(suffix=".ppm") as ppm:
        subprocess.run([os.path.join(build, "spuconv"), os.path.join(source, "examples", original)],
                       stdout=ppm, check=True)
        with Image.open(ppm.name) as image:
            return image.convert("RGB").resize(size, Image.BILINEAR)


def check_thumbnails(build, source, work):
    need("dbus-run-session", "gdbus", "gio", "update-mime-database", TUMBLERD)
    try:
        from PIL import Image, ImageChops, ImageStat
    except ImportError:
        print("skipped: no Pillow")
        sys.exit(77)
    _, env = install(build, work)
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
        expected = expected_image(build, source, fixture, shown.size)
        difference = ImageStat.Stat(ImageChops.difference(shown, expected)).mean
        if max(difference) > 8:
            fail(f"{name}: the thumbnail differs from the picture by {difference} on average")
        print(f"{name}: thumbnail {shown.size[0]} x {shown.size[1]}, "
              f"off the picture by {max(difference):.1f} of 255 on average")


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


def main():
    if sys.argv[1] == "inside":
        return inside(sys.argv[2])
    what, build, source = sys.argv[1], os.path.realpath(sys.argv[2]), os.path.realpath(sys.argv[3])
    with tempfile.TemporaryDirectory() as work:
        {"types": check_types, "thumbnails": check_thumbnails}[what](build, source, work)


if __name__ == "__main__":
    main()
