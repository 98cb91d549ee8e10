#!/usr/bin/python3
"""The web page in headless chromium against the native build: the same key script gives the same
canvas, the same prompt text and the same capture as qimpc --headless; real key events reach the machine
through the page's key table; drive C: keeps what is written across a reload and takes chosen files.

usage: web_page_test.py SITE_DIR QIMPC QIM [CASE...]

SITE_DIR is build/web/site (its drive's first contents are in ../drive-seed); QIMPC the native command,
QIM the host tool, whose topng and frompng the viewer page must match. CASE names run only those cases.
"""

import base64
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse
import zipfile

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


def final_screen(b, site, qimpc, seed, work):
    """When a program ends, or waits with nothing changing, the canvas shows the screen as the machine
    left it: the native screenshot at the end of the same keys."""
    # (program, its arguments, keys, whether the run ends)
    cases = [
        ("QIMVIEW", "", "ASTRO{enter}0{enter}{wait:2}x{enter}", True),  # text mode, the closing banner
        ("PCX2QIM", "ROCKET", "   ", True),
        ("COMMAND", "", "VER{enter}ECHO one{enter}EXIT{enter}", True),  # the prompt's last line
        ("COMMAND", "", "VER{enter}ECHO wait", False),  # a half-typed line, the prompt waiting
    ]
    for n, (program, args, keys, ends) in enumerate(cases):
        what = "%s %s %r" % (program, args, keys)
        drive = os.path.join(work, "final-drive-%d" % n)
        shutil.copytree(seed, drive)
        shot = os.path.join(work, "final-%d.png" % n)
        command = [] if program == "COMMAND" else [program] + args.split()
        status, _ = native(qimpc, drive, keys, "--screenshot", shot, *command, cwd=work)
        b.open(page_url(site, program=program, args=args, keys=keys))
        b.eval("qim.ready")
        if ends:
            check(b.eval("qim.exited") == status, "%s: the page ends with %s, qimpc with %d" % (
                what, b.eval("qim.exitStatus"), status))
        (w, h), want = rgba_of_png(shot)
        # A waiting program's last frame comes when the page's clock gets there: waited for, not timed.
        deadline = time.time() + 60
        while True:
            c = b.eval("qim.canvas()")
            got = base64.b64decode(c["rgba"])
            if ((c["width"], c["height"]) == (w, h) and got == want) or time.time() > deadline:
                break
            time.sleep(0.2)
        check((c["width"], c["height"]) == (w, h), "%s: canvas %dx%d, native %dx%d" % (
            what, c["width"], c["height"], w, h))
        check(got == want, "%s: the canvas differs from the native screenshot at %s" % (
            what, first_difference(got, want, w)))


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


def seed_tree(seed):
    return sorted((name, os.path.getsize(os.path.join(seed, name))) for name in os.listdir(seed))


def page_tree(b):
    return sorted((f["path"], f["size"]) for f in b.eval("qim.tree()") if not f["directory"]) + sorted(
        f["path"] + "/" for f in b.eval("qim.tree()") if f["directory"])


def answer(b, value):
    """Answers the page's question (its dialog) with the button of that value."""
    b.wait_for("document.getElementById('ask').open", timeout=20)
    b.click("#ask button[value=%s]" % value)
    b.wait_for("!document.getElementById('ask').open", timeout=20)


