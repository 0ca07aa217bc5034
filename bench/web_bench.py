"""The viewer page's speed in headless Chromium, against the native library.

    web_bench.py SITE LIBRARY EXAMPLES

1. 100 pictures of mixed kinds (the examples, copied under 100 names) chosen
   through input#files: the time from the choice to the last canvas drawn,
   as the page measures it (window.spectrum512.timing), the median of 5
   loads of the page.
2. Decoding alone, a picture of each kind decoded in the page through its
   decoder (the bytes copied in, decoded, spread to RGBA), and by the native
   library through ctypes: the median of 25 batches of 40 each.
"""
import ctypes
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import web_test  # noqa: E402

KINDS = [("demo.spu", "uncompressed"), ("family.spc", "compressed"), ("family.sps", "smooshed")]

BATCHES, BATCH = 25, 40

DECODE_IN_PAGE = f"""
const [bytes, name] = [Uint8Array.from(atob(arguments[0]), c => c.charCodeAt(0)), arguments[1]];
for (let i = 0; i < 200; ++i) window.spectrum512.decode(bytes, name, 'auto');
const batches = [];
for (let b = 0; b < {BATCHES}; ++b) {{
  const start = performance.now();
  for (let i = 0; i < {BATCH}; ++i) window.spectrum512.decode(bytes, name, 'auto');
  batches.push((performance.now() - start) * 1000 / {BATCH});
}}
return batches;
"""


def native_microseconds(library_path, data):
    library = ctypes.CDLL(library_path)
    pixels = ctypes.create_string_buffer(320 * 200 * 3)
    options = web_test.Options(0, 2, 1, b"x", 0)
    size = ctypes.c_size_t(len(data))
    batches = []
    for _ in range(BATCHES):
        start = time.perf_counter()
        for _ in range(BATCH):
            library.s512_decode(data, size, ctypes.byref(options), None, pixels)
        batches.append((time.perf_counter() - start) * 1e6 / BATCH)
    return statistics.median(batches)


def main():
    import base64
    site, library_path, examples = os.path.realpath(sys.argv[1]), sys.argv[2], sys.argv[3]
    server, url = web_test.serve(site)
    with tempfile.TemporaryDirectory() as work:
        names = sorted(os.listdir(examples))
        paths = []
        for i in range(100):
            name = names[i % len(names)]
            paths.append(os.path.join(work, f"picture-{i:03}{os.path.splitext(name)[1]}"))
            shutil.copy(os.path.join(examples, name), paths[-1])
        driver = web_test.browser(work)
        try:
            loads = []
            for _ in range(5):
                driver.get(url + "index.html")
                web_test.wait(driver, "return window.spectrum512.decode !== undefined", "the decoder")
                driver.find_element("css selector", "input#files").send_keys("\n".join(paths))
                timing = web_test.wait(driver, "return window.spectrum512.timing", "the pictures")
                if driver.execute_script("return document.querySelectorAll('canvas[data-file]').length") != 100:
                    web_test.fail("not 100 canvases")
                loads.append(timing["milliseconds"])
            print(f"100 pictures chosen to the last canvas drawn: median {statistics.median(loads):.0f} ms "
                  f"(of {', '.join(f'{m:.0f}' for m in loads)})")
            for name, kind in KINDS:
                with open(os.path.join(examples, name), "rb") as f:
                    data = f.read()
                page = statistics.median(driver.execute_script(
                    DECODE_IN_PAGE, base64.b64encode(data).decode(), name))
                native = native_microseconds(library_path, data)
                print(f"{kind}: {page:.0f} µs a picture in the page, {native:.0f} µs native, "
                      f"{page / native:.2f}×")
        finally:
            driver.quit()
            server.shutdown()


if __name__ == "__main__":
    main()
