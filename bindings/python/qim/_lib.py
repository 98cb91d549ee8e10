"""libqim through ctypes: the library found, its functions typed, a status turned into qim.Error.

The library is looked for, in this order: the file $QIM_LIBRARY names; the one installed beside this
package (the path from this folder, written at installation into _location.py); libqim.so.1 on the
loader's path. ctypes lets go of the interpreter's lock during each call, so threads decode at once.
"""
import ctypes
import os

PIXELS = 640 * 480
PALETTE_BYTES = 48
MAX_ENCODED_BYTES = 153664


class Error(ValueError):
    """A picture libqim refused, or a file it could not read or write; `status` names the kind
    ("truncated", "not-qim", "format", "io", ...)."""

    def __init__(self, message, status="argument"):
        super().__init__(message)
        self.status = status


class _Error(ctypes.Structure):
    _fields_ = [("code", ctypes.c_int), ("message", ctypes.c_char * 256)]


class _Record(ctypes.Structure):
    _fields_ = [(name, ctypes.c_uint64) for name in (
        "offset", "words", "literals", "zero_runs", "ones_runs", "zero_run_words", "ones_run_words",
        "words_given")] + [("complete", ctypes.c_int)]


class _Info(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint64),
        ("clean", ctypes.c_int),
        ("planes_complete", ctypes.c_int),
        ("overflowed_planes", ctypes.c_uint),
        ("trailing_bytes", ctypes.c_uint64),
        ("record_count", ctypes.c_int),
        ("records", _Record * 4),
        ("palette", ctypes.c_uint8 * PALETTE_BYTES),
        ("summary", ctypes.c_char * 256),
    ]


class _ConvertOptions(ctypes.Structure):
    _fields_ = [("geometry", ctypes.c_int), ("quantize", ctypes.c_int), ("no_dither", ctypes.c_int),
                ("border", ctypes.c_uint8 * 3)]


FORMATS = {"qim": 0, "png": 1, "ppm": 2, "pcx": 3}
GEOMETRY = {"exact": 0, "fit": 1, "fill": 2}


def _candidates():
    given = os.environ.get("QIM_LIBRARY")
    if given:
        yield given
        return
    try:
        from ._location import LIBRARY
        yield os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), LIBRARY))
    except ImportError:
        pass
    yield "libqim.so.1"


def _load():
    tried = []
    for name in _candidates():
        try:
            return ctypes.CDLL(name)
        except OSError as e:
            tried.append(str(e))
    raise ImportError("libqim not found: " + "; ".join(tried))


lib = _load()

_u8p = ctypes.POINTER(ctypes.c_uint8)
_err = ctypes.POINTER(_Error)
_SIGNATURES = {
    "qim_version": (ctypes.c_char_p, []),
    "qim_status_name": (ctypes.c_char_p, [ctypes.c_int]),
    "qim_decode": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_size_t, _u8p, _u8p, _err]),
    "qim_decode_rgba": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_size_t, _u8p, _err]),
    "qim_read_file": (ctypes.c_int, [ctypes.c_char_p, _u8p, _u8p, _err]),
    "qim_palette_to_rgb8": (None, [_u8p, _u8p]),
    "qim_palette_from_rgb8": (None, [_u8p, _u8p]),
    "qim_inspect": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(_Info), _err]),
    "qim_inspect_file": (ctypes.c_int, [ctypes.c_char_p, ctypes.POINTER(_Info), _err]),
    "qim_encode": (ctypes.c_int, [_u8p, _u8p, _u8p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t), _err]),
    "qim_write_file": (ctypes.c_int, [ctypes.c_char_p, _u8p, _u8p, _err]),
    "qim_export": (ctypes.c_int, [_u8p, _u8p, ctypes.c_int, ctypes.POINTER(_u8p),
                                  ctypes.POINTER(ctypes.c_size_t), _err]),
    "qim_free": (None, [ctypes.c_void_p]),
    "qim_from_rgb": (ctypes.c_int, [_u8p, ctypes.c_int, ctypes.c_int, ctypes.c_size_t,
                                    ctypes.POINTER(_ConvertOptions), _u8p, _u8p, _err]),
    "qim_import": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p,
                                  ctypes.POINTER(_ConvertOptions), _u8p, _u8p, _err]),
    "qim_import_file": (ctypes.c_int, [ctypes.c_char_p, ctypes.POINTER(_ConvertOptions), _u8p, _u8p, _err]),
}
for _name, (_result, _arguments) in _SIGNATURES.items():
    _function = getattr(lib, _name)
    _function.restype = _result
    _function.argtypes = _arguments


def call(function, *arguments):
    """Calls a libqim function whose last argument is a qim_error; raises Error unless it succeeds."""
    error = _Error()
    status = function(*arguments, ctypes.byref(error))
    if status != 0:
        raise Error(error.message.decode("utf-8", "replace"), lib.qim_status_name(status).decode())


def pointer(array):
    """A uint8 numpy array's data as the pointer libqim takes (the array must be C-contiguous)."""
    return array.ctypes.data_as(_u8p)


def path_bytes(path):
    return os.fsencode(os.fspath(path))
