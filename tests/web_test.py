"""The viewer page in a real browser: headless Chromium driven through
WebDriver, the page served from loopback HTTP or opened from file://.

    web_test.py http|file SITE LIBRARY EXAMPLES SPUCONV

Every example, two damaged pictures, one followed by 3 GiB and one of a
250-character name are chosen through input#files; each
canvas must hold exactly the pixels that the native library (LIBRARY,
through ctypes) decodes, in each palette reading of select#palette, with
the kind and reading it tells; each damaged picture shows the library's
words, and the others still show.  The site must take at most 300 KB.
A picture made in the page of a PNG must be the program's (SPUCONV), byte
for byte; the empty page shows no black box, and nothing scrolls sideways
at a phone's width.
A screenshot of the page is left beside SITE as web.png.  No request may leave the page's own
files; the PNG saved must be the same image; the arrow keys move between
pictures; a file dropped on the page joins the gallery, and a dropped
folder's pictures come in name order.  Exits 77 (skipped) when Chromium,
its driver or Selenium is missing.
"""
import base64
import ctypes
import functools
import http.server
import json
import os
import shutil
import sys
import tempfile
import threading
import time

CHROMIUM, DRIVER = "/usr/bin/chromium", "/usr/bin/chromedriver"
EXAMPLES = ["demo.spu", "family.spu", "family.spc", "family.sps", "family-planes.sps", "ste.spu",
            "ste.spc"]
KINDS = {1: "spu", 2: "spc", 3: "sps"}
LONG_NAME = "n" * 246 + ".spc"
# The most bytes a picture is read from; what follows never matters.
PICTURE_BYTES_MAX = 12 + 2 * 65536
PALETTES = {"st": 0, "ste": 1, "auto": 2}


def fail(message):
    sys.exit(f"FAIL: {message}")


class Options(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_int), ("palette", ctypes.c_int), ("eight_bit", ctypes.c_int),
                ("name", ctypes.c_char_p), ("code", ctypes.c_int)]


class Info(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_int), ("palette", ctypes.c_int), ("maxval", ctypes.c_uint),
                ("used", ctypes.c_size_t), ("wanted", ctypes.c_size_t)]


class Library:
    """What the native library decodes, 8 bits a sample, as RGBA."""

    def __init__(self, path):
        self.library = ctypes.CDLL(path)
        self.library.s512_error_text.restype = ctypes.c_char_p

    def decode(self, data, name, palette):
        pixels = ctypes.create_string_buffer(320 * 200 * 3)
        info = Info()
        options = Options(0, PALETTES[palette], 1, name.encode(), 0)
        code = self.library.s512_decode(data, ctypes.c_size_t(len(data)), ctypes.byref(options),
                                        ctypes.byref(info), pixels)
        if code != 0:
            return {"text": self.library.s512_error_text(code).decode()}
        rgb = pixels.raw
        rgba = bytearray(320 * 200 * 4)
        for c in range(3):
            rgba[c::4] = rgb[c::3]
        rgba[3::4] = b"\xff" * (320 * 200)
        return {"rgba": bytes(rgba), "kind": KINDS[info.kind], "palette": ["st", "ste"][info.palette]}


def pictures(examples, folder):
    """The examples, a picture cut short, and one whose bitmap's length is
    cut to its first 1,000 bytes (its records run past it)."""
    paths = []
    for name in EXAMPLES:
        paths.append(os.path.join(folder, name))
        shutil.copy(os.path.join(examples, name), paths[-1])
    with open(os.path.join(examples, "family.spc"), "rb") as f:
        whole = f.read()
    length = int.from_bytes(whole[4:8], "big")
    damaged = {"cut.spc": whole[:1000],
               "damaged.spc": whole[:4] + (1000).to_bytes(4, "big") + whole[8:12] +
               whole[12:1012] + whole[12 + length:]}
    for name, data in damaged.items():
        paths.append(os.path.join(folder, name))
        with open(paths[-1], "wb") as f:
            f.write(data)
    # A picture followed by 3 GiB (sparse) of nothing, and one whose name
    # is 250 characters long.
    paths.append(os.path.join(folder, "huge.spc"))
    with open(paths[-1], "wb") as f:
        f.write(whole)
        f.truncate(3 << 30)
    paths.append(os.path.join(folder, LONG_NAME))
    shutil.copy(os.path.join(examples, "ste.spc"), paths[-1])
    return paths


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve(site):
    handler = functools.partial(QuietHandler, directory=site)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_address[1]}/"