def wait_reloaded(b, timeout=30):
    """Waits until the page has loaded again (window.resetMark, set before, is gone) and runs."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            if b.eval("window.resetMark === undefined && document.readyState === 'complete' && !!window.qim"):
                b.eval("qim.ready")
                return
        except RuntimeError:
            pass  # the old page's context went away under the call
        time.sleep(0.1)
    raise RuntimeError("the page did not load again: " + str(b.eval(
        "[window.resetMark, document.readyState, !!window.qim, window.qim && qim.drive && qim.drive.state,"
        " document.getElementById('saved').textContent, document.getElementById('ask').open]")))


def chosen_files(b, site, seed, work):
    """Files put in through the file chooser, several at once, each under a free DOS name, said on the
    page; a name that is there already (in any case) is replaced only when the user says so."""
    here = os.path.join(work, "chosen")
    os.makedirs(here)
    sizes = {}

    def make(name, source):
        path = os.path.join(here, name)
        shutil.copy(os.path.join(seed, source), path)
        sizes[name] = os.path.getsize(path)
        return path

    b.open(page_url(site, program="COMMAND"))
    b.eval("qim.ready")
    astro = os.path.getsize(os.path.join(seed, "ASTRO.qim"))
    # (files chosen together, the answer to the page's question or None, what the drive then holds)
    cases = [
        (["holiday-picture-1.qim", "holiday-picture-2.qim", "Sunset picture.pcx"], None,
         {"HOLIDA~1.QIM": "holiday-picture-1.qim", "HOLIDA~2.QIM": "holiday-picture-2.qim",
          "SUNSET~1.PCX": "Sunset picture.pcx", "ASTRO.qim": astro}),
        (["holiday-picture-3.qim"], None, {"HOLIDA~3.QIM": "holiday-picture-3.qim"}),
        # astro.qim is ASTRO.qim's name in another case: the user keeps both, then leaves it out
        (["astro.qim"], "both", {"ASTRO~1.QIM": "astro.qim", "ASTRO.qim": astro}),
        (["ASTRO.QIM"], "skip", {"ASTRO~1.QIM": "astro.qim", "ASTRO.qim": astro}),
        (["Astro.QIM"], "replace", {"ASTRO.qim": "Astro.QIM"}),
    ]
    sources = ["COFFEE.qim", "ROCKET.qim", "HUBBLE.PCX", "CHELSEA.qim", "ROCKET.PCX", "QIMDEMO1.qim"]
    made = 0
    for names, reply, want in cases:
        paths = []
        for name in names:
            paths.append(make(name, sources[made % len(sources)]))
            made += 1
        shown = b.eval("qim.taken.length")
        b.choose_files("#upload", paths)
        if reply:
            answer(b, reply)
        b.wait_for("qim.taken.length >= %d && qim.saved()" % (shown + len(names)), timeout=20)
        on_drive = {f["name"]: f["size"] for f in b.eval("qim.files()")}
        for name, size in want.items():
            size = sizes[size] if isinstance(size, str) else size
            check(on_drive.get(name) == size, "after choosing %s (%s): %s holds %s bytes, not %d" % (
                names, reply, name, on_drive.get(name), size))
        check(sum(1 for n in on_drive if n.upper() == "ASTRO.QIM") == 1,
              "one ASTRO.QIM on the drive, in whatever case: %s" % sorted(on_drive))
        listed = b.eval("document.getElementById('taken').textContent")
        for name, long_name in want.items():
            if isinstance(long_name, str) and long_name in names and name.upper() != long_name.upper():
                check(name in listed, "the page says %s became %s: %r" % (long_name, name, listed))
    b.eval("qim.type('DIR HOLIDA~*.QIM{enter}DIR SUNSET*.*{enter}EXIT{enter}')")
    check(b.eval("qim.errors") == [], "the page reported %s" % b.eval("qim.errors"))
    check(b.eval("qim.exited") == 0, "the prompt ends with 0 after DIR")
    text = b.eval("qim.text")
    for name, size in (("HOLIDA~1 QIM", sizes["holiday-picture-1.qim"]), ("HOLIDA~2 QIM", sizes["holiday-picture-2.qim"]),
                       ("SUNSET~1 PCX", sizes["Sunset picture.pcx"])):
        check(re.search(r"%s +%s" % (re.escape(name), "{:,}".format(size)), text) is not None or
              re.search(r"%s +%d" % (re.escape(name), size), text) is not None,
              "DIR lists %s of %d bytes: %s" % (name, size, text[-600:]))


def saved_at_once(b, site, seed, work):
    """A file a program writes is in IndexedDB soon after, while the program still runs, the page says
    so, and a reload straight after keeps it; so is a file brought in."""
    b.open(page_url(site, program="COMMAND", keys="COPY ASTRO.PCX KEPT.PCX{enter}MD KEPTDIR{enter}"))
    b.eval("qim.ready")
    b.wait_for("qim.files().some((f) => f.name === 'KEPTDIR')", timeout=30)
    b.wait_for("qim.saved()", timeout=5)
    check(b.eval("qim.exitStatus") is None, "the prompt still runs when the drive is saved")
    check(b.eval("document.getElementById('saved').textContent").startswith("Drive C: saved"),
          "the page says drive C: is saved: %r" % b.eval("document.getElementById('saved').textContent"))
    path = os.path.join(work, "brought.pcx")
    shutil.copy(os.path.join(seed, "ROCKET.PCX"), path)
    b.choose_files("#upload", [path])
    b.wait_for("qim.taken.length === 1 && qim.saved()", timeout=20)
    b.open(page_url(site, program="COMMAND", keys="EXIT{enter}"))
    b.eval("qim.exited")
    tree = dict(page_tree_sizes(b))
    want = {"KEPT.PCX": os.path.getsize(os.path.join(seed, "ASTRO.PCX")), "KEPTDIR": 0,
            "BROUGHT.PCX": os.path.getsize(path)}
    for name, size in want.items():
        check(tree.get(name) == size, "after the reload %s has %s bytes, not %d" % (name, tree.get(name), size))
    b.eval("qim.resetDrive()")


def zip_tree(data):
    """A zip's files and folders as page_tree gives a drive's."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        files = sorted((i.filename, i.file_size) for i in z.infolist() if not i.is_dir())
        folders = sorted(i.filename for i in z.infolist() if i.is_dir())
        return files + folders, {i.filename: z.read(i) for i in z.infolist() if not i.is_dir()}


def drop(b, selector, paths):
    """Files dragged from the desktop and dropped on an element."""
    x, y = b.center(selector)
    data = {"items": [], "files": list(paths), "dragOperationsMask": 1}
    for kind in ("dragEnter", "dragOver", "drop"):
        b.call("Input.dispatchDragEvent", type=kind, x=x, y=y, data=data)


