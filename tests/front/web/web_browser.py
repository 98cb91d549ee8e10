"""Headless chromium driven through its DevTools protocol, and the site served by python3 -m http.server.

Used by the web page test and by the measurements: `with Site(dir) as site, Browser() as b:` then
`b.open(site.url("index.html?..."))`, `b.eval("expression")`, `b.key("KeyA")`.
"""

import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

import websocket  # python3-websocket


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Site:
    """A static server for `root` on a free local port, for the time of a `with`."""

    def __init__(self, root):
        self.root = root
        self.port = free_port()
        self.proc = None

    def __enter__(self):
        self.start()
        return self

    def start(self, root=None):
        """Serves `root` (the first one if not given) on the site's port: the same origin, perhaps another
        version of the site."""
        self.proc = subprocess.Popen(
            [sys.executable, "-m", "http.server", str(self.port), "--bind", "127.0.0.1", "--directory",
             root or self.root], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 20
        while time.time() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("the local web server did not start")

    def stop(self):
        """The server goes away: the site is offline."""
        if self.proc:
            self.proc.terminate()
            self.proc.wait(timeout=10)
            self.proc = None

    def __exit__(self, *exc):
        self.stop()

    def url(self, path):
        return "http://127.0.0.1:%d/%s" % (self.port, path)


class Page:
    """One tab of the browser, driven through its own DevTools connection."""

    def __init__(self, ws_url):
        self.ws = websocket.create_connection(ws_url, timeout=120, suppress_origin=True)
        self.next_id = 0
        self.console = []
        self.events = []  # protocol events other than the console's, for the cases that wait on them
        self.call("Page.enable")
        self.call("Runtime.enable")

    def close(self):
        self.ws.close()

    def call(self, method, **params):
        self.next_id += 1
        my_id = self.next_id
        self.ws.send(json.dumps({"id": my_id, "method": method, "params": params}))
        while True:
            msg = json.loads(self.ws.recv())
            if msg.get("method") == "Runtime.consoleAPICalled":
                self.console.append(" ".join(str(a.get("value", a.get("description", ""))) for a in msg["params"]["args"]))
            elif msg.get("method") == "Runtime.exceptionThrown":
                d = msg["params"]["exceptionDetails"]
                self.console.append("exception: " + d.get("exception", {}).get("description", d.get("text", "")))
            elif "method" in msg:
                self.events.append(msg)
                del self.events[:-200]
            if msg.get("id") == my_id:
                if "error" in msg:
                    raise RuntimeError("%s: %s" % (method, msg["error"]))
                return msg["result"]

    def eval(self, expression):
        """The value of a JavaScript expression, promises awaited."""
        r = self.call("Runtime.evaluate", expression=expression, awaitPromise=True, returnByValue=True)
        if "exceptionDetails" in r:
            raise RuntimeError("%s: %s" % (expression[:80], r["exceptionDetails"].get("exception", {}).get(
                "description", r["exceptionDetails"].get("text"))))
        return r["result"].get("value")

    def open(self, url, page_object="qim"):
        """Loads the page and waits until it has loaded and made its window object."""
        self.call("Page.navigate", url=url)
        self.wait_for("document.readyState === 'complete' && window.%s !== undefined" % page_object)

    def wait_for(self, expression, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.eval("!!(%s)" % expression):
                return
            time.sleep(0.05)
        raise RuntimeError("timed out waiting for " + expression + "\nconsole: " + "\n".join(self.console[-20:]))

    def key(self, code, key=None, down=True, up=True, modifiers=0):
        """A real key event on the focused element, as the keyboard sends it."""
        for kind, wanted in (("rawKeyDown", down), ("keyUp", up)):
            if wanted:
                self.call("Input.dispatchKeyEvent", type=kind, code=code, key=key or code, modifiers=modifiers)

    def center(self, selector):
        return self.eval("(() => { const e = document.querySelector(%s); e.scrollIntoView({block: 'nearest'});"
                         " const r = e.getBoundingClientRect();"
                         " return [r.x + r.width / 2, r.y + r.height / 2]; })()" % json.dumps(selector))

    def click(self, selector):
        box = self.center(selector)
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", type=kind, x=box[0], y=box[1], button="left", clickCount=1)

    def tap(self, selector):
        """A finger's tap on an element, as a touch screen sends it."""
        x, y = self.center(selector)
        self.call("Input.dispatchTouchEvent", type="touchStart", touchPoints=[{"x": x, "y": y}])
        self.call("Input.dispatchTouchEvent", type="touchEnd", touchPoints=[])

    def choose_files(self, selector, paths):
        """Files chosen in a file input, as the file chooser gives them."""
        doc = self.call("DOM.getDocument")["root"]["nodeId"]
        node = self.call("DOM.querySelector", nodeId=doc, selector=selector)["nodeId"]
        self.call("DOM.setFileInputFiles", nodeId=node, files=list(paths))

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", format="png")["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))


class Browser(Page):
    """One headless chromium with a fresh profile; the object is its first tab, tab() opens more."""

    def __init__(self, chromium="chromium", width=1100, height=800):
        self.chromium = chromium
        self.size = (width, height)
        self.profile = None
        self.proc = None
        self.port = None
        self.tabs = []

    def __enter__(self):
        self.profile = tempfile.mkdtemp(prefix="qim-chromium-")
        args = [self.chromium, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--user-data-dir=" + self.profile,
                "--remote-debugging-port=0", "--window-size=%d,%d" % self.size,
                # The page's pacing is its own: a hidden, throttled tab would slow its timers.
                "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                "--autoplay-policy=no-user-gesture-required", "about:blank"]
        # Chromium's sandbox needs user namespaces, which it refuses to use as root.
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.time() + 30
        while not os.path.exists(port_file) or os.path.getsize(port_file) == 0:
            if time.time() > deadline or self.proc.poll() is not None:
                raise RuntimeError("chromium did not start")
            time.sleep(0.05)
        self.port = int(open(port_file).read().split()[0])
        pages = json.load(urllib.request.urlopen("http://127.0.0.1:%d/json/list" % self.port))
        page = next(p for p in pages if p["type"] == "page")
        Page.__init__(self, page["webSocketDebuggerUrl"])
        return self

    def tab(self):
        """Another tab of the same browser (the same profile, so the same IndexedDB)."""
        req = urllib.request.Request("http://127.0.0.1:%d/json/new?about:blank" % self.port, method="PUT")
        info = json.load(urllib.request.urlopen(req))
        t = Page(info["webSocketDebuggerUrl"])
        t.target = info["id"]
        self.tabs.append(t)
        return t

    def close_tab(self, t):
        t.close()
        self.tabs.remove(t)
        urllib.request.urlopen("http://127.0.0.1:%d/json/close/%s" % (self.port, t.target)).read()

    def __exit__(self, *exc):
        for t in self.tabs:
            t.close()
        if getattr(self, "ws", None):
            self.ws.close()
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        shutil.rmtree(self.profile, ignore_errors=True)