def browser(downloads):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage",
                     "--window-size=1200,900", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-default-apps", "--disable-sync"):
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
    options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                              "download.prompt_for_download": False})
    driver = webdriver.Chrome(service=Service(DRIVER), options=options)
    driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow",
                                                        "downloadPath": downloads})
    return driver


def wait(driver, condition, what, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = driver.execute_script(condition)
        if value:
            return value
        time.sleep(0.05)
    fail(f"waited {seconds} s for {what}")


READ_CANVASES = """
const out = {};
for (const canvas of document.querySelectorAll('canvas[data-file]')) {
  const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  let text = '';
  for (let i = 0; i < data.length; i += 0x8000)
    text += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
  out[canvas.dataset.file] = {size: [canvas.width, canvas.height], kind: canvas.dataset.kind,
                              palette: canvas.dataset.palette, rgba: btoa(text)};
}
for (const error of document.querySelectorAll('.error[data-file]'))
  out[error.dataset.file] = {text: error.textContent};
return out;
"""


def wait_for_download(path, downloads, seconds=20):
    """Waits for the browser to save path (and to finish writing it)."""
    deadline = time.monotonic() + seconds
    while not os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(0.1)
    if not os.path.exists(path):
        fail(f"nothing saved as {path}: {os.listdir(downloads)}")
    time.sleep(0.3)


def check_readings(driver, library, paths):
    from selenium.webdriver.support.ui import Select
    for palette in ("auto", "st", "ste"):
        if palette != "auto":
            Select(driver.find_element("css selector", "select#palette")).select_by_value(palette)
        expected = {}
        for path in paths:
            with open(path, "rb") as f:
                expected[os.path.basename(path)] = library.decode(
                    f.read(PICTURE_BYTES_MAX), os.path.basename(path), palette)
        wanted = sum(1 for e in expected.values() if "rgba" in e and
                     (palette == "auto" or e["palette"] == palette))
        wait(driver, f"return [...document.querySelectorAll('canvas[data-file]')].filter(c => "
                     f"'{palette}' == 'auto' || c.dataset.palette == '{palette}').length == {wanted}",
             f"the pictures redrawn in the {palette} reading")
        shown = driver.execute_script(READ_CANVASES)
        if set(shown) != set(expected):
            fail(f"{palette}: the page shows {sorted(shown)}, not {sorted(expected)}")
        for name, want in expected.items():
            got = shown[name]
            if "text" in want:
                if got.get("text") != want["text"]:
                    fail(f"{name}: the page says {got}, the library '{want['text']}'")
                continue
            if got.get("size") != [320, 200]:
                fail(f"{name}: a canvas of {got.get('size')}")
            if (got["kind"], got["palette"]) != (want["kind"], want["palette"]):
                fail(f"{name}: read as {got['kind']} {got['palette']}, the library "
                     f"{want['kind']} {want['palette']}")
            if base64.b64decode(got["rgba"]) != want["rgba"]:
                fail(f"{name}, {palette}: the canvas's pixels differ from the library's")
        print(f"{palette}: {wanted} canvases exact, {len(expected) - wanted} errors as the library's")
    Select(driver.find_element("css selector", "select#palette")).select_by_value("auto")


def check_saved_png(driver, library, paths, downloads):
    from PIL import Image
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    # The first picture is shown; the arrow key moves on to the second.
    driver.find_element(By.CSS_SELECTOR, "#gallery button").click()
    driver.switch_to.active_element.send_keys(Keys.ARROW_RIGHT)
    current = driver.execute_script(
        "return document.querySelector('#gallery button[aria-current=true] [data-file]').dataset.file")
    if current != os.path.basename(paths[1]):
        fail(f"the arrow key moved to {current}, not {os.path.basename(paths[1])}")
    driver.find_element(By.ID, "save").click()
    saved = os.path.join(downloads, os.path.splitext(current)[0] + ".png")
    wait_for_download(saved, downloads)
    with open(paths[1], "rb") as f:
        want = library.decode(f.read(), current, "auto")["rgba"]
    with Image.open(saved) as image:
        if image.size != (320, 200) or image.convert("RGBA").tobytes() != want:
            fail(f"{saved} is not the picture")
    print(f"saved {os.path.basename(saved)}: the same image")
    # A picture of a long name is saved under a name cut to fit.
    driver.execute_script(
        "document.querySelector(`#gallery [data-file='${arguments[0]}']`).closest('button').click()",
        LONG_NAME)
    driver.find_element(By.ID, "save").click()
    cut = os.path.join(downloads, LONG_NAME[:196] + ".png")
    wait_for_download(cut, downloads)
    with open(paths[-1], "rb") as f:
        want = library.decode(f.read(), LONG_NAME, "auto")["rgba"]
    with Image.open(cut) as image:
        if image.convert("RGBA").tobytes() != want:
            fail(f"{cut} is not the picture")
    print(f"saved a long-named picture as {len(os.path.basename(cut))} characters")


# The RGBA samples of the canvas of that id, as base64.
CANVAS_RGBA = """
const d = document.getElementById(arguments[0]).getContext('2d').getImageData(0, 0, 320, 200).data;
let t = '';
for (let i = 0; i < d.length; i += 0x8000) t += String.fromCharCode.apply(null, d.subarray(i, i + 0x8000));
return btoa(t);
"""


def check_save_all(driver, library, paths, downloads):
    """Every picture shown, saved as PNGs in one ZIP that Python's zipfile
    reads; the chosen picture's details and both its readings."""
    import datetime
    import io
    import zipfile
    from PIL import Image
    from selenium.webdriver.common.by import By
    driver.find_element(By.ID, "save-all").click()
    archive = os.path.join(downloads, "spectrum512-pictures.zip")
    wait_for_download(archive, downloads)
    with zipfile.ZipFile(archive) as zipped:
        if zipped.testzip() is not None:
            fail("a file of the ZIP is damaged")
        names = zipped.namelist()
        # Each dated now, in the archive's local time to two seconds.
        now = datetime.datetime.now()
        for info in zipped.infolist():
            if abs((datetime.datetime(*info.date_time) - now).total_seconds()) > 600:
                fail(f"{info.filename} is dated {info.date_time}, not {now}")
        for path in paths:
            with open(path, "rb") as f:
                want = library.decode(f.read(PICTURE_BYTES_MAX), os.path.basename(path), "auto")
            if "rgba" not in want:
                continue
            name = os.path.splitext(os.path.basename(path))[0][:196] + ".png"
            matching = [n for n in names if n == name or n.startswith(name[:-4] + "-")]
            if not any(Image.open(io.BytesIO(zipped.read(n))).convert("RGBA").tobytes() ==
                       want["rgba"] for n in matching):
                fail(f"{name} is not in the ZIP as the picture: {names}")
    print(f"saved all: {len(names)} PNGs in one ZIP, each the picture")
    current = driver.execute_script(
        "return document.querySelector('#gallery button[aria-current=true] [data-file]').dataset.file")
    path = [p for p in paths if os.path.basename(p) == current][0]
    with open(path, "rb") as f:
        data = f.read(PICTURE_BYTES_MAX)
    # The colours each line shows, counted here from the library's pixels.
    rgba = library.decode(data, current, "auto")["rgba"]
    counts = [len({rgba[(y * 320 + x) * 4:(y * 320 + x) * 4 + 3] for x in range(320)})
              for y in range(1, 200)]
    colours = f"colours a line{min(counts)} to {max(counts)}, {sum(counts) / 199:.1f} on average"
    shown = driver.execute_script(
        "return document.getElementById('details').textContent")
    if colours not in shown or "palette read as" not in shown:
        fail(f"the details: {shown}, not {colours}")
    for palette in ("st", "ste"):
        got = driver.execute_script(CANVAS_RGBA, f"as-{palette}")
        if base64.b64decode(got) != library.decode(data, current, palette)["rgba"]:
            fail(f"{current} read as {palette} beside the other reading differs")
    print(f"{current}: details shown, ST and STE readings side by side, exact")


# The place in the gallery of the picture chosen (-1: none).
CHOSEN = ("return [...document.querySelectorAll('#gallery li > button')]"
          ".findIndex((b) => b.getAttribute('aria-current') === 'true')")


DROP = """
const [bytes, name] = [Uint8Array.from(atob(arguments[0]), c => c.charCodeAt(0)), arguments[1]];
const transfer = new DataTransfer();
transfer.items.add(new File([bytes], name, {type: arguments[2] || ''}));
document.body.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true,
                                                   cancelable: true}));
"""


def check_drop(driver, library, examples):
    """A file dropped on the page joins the gallery, the picture chosen
    staying chosen; one that is neither a picture nor an image too, told as
    the library tells it."""
    with open(os.path.join(examples, "ste.spc"), "rb") as f:
        data = f.read()
    before = driver.execute_script(CHOSEN)
    driver.execute_script(DROP, base64.b64encode(data).decode(), "dropped.spc")
    wait(driver, "return document.querySelector('canvas[data-file=\"dropped.spc\"]') !== null",
         "the dropped picture")
    if base64.b64decode(driver.execute_script(READ_CANVASES)["dropped.spc"]["rgba"]) != \
            library.decode(data, "dropped.spc", "auto")["rgba"]:
        fail("the dropped picture's pixels differ from the library's")
    if driver.execute_script(CHOSEN) != before:
        fail(f"a dropped picture took the choice from picture {before}")
    notes = b"some notes, no picture\n"
    driver.execute_script(DROP, base64.b64encode(notes).decode(), "notes.txt", "text/plain")
    said = wait(driver, "const e = document.querySelector('.error[data-file=\"notes.txt\"]');"
                        "return e && e.textContent", "the dropped file's card")
    if said != library.decode(notes, "notes.txt", "auto")["text"]:
        fail(f"the dropped file that is no picture: '{said}'")
    print("a dropped picture joins the gallery, exact; a file that is none is told so")


def check_enlarged(driver):
    """The picture chosen is shown at the zoom chosen, never wider than the
    view, a fifth taller where the Atari's aspect is asked."""
    def shown_size():
        return driver.execute_script(
            "const l = document.getElementById('large');"
            "return [parseFloat(l.style.width), parseFloat(l.style.height),"
            " document.getElementById('view').clientWidth, l.hidden]")

    def choose(zoom, aspect):
        driver.execute_script(
            "const [zoom, aspect] = arguments;"
            "const z = document.getElementById('zoom'), a = document.getElementById('aspect');"
            "z.value = zoom; z.dispatchEvent(new Event('change'));"
            "a.checked = aspect; a.dispatchEvent(new Event('change'));", zoom, aspect)

    # Laid out anew when chosen: the zoom changed where nothing tells it.
    choose("1", False)
    driver.execute_script("document.getElementById('zoom').value = '2';"
                          "document.querySelector('#gallery canvas[data-file]').closest('button').click()")
    for zoom, aspect in (("2", False), ("2", True), ("1", True), ("3", False)):
        if (zoom, aspect) != ("2", False):
            choose(zoom, aspect)
        width, height, view, hidden = shown_size()
        scale = min(float(zoom), view / 320)
        expected = (320 * scale, 200 * scale * (1.2 if aspect else 1))
        if hidden or abs(width - expected[0]) > 0.01 or abs(height - expected[1]) > 0.01:
            fail(f"zoom {zoom}, aspect {aspect}: shown {width} x {height} (hidden {hidden}), "
                 f"not {expected[0]} x {expected[1]}")
    choose("2", False)
    print("the chosen picture shown at each zoom and aspect")


def check_arrow_keys(driver):
    """The arrow keys move between pictures, never past the first or the
    last; from a choice they are the choice's own."""
    from selenium.webdriver.common.keys import Keys
    first = driver.find_element("css selector", "#gallery li > button")
    first.click()
    moves = [(Keys.ARROW_RIGHT, 1), (Keys.ARROW_DOWN, 2), (Keys.ARROW_UP, 1), (Keys.ARROW_LEFT, 0),
             (Keys.ARROW_LEFT, 0)]
    for count, (key, expected) in enumerate(moves, 1):
        driver.switch_to.active_element.send_keys(key)
        if driver.execute_script(CHOSEN) != expected:
            fail(f"after {count} keys: picture {driver.execute_script(CHOSEN)} chosen, "
                 f"not {expected}")
    buttons = driver.find_elements("css selector", "#gallery li > button")
    buttons[-1].click()
    driver.switch_to.active_element.send_keys(Keys.ARROW_RIGHT)
    if driver.execute_script(CHOSEN) != len(buttons) - 1:
        fail(f"the right arrow from the last picture chose {driver.execute_script(CHOSEN)}")
    buttons[0].click()
    driver.find_element("css selector", "input#aspect").send_keys(Keys.ARROW_RIGHT)
    if driver.execute_script(CHOSEN) != 0:
        fail("an arrow key in a choice moved to another picture")
    print("the arrow keys move between pictures, and not from a choice")


FOLDER = """
// A folder of the browser's own file system (one that a web page may make:
// a dropped folder's entries are of the same kind), its entries made in
// reverse order, walked as a dropped folder is.
const done = arguments[arguments.length - 1];
const names = arguments[0];
webkitRequestFileSystem(TEMPORARY, 1 << 20, (fs) => {
  fs.root.getDirectory('dropped', {create: true}, (folder) => {
    const make = (k) => {
      if (k < 0) {
        entryFiles(folder, true).then((files) => done(files.map((f) => f.name)));
        return;
      }
      folder.getFile(names[k], {create: true}, () => make(k - 1), (e) => done(String(e)));
    };
    make(names.length - 1);
  }, (e) => done(String(e)));
}, (e) => done(String(e)));
"""


def check_dropped_folder(driver):
    """A dropped folder's pictures come in name order, however many: the
    browser gives its entries a hundred at a time."""
    names = [f"p{k:03}.spu" for k in range(250)] + ["notes.txt"]
    found = driver.execute_async_script(FOLDER, names)
    if found != names[:-1]:
        fail(f"a folder of 250 pictures walked as {found[:3]} ... {found[98:102]} ...")
    print("a dropped folder's 250 pictures, in name order")


MAKE = """
const [options, done] = [arguments[0], arguments[arguments.length - 1]];
window.spectrum512.make(document.getElementById('image').files[0], options).then((bytes) => {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000)
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  done(btoa(text));
}, (error) => done('error: ' + error.message));
"""


def check_make(driver, spuconv, work):
    """A picture made in the page of a PNG is the program's, byte for byte,
    for each kind and a spread of options; the preview shows it."""
    import subprocess
    from PIL import Image
    path = os.path.join(work, "gradient.png")
    image = Image.new("RGB", (400, 300))
    image.putdata([((x * 255) // 399, (y * 255) // 299, ((x + y) * 7) % 256)
                   for y in range(300) for x in range(400)])
    image.save(path)
    driver.find_element("css selector", "input#image").send_keys(path)
    wait(driver, "return document.getElementById('made').dataset.psnr !== undefined",
         "the picture made", seconds=60)
    for options in [{"kind": "spu", "palette": "st", "dither": "diffusion", "effort": 1,
                     "fit": "contain"},
                    {"kind": "spc", "palette": "ste", "dither": "none", "effort": 7,
                     "fit": "cover"},
                    {"kind": "sps", "palette": "st", "dither": "diffusion", "effort": 2,
                     "fit": "stretch"}]:
        made = driver.execute_async_script(MAKE, options)
        if made.startswith("error"):
            fail(f"the page made no picture of {options}: {made}")
        arguments = [spuconv, f"--to={options['kind']}", f"--palette={options['palette']}",
                     f"--dither={options['dither']}", f"--effort={options['effort']}",
                     f"--fit={options['fit']}", path]
        expected = subprocess.run(arguments, capture_output=True, check=True).stdout
        if base64.b64decode(made) != expected:
            fail(f"the page's picture of {options} is not the program's")
    width = driver.execute_script("return [document.documentElement.scrollWidth, "
                                  "document.documentElement.clientWidth]")
    if width[0] > width[1]:
        fail(f"with every picture and a picture made the page scrolls sideways: {width}")
    psnr = check_preview(driver, spuconv, path)
    # An image dropped on the page is made into a picture as one chosen is.
    dropped = os.path.join(work, "dropped.png")
    image = Image.new("RGB", (300, 400))
    image.putdata([(((x + y) * 3) % 256, (y * 255) // 399, (x * 255) // 299)
                   for y in range(400) for x in range(300)])
    image.save(dropped)
    before = driver.execute_script("return document.getElementById('made').dataset.psnr")
    with open(dropped, "rb") as f:
        driver.execute_script(DROP, base64.b64encode(f.read()).decode(), "dropped.png", "image/png")
    wait(driver, f"return document.getElementById('made').dataset.psnr !== {json.dumps(before)}",
         "the dropped image's picture", seconds=60)
    check_preview(driver, spuconv, dropped)
    print(f"made in the page: the program's bytes for each kind; the preview {psnr:.2f} dB; "
          "an image dropped made too")


def check_preview(driver, spuconv, path):
    """The preview of the page's own choices: the picture made as the
    program makes and reads it, beside the image fitted, the caption's PSNR
    theirs over lines 1 to 199; the smooshed kind not offered for the STE's
    colours.  Gives that PSNR."""
    import io
    import math
    import subprocess
    from PIL import Image
    choices = driver.execute_script(
        "return ['make-palette', 'dither', 'effort', 'fit'].map((id) => document.getElementById(id).value)")
    palette, dither, effort, fit = choices
    picture = subprocess.run([spuconv, "--to=spu", f"--palette={palette}", f"--dither={dither}",
                              f"--effort={effort}", f"--fit={fit}", path],
                             capture_output=True, check=True).stdout
    png = subprocess.run([spuconv, "--palette=auto", "--to=png"], input=picture,
                         capture_output=True, check=True).stdout
    expected = Image.open(io.BytesIO(png)).convert("RGB").tobytes()
    def canvas_rgb(name):
        rgba = base64.b64decode(driver.execute_script(CANVAS_RGBA, name))
        return Image.frombytes("RGBA", (320, 200), rgba).convert("RGB").tobytes()

    made, fitted = canvas_rgb("made"), canvas_rgb("fitted")
    if made != expected:
        fail(f"the preview with {choices} is not the program's picture")
    squares = sum((a - b) ** 2 for a, b in zip(fitted[320 * 3:], made[320 * 3:]))
    worked = 10 * math.log10(255 * 255 / (squares / (199 * 320 * 3))) if squares else math.inf
    psnr = float(driver.execute_script("return document.getElementById('made').dataset.psnr"))
    caption = driver.find_element("id", "made-caption").text
    if abs(psnr - worked) > 1e-9 or f"{worked:.2f} dB against the fitted image" not in caption:
        fail(f"the preview's PSNR {psnr} ({caption!r}), its canvases' {worked}")

    def offered():
        return driver.execute_script(
            "return [...document.querySelectorAll('.save-made')].filter((b) => !b.disabled)"
            ".map((b) => b.dataset.kind)")

    if offered() != ["spu", "spc", "sps"]:
        fail(f"with the ST's colours the page offers {offered()}")
    driver.execute_script("const s = document.getElementById('make-palette'); s.value = 'ste';"
                          "s.dispatchEvent(new Event('change'));")
    wait(driver, "return document.getElementById('made-caption').textContent"
         ".startsWith('the picture: STE')", "the STE's picture made", seconds=60)
    if offered() != ["spu", "spc"]:
        fail(f"with the STE's colours the page offers {offered()}")
    driver.execute_script(f"const s = document.getElementById('make-palette'); s.value = '{palette}';"
                          "s.dispatchEvent(new Event('change'));")
    wait(driver, "return document.getElementById('made-caption').textContent"
         f".startsWith('the picture: {palette.upper()} colours')", "the picture made again",
         seconds=60)
    return psnr


def check_small_screen(driver, url):
    """The empty page shows no black box, and at a phone's width nothing
    scrolls sideways."""
    driver.set_window_size(400, 800)
    driver.get(url + "index.html")
    wait(driver, "return window.spectrum512 && window.spectrum512.decode !== undefined",
         "the decoder")
    if driver.execute_script("return getComputedStyle(document.getElementById('large')).display") \
            != "none":
        fail("the empty page shows the enlarged picture's box")
    width = driver.execute_script("return [document.documentElement.scrollWidth, "
                                  "document.documentElement.clientWidth]")
    if width[0] > width[1]:
        fail(f"at 400 pixels wide the page scrolls sideways: {width[0]} > {width[1]}")
    driver.set_window_size(1200, 900)
    print("the empty page: no black box, no sideways scrolling at 400 x 800")


def check_again_and_clear(driver, paths):
    """The same files chosen again are shown once; Clear empties the page."""
    from selenium.webdriver.common.by import By
    count = driver.execute_script("return document.querySelectorAll('#gallery li').length")
    driver.find_element(By.CSS_SELECTOR, "input#files").send_keys("\n".join(paths[:3]))
    time.sleep(1)
    again = driver.execute_script("return document.querySelectorAll('#gallery li').length")
    if again != count:
        fail(f"choosing three pictures again made {again} items of {count}")
    driver.find_element(By.ID, "clear").click()
    left = driver.execute_script(
        "return [document.querySelectorAll('#gallery li').length, "
        "getComputedStyle(document.getElementById('large')).display, "
        "document.getElementById('hint').hidden]")
    if left != [0, "none", False]:
        fail(f"after Clear: {left}")
    print("files chosen again shown once; Clear empties the gallery and the view")


def check_requests(driver, allowed):
    import json
    for entry in driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message["method"] != "Network.requestWillBeSent":
            continue
        url = message["params"]["request"]["url"]
        if not (url.startswith(allowed) or url.startswith(("data:", "blob:"))):
            fail(f"a request left the page's files: {url}")
    problems = [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]
    if problems:
        fail(f"the page's console reports: {problems}")
    print(f"every request within {allowed}")


def main():
    mode, site, library_path, examples, spuconv = sys.argv[1:6]
    site = os.path.realpath(site)
    for program in (CHROMIUM, DRIVER):
        if not os.path.exists(program):
            print(f"skipped: no {program}")
            sys.exit(77)
    try:
        import selenium  # noqa: F401
    except ImportError:
        print("skipped: no python3-selenium")
        sys.exit(77)
    library = Library(library_path)
    size = sum(os.path.getsize(os.path.join(site, f)) for f in os.listdir(site))
    if size > 300 * 1024:
        fail(f"the site takes {size} bytes, more than 300 KB")
    print(f"the site: {', '.join(sorted(os.listdir(site)))}: {size} bytes")
    with tempfile.TemporaryDirectory() as work:
        downloads = os.path.join(work, "downloads")
        os.makedirs(downloads)
        os.makedirs(os.path.join(work, "pictures"))
        paths = pictures(examples, os.path.join(work, "pictures"))
        server = None
        if mode == "http":
            server, url = serve(site)
            allowed = url
        else:
            url = allowed = "file://" + site + "/"
        driver = browser(downloads)
        try:
            check_small_screen(driver, url)
            driver.get(url + "index.html")
            wait(driver, "return window.spectrum512 && window.spectrum512.decode !== undefined",
                 "the decoder")
            driver.find_element("css selector", "input#files").send_keys("\n".join(paths))
            wait(driver, f"return document.querySelectorAll('[data-file]').length == {len(paths)}",
                 "every picture")
            check_readings(driver, library, paths)
            check_saved_png(driver, library, paths, downloads)
            check_save_all(driver, library, paths, downloads)
            check_drop(driver, library, examples)
            check_enlarged(driver)
            check_arrow_keys(driver)
            if mode == "http":  # (a page from file:// may make no folder)
                check_dropped_folder(driver)
            check_make(driver, spuconv, work)
            if mode == "http":  # for the README, and the maker for docs/
                driver.execute_script("window.scrollTo(0, 0)")
                driver.save_screenshot(os.path.join(os.path.dirname(site), "web.png"))
                driver.execute_script("document.getElementById('maker').scrollIntoView()")
                driver.save_screenshot(os.path.join(os.path.dirname(site), "maker.png"))
            check_again_and_clear(driver, paths)
            check_requests(driver, allowed)
        finally:
            driver.quit()
            if server:
                server.shutdown()


if __name__ == "__main__":
    main()
