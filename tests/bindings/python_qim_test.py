"""The Python package qim as its users call it, against the `qim` tool's own outputs: numpy arrays,
the Pillow plugin, errors, and batches on threads and on a dask LocalCluster of worker processes.

    QIM_LIBRARY=... PYTHONPATH=bindings/python python3 python_qim_test.py QIM_TOOL SAMPLE.qim...
"""
import io
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np
from PIL import Image, UnidentifiedImageError

import qim
import qim.batch

TOOL = None
SAMPLES = []


def tool(*args, check=True):
    return subprocess.run([TOOL, *args], capture_output=True, check=check)


def tool_rgb(*args):
    """The RGB array of the PNG that `qim ARGS -o -` writes."""
    return np.asarray(Image.open(io.BytesIO(tool(*args, "-o", "-").stdout)).convert("RGB"))


class Scratch(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qim-python-test-")
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def cut_sample(self, keep=1000, name="cut.qim"):
        with open(SAMPLES[0], "rb") as f:
            data = f.read()[:keep]
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def photo(self, width, height, name=None):
        """A picture of many colours, a gradient, as a PNG file when named."""
        y, x = np.mgrid[0:height, 0:width]
        rgb = np.stack([(x * 255 // max(width - 1, 1)), (y * 255 // max(height - 1, 1)),
                        ((x + y) * 7) % 256], axis=2).astype(np.uint8)
        if name is not None:
            Image.fromarray(rgb).save(self.path(name))
        return rgb


class ReadWrite(Scratch):
    def test_read_gives_the_tools_pixels(self):
        for sample in SAMPLES:
            with self.subTest(sample=sample):
                indices, palette = qim.read(sample)
                self.assertEqual((indices.shape, indices.dtype, palette.shape, palette.dtype),
                                 ((480, 640), np.uint8, (16, 3), np.uint8))
                self.assertLessEqual(int(indices.max()), 15)
                self.assertLessEqual(int(palette.max()), 63)
                want = tool_rgb("topng", sample)
                np.testing.assert_array_equal(qim.to_rgb8(palette)[indices], want)
                np.testing.assert_array_equal(qim.read_rgba(sample)[..., :3], want)
                with open(sample, "rb") as f:
                    from_bytes = qim.read(f.read())
                np.testing.assert_array_equal(from_bytes[0], indices)
                np.testing.assert_array_equal(from_bytes[1], palette)

    def test_write_round_trip_and_the_tool_reads_it(self):
        rng = np.random.default_rng(7)
        # Noise makes plane words equal to the format's markers: the colours come back numbered anew,
        # the picture on the screen the same. The others keep their numbers.
        cases = {
            "noise": (rng.integers(0, 16, (480, 640)), rng.integers(0, 64, (16, 3)), False),
            "black": (np.zeros((480, 640), int), np.zeros((16, 3), int), True),
            "bands": (np.repeat(np.arange(480) // 30 % 16, 640).reshape(480, 640), np.arange(48).reshape(16, 3),
                      True),
        }
        for name, (indices, palette, same_numbers) in cases.items():
            with self.subTest(name):
                out = self.path(name + ".qim")
                qim.write(out, indices, palette)
                back, back_palette = qim.read(out)
                np.testing.assert_array_equal(qim.to_rgb8(back_palette)[back], qim.to_rgb8(palette)[indices])
                if same_numbers:
                    np.testing.assert_array_equal(back, indices)
                    np.testing.assert_array_equal(back_palette, palette)
                self.assertTrue(tool("info", out).stdout.endswith(b"complete\n"))
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), qim.encode(indices, palette))
        self.assertEqual(os.path.getsize(self.path("black.qim")), 56)

    def test_info_says_what_qim_info_says(self):
        trailing = self.path("trailing.qim")
        with open(SAMPLES[0], "rb") as f, open(trailing, "wb") as out:
            out.write(f.read() + b"\0" * 6)
        for path in (SAMPLES[0], self.cut_sample(), trailing, self.cut_sample(20, "palette.qim")):
            with self.subTest(path=path):
                line = tool("info", path, check=False).stdout.decode()
                about = qim.info(path)
                self.assertEqual(line, f"{path}: {about['summary']}\n")
                self.assertEqual(about["clean"], path == SAMPLES[0])
                with open(path, "rb") as f:
                    self.assertEqual(qim.info(f.read())["summary"], about["summary"])
        whole = qim.info(SAMPLES[0])
        self.assertEqual(len(whole["records"]), 4)
        self.assertTrue(all(r["complete"] for r in whole["records"]))
        self.assertEqual(qim.info(trailing)["trailing_bytes"], 6)

    def test_export_is_the_tools_output(self):
        indices, palette = qim.read(SAMPLES[0])
        for to in ("png", "ppm", "pcx"):
            with self.subTest(to=to):
                self.assertEqual(qim.export(indices, palette, to), tool("to" + to, SAMPLES[0], "-o", "-").stdout)


class Errors(Scratch):
    def test_bad_input_raises_qim_error(self):
        indices, palette = qim.read(SAMPLES[0])
        png = tool("topng", SAMPLES[0], "-o", "-").stdout
        cases = [
            ("empty bytes", lambda: qim.read(b""), "empty file"),
            ("cut file", lambda: qim.read(self.cut_sample()), "truncated plane 0"),
            ("a PNG", lambda: qim.read(png), "PNG"),
            ("missing file", lambda: qim.read(self.path("missing.qim")), "No such file"),
            ("a folder", lambda: qim.read(self.dir), ""),
            ("colour 16", lambda: qim.write(self.path("x.qim"), np.full((480, 640), 16), palette), "0 to 15"),
            ("palette 64", lambda: qim.encode(indices, np.full((16, 3), 64)), "6-bit"),
            ("negative", lambda: qim.encode(indices - 1.0, palette), "whole numbers"),
            ("shape", lambda: qim.encode(indices[:100], palette), "(480, 640)"),
            ("palette shape", lambda: qim.encode(indices, palette[:8]), "(16, 3)"),
            ("not RGB", lambda: qim.from_rgb(np.zeros((480, 640), np.uint8)), "(height, width, 3)"),
            ("too many colours", lambda: qim.from_rgb(self.photo(640, 480)), "more than 16 colours"),
            ("wrong size", lambda: qim.from_rgb(self.photo(800, 600)), "800x600"),
            ("fit and fill", lambda: qim.from_rgb(self.photo(8, 8), fit=True, fill=True), "exclude"),
            ("bad border", lambda: qim.from_rgb(self.photo(8, 8), fit=True, border="12345"), "RRGGBB"),
            ("bad export", lambda: qim.export(indices, palette, "gif"), "unknown format"),
            ("Pillow, cut .qim", lambda: Image.open(self.cut_sample()), "truncated plane 0"),
        ]
        for name, call, says in cases:
            with self.subTest(name):
                with self.assertRaises(qim.Error) as raised:
                    call()
                self.assertIsInstance(raised.exception, ValueError)
                self.assertIn(says, str(raised.exception))
        self.assertFalse(os.path.exists(self.path("x.qim")), "a refused picture left a file")

    def test_other_files_are_not_taken_for_qim(self):
        # Small bytes at the start, but no QIM file: Pillow goes on to its other formats (TGA takes
        # these bytes) or says it knows no such picture, never qim.Error.
        for name, data in (("small.bin", bytes(range(40)) * 2), ("short.bin", bytes(20))):
            with self.subTest(name):
                with open(self.path(name), "wb") as f:
                    f.write(data)
                try:
                    with Image.open(self.path(name)) as image:
                        self.assertNotEqual(image.format, "QIM")
                except UnidentifiedImageError:
                    pass


class PillowPlugin(Scratch):
    def test_open_is_mode_p_with_the_tools_rgb(self):
        for sample in SAMPLES:
            with self.subTest(sample=sample):
                with Image.open(sample) as image:
                    self.assertEqual((image.format, image.mode, image.size), ("QIM", "P", (640, 480)))
                    np.testing.assert_array_equal(np.asarray(image.convert("RGB")), tool_rgb("topng", sample))
                    np.testing.assert_array_equal(np.asarray(image), qim.read(sample)[0])

    def test_save_keeps_a_picture_of_16_colours(self):
        indices, palette = qim.read(SAMPLES[0])
        with Image.open(SAMPLES[0]) as image:
            image.save(self.path("p.qim"))
            image.convert("RGB").save(self.path("rgb.qim"))
        back, back_palette = qim.read(self.path("p.qim"))
        np.testing.assert_array_equal(back, indices)
        np.testing.assert_array_equal(back_palette, palette)
        with Image.open(self.path("rgb.qim")) as saved:
            np.testing.assert_array_equal(np.asarray(saved.convert("RGB")), tool_rgb("topng", SAMPLES[0]))

    def test_save_converts_as_qim_frompng_does(self):
        cases = [
            ("fit", self.photo(800, 500, "wide.png"), "wide.png", {"fit": True, "border": "204080"},
             ["--fit", "--border", "204080"]),
            ("fill", self.photo(300, 400, "tall.png"), "tall.png", {"fill": True, "dither": False},
             ["--fill", "--no-dither"]),
            ("quantize", self.photo(640, 480, "full.png"), "full.png", {"quantize": True}, ["--quantize"]),
        ]
        for name, rgb, png, options, flags in cases:
            with self.subTest(name):
                Image.fromarray(rgb).save(self.path(name + ".qim"), **options)
                with open(self.path(name + ".qim"), "rb") as f:
                    self.assertEqual(f.read(), tool("frompng", *flags, self.path(png), "-o", "-").stdout)
                self.assertEqual(qim.encode(*qim.load(self.path(png), **options)),
                                 tool("frompng", *flags, self.path(png), "-o", "-").stdout)

    def test_save_refuses_what_needs_an_option_and_leaves_no_file(self):
        for name, size in (("big", (800, 600)), ("colourful", (640, 480))):
            with self.subTest(name):
                target = self.path(name + ".qim")
                with self.assertRaises(qim.Error):
                    Image.fromarray(self.photo(*size)).save(target)
                self.assertFalse(os.path.exists(target))


class Batch(Scratch):
    def check_pngs(self, reports, inputs, out_dir):
        self.assertEqual([r.input for r in reports], inputs)
        for r in reports:
            self.assertIsNone(r.error, r)
            self.assertEqual(os.path.dirname(r.output), out_dir)
            with open(r.output, "rb") as f:
                self.assertEqual(f.read(), tool("topng", r.input, "-o", "-").stdout)

    def test_threads_go_on_after_a_bad_file_and_never_share_an_output(self):
        os.mkdir(self.path("other"))
        twin = self.path("other/" + os.path.basename(SAMPLES[0]))
        shutil.copy(SAMPLES[0], twin)
        inputs = [SAMPLES[0], self.cut_sample(), twin, SAMPLES[-1]]
        out = self.path("out")
        reports = qim.batch.convert(inputs, to="png", out_dir=out)
        self.assertEqual([r.input for r in reports], inputs)
        self.assertIsNone(reports[0].error)
        self.assertIn("truncated plane 0", reports[1].error)
        self.assertIn("is the output of " + SAMPLES[0], reports[2].error)
        self.assertIsNone(reports[3].error)
        self.assertFalse(os.path.exists(os.path.join(out, "cut.png")))
        # Again: the outputs are there, and stay, without force.
        again = qim.batch.convert([SAMPLES[0]], to="png", out_dir=out)
        self.assertIn("exists", again[0].error)
        self.assertIsNone(qim.batch.convert([SAMPLES[0]], to="png", out_dir=out, force=True)[0].error)
        self.assertEqual(sorted(os.listdir(out)), sorted({os.path.splitext(os.path.basename(p))[0] + ".png"
                                                          for p in (SAMPLES[0], SAMPLES[-1])}))

    def test_to_qim_with_options(self):
        self.photo(800, 500, "wide.png")
        [report] = qim.batch.convert([self.path("wide.png")], to="qim", out_dir=self.path("q"), fit=True)
        self.assertIsNone(report.error)
        with open(report.output, "rb") as f:
            self.assertEqual(f.read(), tool("frompng", "--fit", self.path("wide.png"), "-o", "-").stdout)
        [refused] = qim.batch.convert([self.path("wide.png")], to="qim", out_dir=self.path("r"))
        self.assertIn("800x500", refused.error)

    def test_local_cluster_of_processes_and_the_command(self):
        import distributed
        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                      dashboard_address=None) as cluster, distributed.Client(cluster) as client:
            out = self.path("cluster")
            reports = qim.batch.convert(SAMPLES, to="png", out_dir=out, client=client)
            self.check_pngs(reports, SAMPLES, out)
            # The tasks ran in the workers' processes, not in this one.
            pids = set(client.run(os.getpid).values())
            self.assertNotIn(os.getpid(), pids)
            # From a shell, through the scheduler's address; a bad file fails the command, not the batch.
            command = [sys.executable, "-m", "qim.batch", "--scheduler", cluster.scheduler_address, "--to", "ppm",
                       "-o", self.path("shell"), *SAMPLES, self.cut_sample()]
            run = subprocess.run(command, capture_output=True, text=True)
            self.assertEqual(run.returncode, 1, run.stderr)
            self.assertIn("cut.qim: ", run.stderr)
            self.assertIn("truncated plane 0", run.stderr)
            for sample in SAMPLES:
                name = os.path.splitext(os.path.basename(sample))[0] + ".ppm"
                with open(os.path.join(self.path("shell"), name), "rb") as f:
                    self.assertEqual(f.read(), tool("toppm", sample, "-o", "-").stdout)


if __name__ == "__main__":
    TOOL, SAMPLES = sys.argv[1], sys.argv[2:]
    unittest.main(argv=[sys.argv[0], "-v"])
