// The QIM image-format plugin for Qt 5: QImageReader and QImage read QIM files (an 8-bit indexed
// QImage of 16 colours, as the screen shows them), and QImageWriter writes a 640x480 picture of at most
// 16 colours as QIM. On libqim, so that every Qt program sees what `qim topng` writes.
#include <QIODevice>
#include <QImage>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QVariant>
#include <QVector>

#include <vector>

#include <qim.h>

#include "bindings/qt/qim_image_plugin.h"

namespace {

// The most bytes read of a device: a QIM file's longest records and what `qim info` still reports after
// them; the reader ignores anything past the fourth record anyway.
constexpr qint64 kMaxRead = 372792;

class QimHandler : public QImageIOHandler {
 public:
  // QIM has no signature: its 48 palette bytes are 6-bit values, which the signature of no other picture
  // format is, and the smallest file has 56 bytes. The file's suffix or the caller's format choose it.
  static bool looks_like_qim(QIODevice* device) {
    if (device == nullptr) return false;
    const QByteArray head = device->peek(56);
    if (head.size() < 56) return false;
    for (int i = 0; i < QIM_PALETTE_BYTES; ++i)
      if (static_cast<uint8_t>(head[i]) > 63) return false;
    return true;
  }

  bool canRead() const override {
    if (!looks_like_qim(device())) return false;
    setFormat("qim");
    return true;
  }

  bool read(QImage* image) override {
    const QByteArray file = device()->read(kMaxRead);
    std::vector<uint8_t> indices(QIM_PIXELS);
    uint8_t palette[QIM_PALETTE_BYTES];
    uint8_t rgb8[QIM_PALETTE_BYTES];
    if (qim_decode(reinterpret_cast<const uint8_t*>(file.constData()), static_cast<size_t>(file.size()),
                   indices.data(), palette, nullptr) != QIM_OK)
      return false;
    qim_palette_to_rgb8(palette, rgb8);
    QImage out(QIM_WIDTH, QIM_HEIGHT, QImage::Format_Indexed8);
    if (out.isNull()) return false;
    QVector<QRgb> colours(QIM_COLOURS);
    for (int c = 0; c < QIM_COLOURS; ++c) colours[c] = qRgb(rgb8[3 * c], rgb8[3 * c + 1], rgb8[3 * c + 2]);
    out.setColorTable(colours);
    for (int y = 0; y < QIM_HEIGHT; ++y)
      std::copy_n(indices.data() + y * QIM_WIDTH, QIM_WIDTH, out.scanLine(y));
    *image = out;
    return true;
  }

  // A 640x480 picture of at most 16 colours, as it is (`qim frompng` without options).
  bool write(const QImage& image) override {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    if (rgb.isNull()) return false;
    std::vector<uint8_t> indices(QIM_PIXELS), file(QIM_MAX_ENCODED_BYTES);
    uint8_t palette[QIM_PALETTE_BYTES];
    size_t written = 0;
    if (qim_from_rgb(rgb.constBits(), rgb.width(), rgb.height(), static_cast<size_t>(rgb.bytesPerLine()),
                     nullptr, indices.data(), palette, nullptr) != QIM_OK ||
        qim_encode(indices.data(), palette, file.data(), file.size(), &written, nullptr) != QIM_OK)
      return false;
    return device()->write(reinterpret_cast<const char*>(file.data()), static_cast<qint64>(written)) ==
           static_cast<qint64>(written);
  }

  bool supportsOption(ImageOption option) const override { return option == Size; }
  QVariant option(ImageOption option) const override {
    return option == Size ? QVariant(QSize(QIM_WIDTH, QIM_HEIGHT)) : QVariant();
  }
};

}  // namespace

QImageIOPlugin::Capabilities QimPlugin::capabilities(QIODevice* device, const QByteArray& format) const {
  if (format == "qim") return CanRead | CanWrite;
  if (!format.isEmpty()) return {};
  Capabilities caps;
  if (device != nullptr && device->isReadable() && QimHandler::looks_like_qim(device)) caps |= CanRead;
  return caps;
}

QImageIOHandler* QimPlugin::create(QIODevice* device, const QByteArray& format) const {
  auto* handler = new QimHandler;
  handler->setDevice(device);
  handler->setFormat(format.isEmpty() ? QByteArray("qim") : format);
  return handler;
}
