#!/usr/bin/python3
"""The gdk-pixbuf loader, as a GTK program uses it: QIM files load with the pixels `qim toppm` gives,
by name, by MIME type (extension, and the palette rule for a file without one), and bad files fail
with an error instead of a picture.

Usage: pixbuf_loader.py QUERY_LOADERS MODULE QIM_TOOL MIME_XML QIM_FILE...
Runs with Debian's python3, which has PyGObject (python3-gi).
"""
import os
import subprocess
import sys
import tempfile
import unittest

QUERY_LOADERS, MODULE, QIM_TOOL, MIME_XML = sys.argv[1:5]
PICTURES = sys.argv[5:]
del sys.argv[1:]

scratch = tempfile.TemporaryDirectory(prefix="qim-pixbuf-")
# Only this module, registered as the package's trigger would register it, and a MIME database that
# knows image/x-qim.
cache = os.path.join(scratch.name, "loaders.cache")
with open(cache, "w") as out:
    subprocess.run([QUERY_LOADERS, MODULE], stdout=out, check=True)
mime = os.path.join(scratch.name, "share", "mime")
os.makedirs(os.path.join(mime, "packages"))
with open(MIME_XML, "rb") as src, open(os.path.join(mime, "packages", "qim.xml"), "wb") as dst:
    dst.write(src.read())
subprocess.run(["update-mime-database", mime], check=True, capture_output=True)
os.environ["GDK_PIXBUF_MODULE_FILE"] = cache
os.environ["XDG_DATA_DIRS"] = os.path.join(scratch.name, "share") + ":/usr/share"
os.environ["XDG_DATA_HOME"] = os.path.join(scratch.name, "home")

import gi  # noqa: E402  (after the environment that GLib reads once)

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib  # noqa: E402


def ppm_pixels(path):
    """The RGB bytes of `qim toppm PATH`."""
    with open(path, "rb") as picture:
        data = subprocess.run([QIM_TOOL, "toppm", "-"], stdin=picture, stdout=subprocess.PIPE, check=True).stdout
    fields, pos = [], 0
    while len(fields) < 4:  # P6 width height maxval, each after white space
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    assert fields == [b"P6", b"640", b"480", b"255"], fields
    return data[pos + 1:]


def pixbuf_pixels(pixbuf):
    """The RGB bytes of a pixbuf, row by row without the row padding."""
    assert (pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_n_channels()) == (640, 480, 3)
    data, stride = pixbuf.get_pixels(), pixbuf.get_rowstride()
    return b"".join(data[y * stride:y * stride + 640 * 3] for y in range(480))


def load_by_name(data):
    loader = GdkPixbuf.PixbufLoader.new_with_type("qim")
    # In pieces, as a viewer reading a file feeds them.
    for start in range(0, len(data), 4096):
        loader.write(data[start:start + 4096])
    loader.close()
    return loader.get_pixbuf()


class PixbufLoader(unittest.TestCase):
    def test_pixels_equal_the_host_tools(self):
        for path in PICTURES:
            with self.subTest(picture=os.path.basename(path)):
                with open(path, "rb") as f:
                    data = f.read()
                want = ppm_pixels(path)
                self.assertEqual(pixbuf_pixels(load_by_name(data)), want)
                self.assertEqual(pixbuf_pixels(GdkPixbuf.Pixbuf.new_from_file(path)), want)
                # Without the extension, the MIME type's palette rule finds the loader.
                bare = os.path.join(scratch.name, "picture")
                with open(bare, "wb") as f:
                    f.write(data)
                self.assertEqual(pixbuf_pixels(GdkPixbuf.Pixbuf.new_from_file(bare)), want)

    def test_the_format_is_registered_under_its_type(self):
        formats = {f.get_name(): f for f in GdkPixbuf.Pixbuf.get_formats()}
        self.assertIn("qim", formats)
        self.assertEqual(formats["qim"].get_mime_types(), ["image/x-qim"])
        self.assertEqual(formats["qim"].get_extensions(), ["qim"])
        # The licence of the project (LICENSE), as viewers show it in their format lists.
        self.assertEqual(formats["qim"].get_license(), "MIT")

    def test_bad_files_fail_with_an_error(self):
        with open(PICTURES[0], "rb") as f:
            good = f.read()
        cases = {
            "empty": b"",
            "inside the palette": good[:20],
            "inside the first plane": good[:200],
            "without the last end marker": good[:-2],
            "longer than any QIM file": bytes(48) + b"\x00\x01" * (1 << 20),
        }
        for name, data in cases.items():
            with self.subTest(case=name):
                with self.assertRaises(GLib.Error):
                    load_by_name(data)
                path = os.path.join(scratch.name, "bad.qim")
                with open(path, "wb") as f:
                    f.write(data)
                with self.assertRaises(GLib.Error):
                    GdkPixbuf.Pixbuf.new_from_file(path)

    def test_a_size_only_query_reads_the_size(self):
        info = GdkPixbuf.Pixbuf.get_file_info(PICTURES[0])
        self.assertIsNotNone(info[0])
        self.assertEqual((info.width, info.height), (640, 480))


if __name__ == "__main__":
    unittest.main(verbosity=2)