def zip_files(b, site, seed, work):
    """The drive as one zip, folders and all, byte for byte; a zip's files put on the drive under DOS
    names, its folders made, paths out of the drive and resource forks left out, one question for the
    names there already; the downloaded zip put back changes nothing; files dropped on the screen."""
    here = os.path.join(work, "zips")
    downloads = os.path.join(here, "downloads")
    os.makedirs(downloads)
    b.call("Page.setDownloadBehavior", behavior="allow", downloadPath=downloads)
    b.open(page_url(site, program="COMMAND"))
    b.eval("qim.ready")
    b.eval("qim.resetDrive()")  # from the first contents, whatever the cases before left
    b.eval("qim.type('MD ZDIR{enter}COPY ROCKET.PCX ZDIR\\\\R.PCX{enter}ECHO DONE{enter}')")
    b.wait_for("/\\nDONE\\r?\\n/.test(qim.text) && qim.saved()", timeout=30)
    b.click("#download-zip")
    got = os.path.join(downloads, "drive-C.zip")
    deadline = time.time() + 30
    while not os.path.exists(got) and time.time() < deadline:
        time.sleep(0.1)
    data = open(got, "rb").read() if os.path.exists(got) else b""
    check(data[:4] == b"PK\x03\x04", "the drive is downloaded as a zip (%d bytes)" % len(data))
    if data[:4] == b"PK\x03\x04":
        tree, contents = zip_tree(data)
        check(tree == page_tree(b), "the zip holds the drive's files and folders:\n%s\n---\n%s" % (tree, page_tree(b)))
        for name in ("ASTRO.qim", "ZDIR/R.PCX"):
            on_drive = base64.b64decode(b.eval("qim.readFileBase64(%s)" % json.dumps(name)))
            check(contents.get(name) == on_drive, "%s in the zip is the drive's" % name)

    def seed_bytes(name):
        return open(os.path.join(seed, name), "rb").read()
    made = os.path.join(here, "holiday.zip")
    with zipfile.ZipFile(made, "w") as z:
        z.writestr("Holiday pictures/", b"")
        z.writestr("Holiday pictures/beach photo.pcx", seed_bytes("ROCKET.PCX"))
        z.writestr("Holiday pictures/ASTRO.qim", seed_bytes("HUBBLE.qim"))
        z.writestr("ASTRO.qim", seed_bytes("COFFEE.qim"))
        z.writestr("../outside.pcx", seed_bytes("ASTRO.PCX"))
        z.writestr("__MACOSX/Holiday pictures/._beach photo.pcx", b"fork")
    shown = b.eval("qim.taken.length")
    b.choose_files("#upload", [made])
    answer(b, "both")
    b.wait_for("qim.taken.length >= %d && qim.saved()" % (shown + 4), timeout=30)
    tree = dict(page_tree_sizes(b))
    want = {"HOLIDA~1/BEACHP~1.PCX": len(seed_bytes("ROCKET.PCX")), "HOLIDA~1/ASTRO.QIM": len(seed_bytes("HUBBLE.qim")),
            "ASTRO~1.QIM": len(seed_bytes("COFFEE.qim")), "ASTRO.qim": len(seed_bytes("ASTRO.qim")),
            "OUTSIDE.PCX": len(seed_bytes("ASTRO.PCX")), "HOLIDA~1": 0}
    for name, size in want.items():
        check(tree.get(name) == size, "after the zip %s has %s bytes, not %d: %s" % (name, tree.get(name), size, sorted(tree)))
    check(not any("MACOSX" in p or p.startswith("._") for p in tree), "no resource forks on the drive: %s" % sorted(tree))

    # The downloaded drive put back over itself: every name is there, the user replaces them.
    before = page_tree(b)
    if data:
        shown = b.eval("qim.taken.length")
        b.choose_files("#upload", [got])
        answer(b, "replace")
        b.wait_for("qim.taken.length > %d && qim.saved()" % shown, timeout=30)
        check(page_tree(b) == before, "the drive's own zip put back changes nothing:\n%s\n---\n%s" % (
            page_tree(b), before))

    dropped = os.path.join(here, "On the screen.pcx")
    shutil.copy(os.path.join(seed, "HUBBLE.PCX"), dropped)
    shown = b.eval("qim.taken.length")
    drop(b, "#screen", [dropped])
    b.wait_for("qim.taken.length > %d && qim.saved()" % shown, timeout=30)
    check(dict(page_tree_sizes(b)).get("ONTHES~1.PCX") == os.path.getsize(dropped),
          "the file dropped on the screen is on the drive: %s" % b.eval("qim.taken.slice(-1)"))
    b.eval("qim.resetDrive()")


def page_tree_sizes(b):
    return [(f["path"], f["size"]) for f in b.eval("qim.tree()")]


