"""QIM as a Pillow format, registered by `import qim`:

    Image.open("PICTURE.qim")       # mode "P", 640x480, 16 colours: RGB as `qim topng` writes it
    image.save("out.qim")           # 640x480 of at most 16 colours, as it is
    image.save("out.qim", quantize=True)          # 640x480 of more colours, reduced to 16
    image.save("out.qim", fit=True, border="204080")  # any size, scaled inside 640x480
    image.save("out.qim", fill=True, dither=False)    # any size, scaled to cover 640x480

Saving goes through libqim's conversion, the `qim frompng` tool's own (libimagequant for the 16
colours, its box filter for the scaling), so a picture saved here is the one `qim frompng` makes of it.
An image of mode "P" whose colour numbers are all below 16 keeps its numbering and palette (6-bit, as
the DAC keeps 8-bit values), as a palette PNG does. Transparency is composed onto black.
"""
import numpy as np
from PIL import Image, ImageFile, ImagePalette

from . import Error, encode, from_rgb, from_rgb8, read, to_rgb8, MAX_FILE_BYTES

FORMAT = "QIM"


def _accept(prefix):
    # No signature: the palette's first bytes are 6-bit values, which no other format's signature is.
    return len(prefix) >= 16 and max(prefix[:16]) < 64


class QimImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "QIM picture (640x480, 16 colours)"

    def _open(self):
        data = self.fp.read(MAX_FILE_BYTES + 1)
        if len(data) < 56 or max(data[:48]) >= 64:
            raise SyntaxError("not a QIM file")
        try:
            indices, palette = read(data)
        except Error:
            # A damaged file named .qim is a damaged QIM file, and says so; other files whose first bytes
            # happen to be small are left to the other formats.
            if str(getattr(self, "filename", "") or "").lower().endswith(".qim"):
                raise
            raise SyntaxError("not a QIM file") from None
        self._size = (640, 480)
        self.mode = "P"
        self.palette = ImagePalette.raw("RGB", to_rgb8(palette).tobytes())
        self.info["qim_palette"] = palette
        # The picture is decoded already: the tile hands its colour numbers to the decoder below.
        self.tile = [("qim", (0, 0, 640, 480), 0, (indices.tobytes(),))]


class _QimDecoder(ImageFile.PyDecoder):
    _pulls_fd = True

    def decode(self, buffer):
        self.set_as_raw(self.args[0])
        return -1, 0


def _save(image, fp, filename):
    options = {k: image.encoderinfo[k] for k in ("fit", "fill", "quantize", "dither", "border")
               if k in image.encoderinfo}
    fp.write(encode(*picture_of(image, **options)))


def picture_of(image, **options):
    """A Pillow image as a QIM picture (indices, palette) by the rules of image.save(..., **options)."""
    exact = not any(options.get(k) for k in ("fit", "fill", "quantize"))
    if image.mode == "P" and image.size == (640, 480) and exact and "transparency" not in image.info:
        indices = np.asarray(image, dtype=np.uint8)
        if int(indices.max()) < 16:
            rgb8 = np.zeros(48, dtype=np.uint8)
            given = np.frombuffer(bytes(image.getpalette("RGB") or b"")[:48], dtype=np.uint8)
            rgb8[:given.size] = given
            return indices, from_rgb8(rgb8.reshape(16, 3))
    if image.mode in ("RGBA", "LA", "PA") or "transparency" in image.info:
        rgba = image.convert("RGBA")
        black = Image.new("RGBA", rgba.size, (0, 0, 0, 255))
        rgb = Image.alpha_composite(black, rgba).convert("RGB")
    else:
        rgb = image.convert("RGB")
    return from_rgb(np.asarray(rgb, dtype=np.uint8), **options)


Image.register_open(FORMAT, QimImageFile, _accept)
Image.register_save(FORMAT, _save)
Image.register_extension(FORMAT, ".qim")
Image.register_mime(FORMAT, "image/x-qim")
Image.register_decoder("qim", _QimDecoder)
