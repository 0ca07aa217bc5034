"""Takes docs/maker.png: the viewer page making a picture of scikit-image's
photograph of a cat (Debian's python3-skimage), in headless Chromium.

    /usr/bin/python3 tools/maker_screenshot.py build-web/site docs/maker.png
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import web_test  # noqa: E402

import skimage  # noqa: E402

site, out = os.path.realpath(sys.argv[1]), sys.argv[2]
photo = os.path.join(os.path.dirname(skimage.__file__), "data", "chelsea.png")
server, url = web_test.serve(site)
driver = web_test.browser("/tmp")
try:
    driver.set_window_size(1000, 700)
    driver.get(url + "index.html")
    web_test.wait(driver, "return window.spectrum512 && window.spectrum512.decode !== undefined",
                  "the decoder")
    driver.find_element("css selector", "input#image").send_keys(photo)
    web_test.wait(driver, "return document.getElementById('made').dataset.psnr", "the picture")
    driver.execute_script("document.getElementById('maker').scrollIntoView()")
    driver.save_screenshot(out)
finally:
    driver.quit()
    server.shutdown()
