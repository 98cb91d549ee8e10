"""QIM pictures in Python, on libqim.

A QIM picture is 640x480 pixels of 16 colours, the colours as the VGA's DAC holds them (6 bits a
channel, 0..63). Here it is two numpy arrays of uint8:

    indices, palette = qim.read("PICTURE.qim")   # (480, 640) colour numbers 0..15, (16, 3) values 0..63
    qim.write("copy.qim", indices, palette)
    qim.info("PICTURE.qim")["summary"]           # '128434 bytes, complete', as `qim info` says

`import qim` also teaches Pillow the format: Image.open("PICTURE.qim") is a 640x480 image of mode "P"
whose RGB is what `qim topng` writes, and image.save("out.qim") writes one (see qim.pillow). Many files,
on one machine or a dask cluster: qim.batch. Whatever libqim refuses raises qim.Error, a ValueError.
"""
import ctypes
import os

import numpy as np

from . import _lib
from ._lib import Error

__all__ = ["Error", "read", "read_rgba", "write", "encode", "info", "export", "from_rgb", "load",
           "to_rgb8", "from_rgb8", "WIDTH", "HEIGHT", "COLOURS"]

WIDTH = 640
HEIGHT = 480
COLOURS = 16
MAX_FILE_BYTES = 372792  # the longest records and what `qim info` reports after them


def __getattr__(name):
    if name == "__version__":
        return _lib.lib.qim_version().decode()
    raise AttributeError(name)


def _is_path(source):
    return isinstance(source, (str, os.PathLike))


def _bytes_of(source):
    if isinstance(source, (bytes, bytearray, memoryview)):
        return bytes(source)
    raise TypeError(f"a path or bytes, not {type(source).__name__}")


def _picture(indices, palette):
    """The caller's arrays as libqim takes them, or Error saying what is wrong with them."""
    indices = np.asarray(indices)
    palette = np.asarray(palette)
    if indices.shape != (HEIGHT, WIDTH):
        raise Error(f"indices of shape {indices.shape}, not (480, 640)")
    if palette.shape not in ((COLOURS, 3), (COLOURS * 3,)):
        raise Error(f"palette of shape {palette.shape}, not (16, 3)")
    if indices.dtype.kind not in "ui" or palette.dtype.kind not in "ui":
        raise Error("indices and palette are whole numbers (uint8)")
    if indices.min() < 0 or indices.max() > 15:
        raise Error(f"colour numbers are 0 to 15, not {int(indices.min())} to {int(indices.max())}")
    if palette.min() < 0 or palette.max() > 63:
        raise Error(f"palette values are 6-bit, 0 to 63, not {int(palette.min())} to {int(palette.max())}")
    return (np.ascontiguousarray(indices, dtype=np.uint8),
            np.ascontiguousarray(palette.reshape(COLOURS * 3), dtype=np.uint8))


def _new_picture():
    return np.empty((HEIGHT, WIDTH), dtype=np.uint8), np.empty(COLOURS * 3, dtype=np.uint8)


def read(source):
    """The picture of a QIM file (a path, or the file's bytes): (indices, palette), numpy uint8 arrays
    of shapes (480, 640) and (16, 3), palette values 6-bit. A damaged file raises Error."""
    indices, palette = _new_picture()
    if _is_path(source):
        _lib.call(_lib.lib.qim_read_file, _lib.path_bytes(source), _lib.pointer(indices), _lib.pointer(palette))
    else:
        data = _bytes_of(source)
        _lib.call(_lib.lib.qim_decode, data, len(data), _lib.pointer(indices), _lib.pointer(palette))
    return indices, palette.reshape(COLOURS, 3)


def to_rgb8(palette):
    """A 6-bit palette (16, 3) as the screen shows it: 8-bit values, (16, 3)."""
    six = np.ascontiguousarray(np.asarray(palette, dtype=np.uint8).reshape(COLOURS * 3))
    eight = np.empty(COLOURS * 3, dtype=np.uint8)
    _lib.lib.qim_palette_to_rgb8(_lib.pointer(six), _lib.pointer(eight))
    return eight.reshape(COLOURS, 3)


def from_rgb8(palette):
    """8-bit colours (16, 3) as the DAC keeps them: 6-bit values, (16, 3)."""
    eight = np.ascontiguousarray(np.asarray(palette, dtype=np.uint8).reshape(COLOURS * 3))
    six = np.empty(COLOURS * 3, dtype=np.uint8)
    _lib.lib.qim_palette_from_rgb8(_lib.pointer(eight), _lib.pointer(six))
    return six.reshape(COLOURS, 3)


def read_rgba(source):
    """The picture as the screen shows it: (480, 640, 4) uint8 RGBA, alpha 255."""
    indices, palette = read(source)
    rgba = np.empty((HEIGHT, WIDTH, 4), dtype=np.uint8)
    rgba[..., :3] = to_rgb8(palette)[indices]
    rgba[..., 3] = 255
    return rgba


def encode(indices, palette):
    """The bytes of a QIM file for the picture. Should a plane word equal one of the format's markers,
    the colours are numbered anew (the same picture on the screen), as `qim` does."""
    indices, palette = _picture(indices, palette)
    out = np.empty(_lib.MAX_ENCODED_BYTES, dtype=np.uint8)
    written = ctypes.c_size_t(0)
    _lib.call(_lib.lib.qim_encode, _lib.pointer(indices), _lib.pointer(palette), _lib.pointer(out),
              out.size, ctypes.byref(written))
    return out[:written.value].tobytes()