def two_tabs(b, site, seed, work):
    """Two tabs on the one drive: what each writes is kept, and each sees what the other wrote."""
    other = b.tab()
    path = os.path.join(work, "tab-a.pcx")
    shutil.copy(os.path.join(seed, "ROCKET.PCX"), path)
    try:
        b.open(page_url(site, program="COMMAND"))
        other.open(page_url(site, program="COMMAND"))
        b.eval("qim.ready")
        other.eval("qim.ready")
        b.choose_files("#upload", [path])
        b.wait_for("qim.saved() && qim.files().some((f) => f.name === 'TAB-A.PCX')", timeout=20)
        other.eval("qim.type('MD TABB{enter}COPY ASTRO.PCX TABB\\\\B.PCX{enter}')")
        other.wait_for("qim.tree().some((f) => f.path === 'TABB/B.PCX') && qim.saved()", timeout=30)
        other.wait_for("qim.files().some((f) => f.name === 'TAB-A.PCX')", timeout=10)
        b.wait_for("qim.tree().some((f) => f.path === 'TABB/B.PCX')", timeout=10)
        # Each tab writes again, then a fresh page reads the drive.
        b.eval("qim.type('COPY ROCKET.PCX A2.PCX{enter}')")
        other.eval("qim.type('COPY ROCKET.PCX B2.PCX{enter}')")
        b.wait_for("qim.files().some((f) => f.name === 'A2.PCX') && qim.saved()", timeout=30)
        other.wait_for("qim.files().some((f) => f.name === 'B2.PCX') && qim.saved()", timeout=30)
        other.open(site.url("index.html?program=COMMAND&keys=EXIT%7Benter%7D"))
        other.eval("qim.exited")
        paths = [p for p, _ in page_tree_sizes(other)]
        for name in ("TAB-A.PCX", "TABB", "TABB/B.PCX", "A2.PCX", "B2.PCX"):
            check(name in paths, "%s is on the drive that two tabs wrote: %s" % (name, paths))
    finally:
        b.close_tab(other)
    b.eval("qim.resetDrive()")


def reset_drive(b, site, seed, work):
    """Reset puts the drive back to exactly its first contents: folders made at the prompt, files in
    them, files changed and removed."""
    script = ("MD FOLDER{enter}MD FOLDER\\INNER{enter}COPY ASTRO.PCX FOLDER\\INNER\\X.PCX{enter}"
              "COPY COFFEE.PCX ASTRO.PCX{enter}DEL ROCKET.PCX{enter}ECHO DONE{enter}")
    b.open(page_url(site, program="COMMAND", keys=script))
    b.eval("qim.ready")
    b.wait_for("/\\nDONE\\r?\\n/.test(qim.text) && qim.saved()", timeout=30)
    check(any(f["path"] == "FOLDER/INNER/X.PCX" for f in b.eval("qim.tree()")), "the script made its files")
    # The reset reloads the page, which would run its key script again: it is made on a page without one.
    b.open(page_url(site, program="COMMAND"))
    b.eval("qim.ready")
    b.eval("window.resetMark = 1")
    b.click("#reset")
    b.wait_for("document.getElementById('ask').open", timeout=20)
    b.click("#ask button[value=reset]")
    wait_reloaded(b)
    got = page_tree(b)
    check(got == seed_tree(seed), "after the reset the drive is its first contents:\n%s\n---\n%s" % (got, seed_tree(seed)))
    astro = base64.b64decode(b.eval("qim.readFileBase64('ASTRO.PCX')"))
    check(astro == open(os.path.join(seed, "ASTRO.PCX"), "rb").read(), "ASTRO.PCX is the first one again")


def window_sizes(b, site, work):
    """The screen at the largest whole factor the window allows, and no sideways scrolling on a phone.
    Screenshots of each size go to $QIM_WEB_SHOTS when it is set."""
    shots = os.environ.get("QIM_WEB_SHOTS")
    # (width, height, mobile, the canvas's size on the page or None for "fits the width")
    cases = [(1920, 1080, False, (1280, 960)), (1280, 800, False, (640, 480)), (390, 844, True, None)]
    try:
        for width, height, mobile, want in cases:
            b.call("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1,
                   mobile=mobile)
            b.call("Emulation.setTouchEmulationEnabled", enabled=mobile, maxTouchPoints=5 if mobile else 1)
            b.open(page_url(site, program="QIMVIEW", args="ASTRO"))
            b.eval("qim.ready")
            time.sleep(1)
            got = b.eval("(() => { const r = document.getElementById('screen').getBoundingClientRect();"
                         " const p = document.getElementById('files').getBoundingClientRect();"
                         " return [r.width, r.height, document.documentElement.scrollWidth, innerWidth,"
                         " p.left >= r.right && p.top < r.bottom]; })()")
            if want:
                check((got[0], got[1]) == want, "%dx%d window: the screen is %dx%d on the page, not %dx%d" % (
                    width, height, got[0], got[1], want[0], want[1]))
                check(got[4], "%dx%d window: the drive's panel is not beside the screen" % (width, height))
            else:
                check(got[0] <= width and got[0] >= width - 40, "%d px phone: the screen is %d px wide" % (width, got[0]))
            check(max(got[2], got[3]) <= width, "%dx%d window: the page scrolls sideways (%d of %d px)" % (
                width, height, got[2], got[3]))
            if shots:
                os.makedirs(shots, exist_ok=True)
                b.screenshot(os.path.join(shots, "page-%dx%d.png" % (width, height)))
            # The viewer with a picture, no wider than the window either.
            b.open(site.url("viewer.html?file=ASTRO.qim"), page_object="qimViewer")
            b.wait_for("qimViewer.shown.length === 1 || qimViewer.errors.length > 0", timeout=30)
            wide = b.eval("[document.documentElement.scrollWidth, innerWidth]")
            # A phone's browser widens the page to what it holds: the page is held to the device's width.
            check(max(wide) <= width, "%dx%d window: the viewer scrolls sideways (%d of %d px)" % (width, height, *wide))
    finally:
        b.call("Emulation.clearDeviceMetricsOverride")
        b.call("Emulation.setTouchEmulationEnabled", enabled=False)


