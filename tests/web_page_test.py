#!/usr/bin/python3
"""The web page in headless chromium against the native build: the same key script gives the same
canvas, the same prompt text and the same capture as qimpc --headless; real key events reach the machine
through the page's key table; drive C: keeps what is written across a reload and takes chosen files.

usage: web_page_test.py SITE_DIR QIMPC QIM

SITE_DIR is build/web/site (its drive's first contents are in ../drive-seed); QIMPC the native command,
QIM the host tool, whose topng and frompng the viewer page must match.
"""

import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_browser import Browser, Site  # noqa: E402

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what, flush=True)


def native(qimpc, drive, keys, *program, cwd):
    r = subprocess.run([qimpc, "--headless", "--drive", drive, "--keys", keys, *program], cwd=cwd,
                       capture_output=True, text=True, timeout=120)
    return r.returncode, r.stdout


def page_url(site, **params):
    return site.url("index.html?" + urllib.parse.urlencode(params, quote_via=urllib.parse.quote))


def rgba_of_png(path):
    im = Image.open(path).convert("RGBA")
    return im.size, im.tobytes()


def first_difference(a, b, width):
    for i in range(0, min(len(a), len(b)), 4):
        if a[i:i + 4] != b[i:i + 4]:
            return "pixel (%d, %d): page %s, native %s" % ((i // 4) % width, (i // 4) // width,
                                                            tuple(a[i:i + 4]), tuple(b[i:i + 4]))
    return "sizes differ"


# Dates, times and free space are the host's: the rest of the prompt's text is the machine's.
def prompt_text(text):
    text = re.sub(r"\d\d-\d\d-\d\d +\d+:\d\d[ap]", "DATE TIME", text)
    return re.sub(r"[\d,]+ bytes free", "N bytes free", text)


def demo_frames(b, site, qimpc, seed, work):
    """Each step of the demo: the canvas when the page snaps equals the native screenshot."""
    steps = 8
    script = "".join("{wait:1.5}{snap:demo%d.png}x" % i for i in range(1, steps + 1))
    drive = os.path.join(work, "demo-drive")
    shutil.copytree(seed, drive)
    status, _ = native(qimpc, drive, script, "QIMDEMO", cwd=work)
    check(status == 0, "native QIMDEMO ends with 0, not %d" % status)
    b.open(page_url(site, keys=script))
    b.eval("qim.ready")
    page_status = b.eval("qim.exited")
    check(page_status == status, "the page's QIMDEMO ends with %s, the native one with %d" % (page_status, status))
    for i in range(1, steps + 1):
        name = "demo%d.png" % i
        snap = b.eval("qim.snap(%s)" % json.dumps(name))
        if snap is None:
            check(False, "step %d: the page made no snap" % i)
            continue
        (w, h), want = rgba_of_png(os.path.join(work, name))
        got = base64.b64decode(snap["rgba"])
        check((snap["width"], snap["height"]) == (w, h), "step %d: canvas %dx%d, native %dx%d" % (
            i, snap["width"], snap["height"], w, h))
        check(got == want, "step %d: the canvas differs from the native screenshot at %s" % (
            i, first_difference(got, want, w)))


def prompt_session(b, site, qimpc, seed, work):
    """The prompt page runs VER, DIR and EXIT as qimpc does."""
    script = "VER{enter}DIR{enter}EXIT{enter}"
    drive = os.path.join(work, "prompt-drive")
    shutil.copytree(seed, drive)
    status, text = native(qimpc, drive, script, cwd=work)
    b.open(page_url(site, program="COMMAND", keys=script))
    check(b.eval("qim.exited") == status, "EXIT at the page's prompt ends with the native status %d" % status)
    page = b.eval("qim.text")
    check("QIM DOS Version" in page and "QIMDEMO8 QIM" in page, "the prompt's VER and DIR reach the page")
    check(prompt_text(page) == prompt_text(text), "the page's prompt text differs from qimpc's:\n%s\n---\n%s" % (
        page, text))


def typed_keys(b, site):
    """Key events as the browser sends them, through the page's key table, typed at the prompt."""
    b.open(page_url(site, program="COMMAND"))
    b.eval("qim.ready")
    b.click("#screen")
    line = "ECHO Hi-5;[x]/Q=`'"
    shifted = {"H": "KeyH", "Q": "KeyQ"}
    plain = {" ": "Space", "-": "Minus", ";": "Semicolon", "[": "BracketLeft", "]": "BracketRight",
             "/": "Slash", "=": "Equal", "`": "Backquote", "'": "Quote"}
    for ch in line:
        if ch in shifted or ch in "ECHO":
            b.key("ShiftLeft", "Shift", up=False, modifiers=8)
            b.key("Key" + ch, ch, modifiers=8)
            b.key("ShiftLeft", "Shift", down=False)
        elif ch.isdigit():
            b.key("Digit" + ch, ch)
        elif ch.isalpha():
            b.key("Key" + ch.upper(), ch)
        else:
            b.key(plain[ch], ch)
    b.key("Enter")
    b.wait_for("qim.text.includes(%s)" % json.dumps("Hi-5;[x]/Q=`'\r\n") + " || qim.text.includes(%s)" %
               json.dumps("Hi-5;[x]/Q=`'\n"), timeout=20)
    for code in ("KeyE", "KeyX", "KeyI", "KeyT"):
        b.key(code, code[-1].lower())
    b.key("NumpadEnter", "Enter")  # an E0 key: the keypad's Enter ends the line as Enter does
    check(b.eval("qim.exited") == 0, "EXIT typed with real key events ends the prompt with 0")


def grabber_capture(b, site, qimpc, seed, work):
    """A capture made with CTRL/ENTER under the grabber is the native one, and is there after a reload."""
    script = ("QIMGRAB{enter}QIMVIEW{enter}{wait:1}ASTRO{enter}{wait:1}{enter}{wait:2}{ctrl+enter}{wait:2}"
              "x{wait:1}{enter}{wait:1}EXIT{enter}")
    drive = os.path.join(work, "grab-drive")
    shutil.copytree(seed, drive)
    status, _ = native(qimpc, drive, script, cwd=work)
    want = open(os.path.join(drive, "QIM1.qim"), "rb").read()
    b.open(page_url(site, program="COMMAND", keys=script))
    # The page keeps drive C: in IndexedDB before it says the run has ended.
    check(b.eval("qim.exited") == status, "the grabber's session ends as qimpc's does (%d)" % status)
    b.open(page_url(site, program="COMMAND", keys="EXIT{enter}"))
    b.eval("qim.exited")
    names = b.eval("qim.files().map((f) => f.name)")
    got = [n for n in names if n.upper() == "QIM1.QIM"]
    check(len(got) == 1, "QIM1.qim is on drive C: after the reload (drive: %s)" % names)
    if got:
        data = base64.b64decode(b.eval("qim.readFileBase64(%s)" % json.dumps(got[0])))
        check(data == want, "the page's capture equals the native one (%d and %d bytes)" % (len(data), len(want)))


def chosen_file(b, site, seed, work):
    """A file put in through the file chooser is seen by DIR."""
    path = os.path.join(work, "Sunset picture.pcx")
    shutil.copy(os.path.join(seed, "ROCKET.PCX"), path)
    b.open(page_url(site, program="COMMAND"))
    b.eval("qim.ready")
    doc = b.call("DOM.getDocument")["root"]["nodeId"]
    node = b.call("DOM.querySelector", nodeId=doc, selector="#upload")["nodeId"]
    b.call("DOM.setFileInputFiles", nodeId=node, files=[path])
    b.wait_for("qim.files().some((f) => f.name === 'SUNSETPI.PCX')", timeout=20)
    b.eval("qim.type('DIR SUNSET*.*{enter}EXIT{enter}')")
    check(b.eval("qim.errors") == [], "the page reported %s" % b.eval("qim.errors"))
    check(b.eval("qim.exited") == 0, "the prompt ends with 0 after DIR")
    check(re.search(r"SUNSETPI PCX +113079", b.eval("qim.text")) is not None,
          "DIR lists the chosen file: " + b.eval("qim.text")[-400:])


def viewer_page(b, site, qim, seed, work):
    """The viewer page shows a QIM file as `qim topng` converts it and makes the QIM of a PNG as
    `qim frompng` does."""
    here = os.path.join(work, "viewer")
    os.makedirs(os.path.join(here, "made"))
    shutil.copy(os.path.join(seed, "CHELSEA.qim"), here)
    subprocess.run([qim, "topng", "CHELSEA.qim"], cwd=here, check=True, timeout=60)
    shutil.copy(os.path.join(here, "CHELSEA.png"), os.path.join(here, "made"))
    subprocess.run([qim, "frompng", "CHELSEA.png"], cwd=os.path.join(here, "made"), check=True, timeout=60)
    b.open(site.url("viewer.html"), page_object="qimViewer")
    b.eval("qimViewer.ready")
    doc = b.call("DOM.getDocument")["root"]["nodeId"]
    for selector, name in (("#qim-files", "CHELSEA.qim"), ("#png-files", "CHELSEA.png")):
        node = b.call("DOM.querySelector", nodeId=doc, selector=selector)["nodeId"]
        b.call("DOM.setFileInputFiles", nodeId=node, files=[os.path.join(here, name)])
    b.wait_for("qimViewer.shown.length === 1 && qimViewer.made.length === 1 || qimViewer.errors.length > 0",
               timeout=20)
    check(b.eval("qimViewer.errors") == [], "the viewer page reported %s" % b.eval("qimViewer.errors"))
    (w, h), want = rgba_of_png(os.path.join(here, "CHELSEA.png"))
    got = base64.b64decode(b.eval("qimViewer.pixels(0)"))
    check(got == want, "the viewer's picture differs from qim topng's at %s" % first_difference(got, want, w))
    made = base64.b64decode(b.eval("qimViewer.madeBase64(0)"))
    want_qim = open(os.path.join(here, "made", "CHELSEA.qim"), "rb").read()
    check(made == want_qim, "the viewer's QIM of the PNG differs from qim frompng's (%d and %d bytes)" % (
        len(made), len(want_qim)))


def main():
    site_dir, qimpc, qim = sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
    if not os.path.exists(os.path.join(site_dir, "qim.wasm")):
        print("no web build in %s (cmake --preset web && cmake --build --preset web): skipped" % site_dir)
        return 77
    seed = os.path.join(os.path.dirname(os.path.abspath(site_dir)), "drive-seed")
    work = tempfile.mkdtemp(prefix="qim-web-test-")
    try:
        with Site(site_dir) as site, Browser() as b:
            for case in (lambda: demo_frames(b, site, qimpc, seed, work),
                         lambda: prompt_session(b, site, qimpc, seed, work),
                         lambda: typed_keys(b, site),
                         lambda: grabber_capture(b, site, qimpc, seed, work),
                         lambda: chosen_file(b, site, seed, work),
                         lambda: viewer_page(b, site, qim, seed, work)):
                try:
                    case()
                except Exception as e:  # one case's trouble is reported and the others still run
                    check(False, "%s\nconsole: %s" % (e, "\n".join(b.console[-10:])))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("web page: all cases pass")
    return 0


if __name__ == "__main__":
    sys.exit(main())
