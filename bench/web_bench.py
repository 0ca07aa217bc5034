"""The viewer page's speed in headless Chromium, against the native library.

    web_bench.py SITE LIBRARY EXAMPLES

1. 100 pictures of mixed kinds (the examples, copied under 100 names) chosen
   through input#files: the time from the choice to the last canvas drawn,
   as the page measures it (window.spectrum512.timing), the median of 5
   loads of the page.
2. Decoding alone, a picture of each kind decoded in the page through its
   decoder (the bytes copied in, decoded to RGBA), and by the native library
   through ctypes (to RGB, with the same name and reading): 25 batches of 40
   each, a batch in the page and one native in turn, so that the machine's
   drift from second to second moves both alike; the medians of each, and
   the median of the batches' ratios.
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

WARM_UP_IN_PAGE = """
const [bytes, name] = [Uint8Array.from(atob(arguments[0]), c => c.charCodeAt(0)), arguments[1]];
window.benchmarkPicture = [bytes, name];
for (let i = 0; i < 200; ++i) window.spectrum512.decode(bytes, name, 'auto');
"""

BATCH_IN_PAGE = f"""
const [bytes, name] = window.benchmarkPicture;
const start = performance.now();
for (let i = 0; i < {BATCH}; ++i) window.spectrum512.decode(bytes, name, 'auto');
return (performance.now() - start) * 1000 / {BATCH};
"""


def native_decoder(library_path, data, name):
    """A batch of native decodings, as the page decodes: auto, 8-bit, the name."""
    library = ctypes.CDLL(library_path)
    pixels = ctypes.create_string_buffer(320 * 200 * 3)
    options = web_test.Options(0, 2, 1, name.encode(), 0)
    size = ctypes.c_size_t(len(data))

    def batch():
        start = time.perf_counter()
        for _ in range(BATCH):
            library.s512_decode(data, size, ctypes.byref(options), None, pixels)
        return (time.perf_counter() - start) * 1e6 / BATCH
    for _ in range(5):
        batch()
    return batch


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
                driver.execute_script(WARM_UP_IN_PAGE, base64.b64encode(data).decode(), name)
                native_batch = native_decoder(library_path, data, name)
                page, native = [], []
                for _ in range(BATCHES):
                    page.append(driver.execute_script(BATCH_IN_PAGE))
                    native.append(native_batch())
                ratio = statistics.median(p / n for p, n in zip(page, native))
                print(f"{kind}: {statistics.median(page):.0f} µs a picture in the page, "
                      f"{statistics.median(native):.0f} µs native, {ratio:.2f}× (median ratio)")
        finally:
            driver.quit()
            server.shutdown()


if __name__ == "__main__":
    main()