def touch_keys(b, site, work):
    """A phone's on-screen keys: every key named, at least 44 px, in the viewport and off the screen, at
    every size from 360 px up, upright or on its side; no sideways scrolling; letters typed through the
    system keyboard and the Enter key run a command at the prompt; Ctrl stays down for the next key (the
    grabber's CTRL/ENTER makes a capture); Backspace of the system keyboard takes a letter back."""
    layout = ("(() => { const s = document.getElementById('screen').getBoundingClientRect();"
              " return [...document.querySelectorAll('#touch-keys button')].map((k) => {"
              " const r = k.getBoundingClientRect(); return {name: k.getAttribute('aria-label'), x: r.left,"
              " y: r.top, r: r.right, b: r.bottom, over: r.left < s.right && s.left < r.right && r.top < s.bottom"
              " && s.top < r.bottom}; }).concat([{page: document.documentElement.scrollWidth, w: innerWidth,"
              " h: innerHeight, screen: [s.width, s.height]}]); })()")
    needed = {"Escape", "Enter", "Space", "Backspace", "Tab", "Control", "Alt", "Shift", "Arrow up", "Arrow down",
              "Arrow left", "Arrow right"} | {"F%d" % n for n in range(1, 13)}
    try:
        for width, height in ((360, 740), (390, 844), (412, 915), (768, 1024), (844, 390), (740, 360)):
            b.call("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=2, mobile=True)
            b.call("Emulation.setTouchEmulationEnabled", enabled=True, maxTouchPoints=5)
            b.open(page_url(site, program="COMMAND"))
            b.eval("qim.ready")
            *keys, page = b.eval(layout)
            size = "%dx%d" % (width, height)
            missing = {n for n in needed if not any(n in k["name"] for k in keys)}
            check(not missing, "%s: no on-screen key for %s" % (size, sorted(missing)))
            check(max(page["page"], page["w"]) <= width, "%s: the page scrolls sideways (%d of %d px)" % (
                size, page["page"], page["w"]))
            check(page["screen"][0] >= min(width, 640) * 0.4, "%s: the screen is %s px" % (size, page["screen"]))
            for k in keys:
                check(bool(k["name"]), "%s: a key without a name" % size)
                check(k["r"] - k["x"] >= 44 and k["b"] - k["y"] >= 44, "%s: %s is %dx%d px" % (
                    size, k["name"], k["r"] - k["x"], k["b"] - k["y"]))
                check(k["x"] >= 0 and k["y"] >= 0 and k["r"] <= page["w"] and k["b"] <= page["h"],
                      "%s: %s is outside the viewport: %s" % (size, k["name"], k))
                check(not k["over"], "%s: %s lies over the screen" % (size, k["name"]))

        b.call("Emulation.setDeviceMetricsOverride", width=390, height=844, deviceScaleFactor=2, mobile=True)
        b.open(page_url(site, program="COMMAND"))
        b.eval("qim.ready")
        b.tap("#key-abc")
        check(b.eval("document.activeElement.id") == "type-in", "the abc key brings up the system keyboard")

        def typed(text):
            b.call("Input.insertText", text=text)
        typed("ECHO touchx")
        for kind in ("keyDown", "keyUp"):  # the system keyboard's Backspace, which edits its field
            b.call("Input.dispatchKeyEvent", type=kind, key="Backspace", code="Backspace", windowsVirtualKeyCode=8)
        b.tap("#key-enter")
        b.wait_for("/\\ntouch\\r?\\n/.test(qim.text)", timeout=30)
        check(b.eval("document.activeElement.id") == "type-in", "the on-screen Enter leaves the system keyboard up")
        # The grabber under the viewer; sticky Ctrl, then Enter: a capture.
        captures = "qim.files().filter((f) => /^QIM\\d+\\.QIM$/i.test(f.name)).length"
        before = b.eval(captures)
        for line in ("QIMGRAB", "QIMVIEW"):
            typed(line)
            b.tap("#key-enter")
        b.wait_for("document.getElementById('screen').height === 480", timeout=30)
        b.tap("#key-ctrl")
        check(b.eval("document.getElementById('key-ctrl').getAttribute('aria-pressed')") == "true",
              "a tapped Ctrl stays down")
        b.tap("#key-enter")
        b.wait_for("%s > %d" % (captures, before), timeout=30)
        check(b.eval("document.getElementById('key-ctrl').getAttribute('aria-pressed')") == "false",
              "Ctrl is let go after the next key")
        # An empty name ends the viewer; an Enter tapped while the grabber's pop-up still runs is its.
        for _ in range(5):
            b.tap("#key-enter")
            try:
                b.wait_for("document.getElementById('screen').height === 400", timeout=10)
                break
            except RuntimeError:
                pass
        check(b.eval("document.getElementById('screen').height") == 400, "Enter on the phone ends the viewer")
        typed("EXIT")
        b.tap("#key-enter")
        check(b.eval("qim.exited") == 0, "EXIT typed on the phone ends the prompt with 0")
    finally:
        b.call("Emulation.clearDeviceMetricsOverride")
        b.call("Emulation.setTouchEmulationEnabled", enabled=False)


def page_controls(b, site, work):
    """Errors on the page, the loading bar on a slow line, restart, the link of a run, a named screen."""
    b.open(page_url(site, program="NOSUCH"))
    b.wait_for("qim.exitStatus !== null", timeout=30)
    shown = b.eval("document.getElementById('messages').textContent")
    check("NOSUCH" in shown, "an unknown program is said on the page: %r" % shown)
    b.open(page_url(site, keys="{bad"))
    b.wait_for("document.getElementById('messages').textContent.includes('bad key script')", timeout=30)

    b.call("Network.enable")
    b.call("Network.setCacheDisabled", cacheDisabled=True)
    b.call("Network.emulateNetworkConditions", offline=False, latency=50, downloadThroughput=4_000_000 / 8,
           uploadThroughput=1_000_000 / 8)
    try:
        b.open(page_url(site, program="COMMAND"))
        b.eval("qim.ready")
        steps = b.eval("qim.progress")
        check(len(set(steps)) >= 3 and steps == sorted(steps) and steps[-1] == 1,
              "the loading bar moves on a slow line: %s" % steps[:20])
    finally:
        b.call("Network.emulateNetworkConditions", offline=False, latency=0, downloadThroughput=-1, uploadThroughput=-1)
        b.call("Network.setCacheDisabled", cacheDisabled=False)
    check(b.eval("document.getElementById('loading').hidden"), "the loading bar goes once the screen is there")
    check(b.eval("document.getElementById('screen').getAttribute('aria-label')"), "the screen has a name")

    keys = "{wait:1}DIR{enter}"
    url = page_url(site, program="PCX2QIM", args="ROCKET", keys=keys)
    b.open(url)
    b.eval("qim.ready")
    b.click("#copy-link")
    b.wait_for("qim.link !== null", timeout=10)
    params = urllib.parse.parse_qs(urllib.parse.urlparse(b.eval("qim.link")).query)
    check(params == {"program": ["PCX2QIM"], "args": ["ROCKET"], "keys": [keys]},
          "the copied link carries the program, its arguments and keys: %s" % params)
    b.eval("window.resetMark = 1")
    b.click("#restart")
    wait_reloaded(b)
    check(b.eval("location.href") == url, "restart runs the same address again: %s" % b.eval("location.href"))
    b.eval("document.getElementById('pick').value = 'QIMVIEW'; document.getElementById('pick-args').value = 'HUBBLE'")
    b.eval("window.resetMark = 1")
    b.click("#run")
    wait_reloaded(b)
    check(b.eval("qim.argv").count("QIMVIEW") == 1 and "HUBBLE" in b.eval("qim.argv"),
          "the program picker runs QIMVIEW HUBBLE: %s" % b.eval("qim.argv"))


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


def wait_navigated(b, expression, timeout=60):
    """Waits for a page that a click loads: calls may fail while the old page goes away."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            if b.eval("document.readyState === 'complete' && !!(%s)" % expression):
                return
        except RuntimeError:
            pass
        time.sleep(0.1)
    raise RuntimeError("no page with " + expression + ": at " + str(b.eval("location.href")))


def viewer_link(b, site, qim, seed, work):
    """A picture of drive C: opens in the viewer by its link from the listing, QIM as `qim topng` shows it,
    PCX as PCX2QIM's QIM of it; the name in any case; a missing file said; the way back to the page."""
    here = os.path.join(work, "viewer-link")
    os.makedirs(here)
    for name in ("ASTRO.qim", "ROCKET.qim"):
        shutil.copy(os.path.join(seed, name), here)
        subprocess.run([qim, "topng", name], cwd=here, check=True, timeout=60)
    start = page_url(site, program="COMMAND")
    b.open(start)
    b.eval("qim.ready")
    b.wait_for("qim.saved()", timeout=30)
    b.click('#listing a[aria-label="View ASTRO.qim in the QIM viewer"]')
    wait_navigated(b, "location.pathname.endsWith('/viewer.html') && window.qimViewer")
    # (how the viewer was reached, the picture's PNG by qim topng or None for an error that names the file)
    cases = [(None, "ASTRO.png"), ("rocket.pcx", "ROCKET.png"), ("NOSUCH.QIM", None)]
    for asked, png in cases:
        if asked:
            b.open(site.url("viewer.html?file=" + asked), page_object="qimViewer")
        b.wait_for("qimViewer.shown.length > 0 || qimViewer.errors.length > 0", timeout=30)
        if png is None:
            check(b.eval("qimViewer.errors.some((e) => e.includes('NOSUCH.QIM'))"),
                  "the viewer says %s is not there: %s" % (asked, b.eval("qimViewer.errors")))
            continue
        check(b.eval("qimViewer.errors") == [], "viewing %s: %s" % (asked, b.eval("qimViewer.errors")))
        (w, h), want = rgba_of_png(os.path.join(here, png))
        got = base64.b64decode(b.eval("qimViewer.pixels(0)"))
        check(got == want, "the viewer's %s differs from %s at %s" % (asked, png, first_difference(got, want, w)))
        if asked is None:
            b.click("#back")
            wait_navigated(b, "window.qim && location.pathname.endsWith('/index.html')")
            check(b.eval("location.href") == start, "the way back leads to %s, not %s" % (start, b.eval("location.href")))


# axe-core from npm at the version tests/front/web/package-lock.json fixes (scripts/setup.sh installs it).
AXE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "node_modules", "axe-core", "axe.min.js")


