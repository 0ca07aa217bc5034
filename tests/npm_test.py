"""The npm package as users take it: npm pack makes its tarball, which is
installed offline into a fresh folder, then used from Node's test runner
(tests/npm/spectrum512.test.mjs), bundled for the browser by esbuild, and
from a page in headless Chromium that
imports it from node_modules: each example's ImageData must hold the
native library's pixels.

    npm_test.py PACKAGE_DIR SPUCONV LIBRARY EXAMPLES VERSION

Exits 77 (skipped) without npm, or without Chromium, its driver or
Selenium for the page.
"""
import base64
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import web_test  # noqa: E402 (the browser, the server and the native library's pixels)

EXAMPLES = ["demo.spu", "family.spc", "family.sps", "ste.spc"]
PAGE = """<!doctype html><meta charset="utf-8"><title>npm</title>
<script type="module">
import { init, decode } from './node_modules/spectrum512/index.js';
await init();
const out = {};
for (const name of %s) {
  const bytes = await (await fetch(name)).arrayBuffer();
  const picture = decode(bytes, { name });
  let text = '';
  const data = picture.data.data;
  for (let i = 0; i < data.length; i += 0x8000)
    text += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
  out[name] = { kind: picture.kind, imageData: picture.data instanceof ImageData, rgba: btoa(text) };
}
window.done = out;
</script>"""


def main():
    package, spuconv, library, examples, version = sys.argv[1:6]
    if shutil.which("npm") is None or shutil.which("node") is None:
        print("skipped: no npm")
        sys.exit(77)
    with tempfile.TemporaryDirectory() as work:
        subprocess.run(["npm", "pack", "--silent", "--pack-destination", work, package],
                       check=True, stdout=subprocess.DEVNULL)
        tarball = os.path.join(work, f"spectrum512-{version}.tgz")
        print(f"npm pack: {os.path.basename(tarball)}, {os.path.getsize(tarball)} bytes")
        fresh = os.path.join(work, "fresh")
        os.makedirs(fresh)
        with open(os.path.join(fresh, "package.json"), "w") as f:
            f.write('{"name": "fresh", "private": true, "type": "module"}\n')
        subprocess.run(["npm", "install", "--offline", "--no-audit", "--no-fund", "--silent",
                        tarball], cwd=fresh, check=True)
        test = os.path.join(fresh, "spectrum512.test.mjs")
        shutil.copy(os.path.join(os.path.dirname(os.path.abspath(__file__)), "npm",
                                 "spectrum512.test.mjs"), test)
        env = dict(os.environ, SPUCONV=spuconv, EXAMPLES=examples, VERSION=version)
        done = subprocess.run(["node", "--test", test], cwd=fresh, env=env)
        if done.returncode != 0:
            web_test.fail("Node's test runner")
        check_bundle(fresh, examples)
        check_page(fresh, library, examples)


BUNDLED = """
import { init, decode } from 'spectrum512';
export async function kindOf(bytes) {
  await init();
  return decode(bytes, { name: 'x.spc' }).kind;
}
"""


def check_bundle(fresh, examples):
    """A bundler takes the package whole, for the browser (esbuild)."""
    if shutil.which("esbuild") is None:
        print("skipped: the bundle (no esbuild)")
        return
    with open(os.path.join(fresh, "entry.mjs"), "w") as f:
        f.write(BUNDLED)
    subprocess.run(["esbuild", "entry.mjs", "--bundle", "--format=esm", "--platform=browser",
                    "--log-level=warning", "--outfile=bundle.mjs"], cwd=fresh, check=True)
    script = ("import { readFileSync } from 'node:fs'; import { kindOf } from './bundle.mjs'; "
              f"console.log(await kindOf(readFileSync({os.path.join(examples, 'family.spc')!r})));")
    kind = subprocess.run(["node", "--input-type=module", "-e", script], cwd=fresh,
                          capture_output=True, text=True, check=True).stdout.strip()
    if kind != "spc":
        web_test.fail(f"the bundle decodes family.spc as {kind!r}")
    print(f"esbuild bundles the package for the browser: {os.path.getsize(os.path.join(fresh, 'bundle.mjs'))} bytes, decodes")


def check_page(fresh, library_path, examples):
    for program in (web_test.CHROMIUM, web_test.DRIVER):
        if not os.path.exists(program):
            print(f"skipped: the page (no {program})")
            return
    library = web_test.Library(library_path)
    for name in EXAMPLES:
        shutil.copy(os.path.join(examples, name), fresh)
    with open(os.path.join(fresh, "index.html"), "w") as f:
        f.write(PAGE % repr(EXAMPLES))
    server, url = web_test.serve(fresh)
    driver = web_test.browser(os.path.join(fresh, "downloads"))
    try:
        driver.get(url + "index.html")
        shown = web_test.wait(driver, "return window.done", "the page's decodings")
        for name in EXAMPLES:
            with open(os.path.join(examples, name), "rb") as f:
                want = library.decode(f.read(), name, "auto")
            got = shown[name]
            if not got["imageData"] or got["kind"] != want["kind"]:
                web_test.fail(f"{name} in the page: {got['kind']}, ImageData {got['imageData']}")
            if base64.b64decode(got["rgba"]) != want["rgba"]:
                web_test.fail(f"{name} in the page: pixels differ from the library's")
        print(f"the page imports the installed package: {len(EXAMPLES)} pictures exact")
    finally:
        driver.quit()
        server.shutdown()


if __name__ == "__main__":
    main()