def write(path, indices, palette):
    """Writes the picture as the QIM file `path`: whole under a temporary name, then renamed onto it
    (replacing a file there), so that no half-written file is ever left."""
    indices, palette = _picture(indices, palette)
    _lib.call(_lib.lib.qim_write_file, _lib.path_bytes(path), _lib.pointer(indices), _lib.pointer(palette))


def info(source):
    """What `qim info` says of a file (a path or bytes), as a dict: summary (the line after the name),
    size, clean, planes_complete, overflowed_planes (plane numbers), trailing_bytes, records (one dict
    per record the file starts) and palette ((16, 3), 6-bit). A damaged file is described, not refused."""
    out = _lib._Info()
    if _is_path(source):
        _lib.call(_lib.lib.qim_inspect_file, _lib.path_bytes(source), ctypes.byref(out))
    else:
        data = _bytes_of(source)
        _lib.call(_lib.lib.qim_inspect, data, len(data), ctypes.byref(out))
    records = []
    for r in out.records[:out.record_count]:
        records.append({name: (bool(getattr(r, name)) if name == "complete" else int(getattr(r, name)))
                        for name, _ in _lib._Record._fields_})
    return {
        "summary": out.summary.decode("utf-8", "replace"),
        "size": int(out.size),
        "clean": bool(out.clean),
        "planes_complete": int(out.planes_complete),
        "overflowed_planes": [p for p in range(4) if out.overflowed_planes >> p & 1],
        "trailing_bytes": int(out.trailing_bytes),
        "records": records,
        "palette": np.array(out.palette, dtype=np.uint8).reshape(COLOURS, 3),
    }


def export(indices, palette, format="png"):
    """The picture as the bytes of a file of `format`: "png" (`qim topng`), "ppm", "pcx" or "qim"."""
    if format not in _lib.FORMATS:
        raise Error(f"unknown format {format!r} (png, ppm, pcx or qim)")
    indices, palette = _picture(indices, palette)
    out = _lib._u8p()
    size = ctypes.c_size_t(0)
    _lib.call(_lib.lib.qim_export, _lib.pointer(indices), _lib.pointer(palette), _lib.FORMATS[format],
              ctypes.byref(out), ctypes.byref(size))
    try:
        return ctypes.string_at(out, size.value)
    finally:
        _lib.lib.qim_free(out)


def _options(fit=False, fill=False, quantize=False, dither=True, border=(0, 0, 0)):
    if fit and fill:
        raise Error("fit and fill exclude each other")
    if isinstance(border, str):
        text = border.lstrip("#")
        if len(text) != 6:
            raise Error(f"bad colour {border!r} (expected RRGGBB, hexadecimal)")
        try:
            border = tuple(bytes.fromhex(text))
        except ValueError:
            raise Error(f"bad colour {border!r} (expected RRGGBB, hexadecimal)") from None
    border = tuple(int(v) for v in border)
    if len(border) != 3 or not all(0 <= v <= 255 for v in border):
        raise Error(f"bad border colour {border!r} (three 8-bit values)")
    o = _lib._ConvertOptions()
    o.geometry = _lib.GEOMETRY["fit" if fit else "fill" if fill else "exact"]
    o.quantize = 1 if quantize else 0
    o.no_dither = 0 if dither else 1
    o.border[:] = border
    return o


def from_rgb(rgb, **options):
    """An (height, width, 3) uint8 RGB array as a QIM picture (indices, palette), by the rules of
    `qim frompng`: as it is when 640x480 of at most 16 colours; otherwise with fit=True (inside 640x480
    on border=(r, g, b) or "RRGGBB"), fill=True (covering it) or quantize=True (640x480 of more colours),
    dithered unless dither=False. A picture none of these allow raises Error saying why."""
    rgb = np.asarray(rgb)
    if rgb.ndim != 3 or rgb.shape[2] != 3 or rgb.dtype != np.uint8:
        raise Error(f"an RGB picture is a (height, width, 3) uint8 array, not {rgb.dtype} {rgb.shape}")
    rgb = np.ascontiguousarray(rgb)
    o = _options(**options)
    indices, palette = _new_picture()
    _lib.call(_lib.lib.qim_from_rgb, _lib.pointer(rgb.reshape(-1)), rgb.shape[1], rgb.shape[0], 0, ctypes.byref(o),
              _lib.pointer(indices), _lib.pointer(palette))
    return indices, palette.reshape(COLOURS, 3)


def load(source, **options):
    """A PNG, PPM/PGM/PBM, PCX or QIM file (a path or bytes) as a QIM picture (indices, palette), as the
    `qim` command for its kind converts it; the options are from_rgb's."""
    o = _options(**options)
    indices, palette = _new_picture()
    if _is_path(source):
        _lib.call(_lib.lib.qim_import_file, _lib.path_bytes(source), ctypes.byref(o), _lib.pointer(indices),
                  _lib.pointer(palette))
    else:
        data = _bytes_of(source)
        _lib.call(_lib.lib.qim_import, data, len(data), b"input", ctypes.byref(o), _lib.pointer(indices),
                  _lib.pointer(palette))
    return indices, palette.reshape(COLOURS, 3)


# Pillow learns the format on import, where Pillow is installed.
try:
    import PIL  # noqa: F401
except ImportError:  # pragma: no cover - Pillow absent
    PIL = None
if PIL is not None:
    from . import pillow  # noqa: E402,F401