def axe_violations(b):
    """axe-core's serious and critical findings on the page as it is now: [(impact, rule, elements)]."""
    if not b.eval("typeof axe !== 'undefined'"):
        if not os.path.exists(AXE):
            raise SystemExit("FAIL: %s is missing: run scripts/setup.sh, which installs it from npm" % AXE)
        b.eval(open(AXE).read() + ";0")
    return b.eval("axe.run(document).then((r) => r.violations.filter((v) => v.impact === 'serious' ||"
                  " v.impact === 'critical').map((v) => [v.impact, v.id + ': ' + v.help,"
                  " v.nodes.slice(0, 5).map((n) => n.target.join(' '))]))")


def focus_ring(b):
    """The focused element and whether its focus shows (an outline or a ring of shadow)."""
    return b.eval("(() => { const e = document.activeElement; const s = getComputedStyle(e);"
                  " const l = e.closest('label'); const ls = l && getComputedStyle(l);"
                  " const shows = (st) => (st.outlineStyle !== 'none' && parseFloat(st.outlineWidth) > 0) ||"
                  " st.boxShadow !== 'none';"
                  " return [e.id || e.tagName + ':' + (e.getAttribute('aria-label') || e.textContent).slice(0, 30),"
                  " shows(s) || (!!ls && shows(ls) && s.opacity === '0')]; })()")


def accessibility(b, site, work):
    """axe-core finds nothing serious or critical on the pages: the virtual PC's (on a desktop, on a phone,
    with a question open) and the viewer's with a picture; every control is reached with Tab, and its
    focus shows; the screen gives the keyboard back with Ctrl+Alt+Q."""
    cases = [("index.html?program=COMMAND", "qim", False, None), ("index.html?program=COMMAND", "qim", True, None),
             ("index.html?program=COMMAND", "qim", False, "#reset"), ("viewer.html?file=ASTRO.qim", "qimViewer", False, None)]
    try:
        for url, page_object, phone, opened in cases:
            if phone:
                b.call("Emulation.setDeviceMetricsOverride", width=390, height=844, deviceScaleFactor=2, mobile=True)
                b.call("Emulation.setTouchEmulationEnabled", enabled=True, maxTouchPoints=5)
            b.open(site.url(url), page_object=page_object)
            b.eval(page_object + ".ready")
            if page_object == "qimViewer":
                b.wait_for("qimViewer.shown.length === 1 || qimViewer.errors.length > 0", timeout=30)
            if opened:
                b.click(opened)
                b.wait_for("document.getElementById('ask').open", timeout=20)
            what = "%s%s%s" % (url, " on a phone" if phone else "", " with %s's question" % opened if opened else "")
            found = axe_violations(b)
            check(found == [], "axe-core on %s: %s" % (what, json.dumps(found, indent=1)))
            if opened:
                b.key("Escape")
            if phone:
                b.call("Emulation.clearDeviceMetricsOverride")
                b.call("Emulation.setTouchEmulationEnabled", enabled=False)
    finally:
        b.call("Emulation.clearDeviceMetricsOverride")
        b.call("Emulation.setTouchEmulationEnabled", enabled=False)

    # Tab through the page from its top: the screen keeps Tab, Ctrl+Alt+Q goes on past it.
    b.open(page_url(site, program="COMMAND"))
    b.eval("qim.ready")
    b.eval("document.querySelector('header a').focus()")
    reached = [focus_ring(b)]
    for _ in range(80):
        if reached and reached[-1][0] == "screen":
            b.key("KeyQ", "q", modifiers=3)  # Alt (1) and Ctrl (2)
        else:
            for kind in ("keyDown", "keyUp"):
                b.call("Input.dispatchKeyEvent", type=kind, key="Tab", code="Tab", windowsVirtualKeyCode=9)
        now = focus_ring(b)
        if now[0] in [r[0] for r in reached] or now[0].startswith("BODY"):
            break
        reached.append(now)
    names = [r[0] for r in reached]
    for control in ("screen", "pick", "run", "restart", "copy-link", "upload", "download-zip", "reset"):
        check(control in names, "Tab reaches #%s: %s" % (control, names))
    for name, shows in reached:
        check(shows, "the keyboard's focus on %s does not show" % name)


def offline(b, site, work):
    """After one visit the pages run with no network (the server gone and the browser offline); the site
    can be installed; the next build's worker takes over on the next visit and drops the old cache."""
    sw = open(os.path.join(site.root, "qim-sw.js")).read()
    cache = re.search(r"const CACHE = '([^']+)'", sw).group(1)
    files = re.findall(r"'([^']+)'", re.search(r"const FILES = \[([^\]]*)\]", sw).group(1))
    kept = ("caches.open(%s).then((c) => c.keys()).then((k) => k.map((r) => new URL(r.url).pathname.slice(1)))")

    def wait_kept(name):
        b.wait_for("navigator.serviceWorker.controller !== null", timeout=60)
        deadline = time.time() + 60
        while time.time() < deadline and b.eval("caches.keys()") != [name]:
            time.sleep(0.2)
        check(b.eval("caches.keys()") == [name], "the site is kept in cache %s alone: %s" % (name, b.eval("caches.keys()")))

    b.open(page_url(site, program="COMMAND"))
    b.eval("qim.ready")
    wait_kept(cache)
    got = sorted(b.eval(kept % json.dumps(cache)))
    check(got == sorted(f.replace("./", "") for f in files), "the cache holds the site's files: %s" % got)
    errors = b.call("Page.getInstallabilityErrors")["installabilityErrors"]
    check(errors == [], "the site can be installed: %s" % errors)
    try:
        site.stop()
        b.call("Network.enable")
        b.call("Network.emulateNetworkConditions", offline=True, latency=0, downloadThroughput=-1, uploadThroughput=-1)
        b.open(page_url(site, program="COMMAND", keys="VER{enter}EXIT{enter}"))
        check(b.eval("qim.exited") == 0 and "QIM DOS Version" in b.eval("qim.text"),
              "offline, the prompt runs VER and EXIT: %r %s" % (b.eval("qim.text"), b.eval("qim.errors")))
        b.open(site.url("viewer.html?file=ASTRO.qim"), page_object="qimViewer")
        b.wait_for("qimViewer.shown.length === 1 || qimViewer.errors.length > 0", timeout=30)
        check(b.eval("qimViewer.errors") == [], "offline, the viewer shows ASTRO.qim: %s" % b.eval("qimViewer.errors"))
    finally:
        b.call("Network.emulateNetworkConditions", offline=False, latency=0, downloadThroughput=-1, uploadThroughput=-1)
        if site.proc is None:
            site.start()

    # Another build of the site on the same address: its worker, its cache, its pages, offline too.
    newer = os.path.join(work, "newer-site")
    shutil.copytree(site.root, newer)
    with open(os.path.join(newer, "qim-sw.js"), "w") as f:
        f.write(sw.replace(cache, cache + "-newer"))
    index = os.path.join(newer, "index.html")
    html = open(index).read()
    with open(index, "w") as f:
        f.write(html.replace("<title>QIM suite</title>", "<title>QIM suite, newer</title>"))
    site.stop()
    try:
        site.start(newer)
        b.open(page_url(site, program="COMMAND"))
        b.eval("qim.ready")
        wait_kept(cache + "-newer")
        site.stop()
        b.call("Network.emulateNetworkConditions", offline=True, latency=0, downloadThroughput=-1, uploadThroughput=-1)
        b.open(page_url(site, program="COMMAND", keys="EXIT{enter}"))
        check(b.eval("qim.exited") == 0, "offline, the newer page runs")
        check(b.eval("document.title") == "QIM suite, newer", "offline, the page is the newer build's: %r" % b.eval(
            "document.title"))
    finally:
        b.call("Network.emulateNetworkConditions", offline=False, latency=0, downloadThroughput=-1, uploadThroughput=-1)
        site.stop()
        site.start()
        b.open(page_url(site, program="COMMAND", keys="EXIT{enter}"))
        b.eval("qim.exited")


def main():
    site_dir, qimpc, qim = sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
    only = set(sys.argv[4:])
    if not os.path.exists(os.path.join(site_dir, "qim.wasm")):
        print("no web build in %s (cmake --preset web && cmake --build --preset web): skipped" % site_dir)
        return 77
    seed = os.path.join(os.path.dirname(os.path.abspath(site_dir)), "drive-seed")
    work = tempfile.mkdtemp(prefix="qim-web-test-")
    try:
        with Site(site_dir) as site, Browser() as b:
            cases = {"demo_frames": lambda: demo_frames(b, site, qimpc, seed, work),
                     "final_screen": lambda: final_screen(b, site, qimpc, seed, work),
                     "prompt_session": lambda: prompt_session(b, site, qimpc, seed, work),
                     "typed_keys": lambda: typed_keys(b, site),
                     "grabber_capture": lambda: grabber_capture(b, site, qimpc, seed, work),
                     "chosen_files": lambda: chosen_files(b, site, seed, work),
                     "saved_at_once": lambda: saved_at_once(b, site, seed, work),
                     "zip_files": lambda: zip_files(b, site, seed, work),
                     "two_tabs": lambda: two_tabs(b, site, seed, work),
                     "reset_drive": lambda: reset_drive(b, site, seed, work),
                     "window_sizes": lambda: window_sizes(b, site, work),
                     "touch_keys": lambda: touch_keys(b, site, work),
                     "page_controls": lambda: page_controls(b, site, work),
                     "viewer_link": lambda: viewer_link(b, site, qim, seed, work),
                     "accessibility": lambda: accessibility(b, site, work),
                     "viewer_page": lambda: viewer_page(b, site, qim, seed, work),
                     "offline": lambda: offline(b, site, work)}
            for name, case in cases.items():
                if only and name not in only:
                    continue
                print("case " + name, flush=True)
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
