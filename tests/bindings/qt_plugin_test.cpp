// The Qt plugin as a Qt program meets it, on the offscreen platform: QImageReader lists "qim", reads a
// QIM file (by its suffix and by its content) with the pixels `qim toppm` writes, refuses a damaged one
// without a crash, and QImageWriter writes one that reads back the same.
//   qt_plugin_test QIM_TOOL SAMPLE.qim SCRATCH_DIR   (QT_PLUGIN_PATH: the folder above imageformats/)
#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int failures = 0;

void check(bool ok, const std::string& what) {
  if (!ok) {
    ++failures;
    std::fprintf(stderr, "FAIL: %s\n", what.c_str());
  }
}

// The RGB bytes of `qim toppm FILE`, after the P6 header.
QByteArray tool_rgb(const char* tool, const QString& file) {
  const std::string command = std::string("'") + tool + "' toppm -o - '" + file.toStdString() + "'";
  FILE* p = popen(command.c_str(), "r");
  QByteArray out;
  char chunk[65536];
  for (std::size_t n; p != nullptr && (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;)
    out.append(chunk, static_cast<int>(n));
  if (p != nullptr) pclose(p);
  const QByteArray header("P6\n640 480\n255\n");
  return out.startsWith(header) ? out.mid(header.size()) : QByteArray();
}

QByteArray rgb_of(const QImage& image) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  QByteArray out;
  for (int y = 0; y < rgb.height(); ++y)
    out.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s QIM_TOOL SAMPLE.qim SCRATCH_DIR\n", argv[0]);
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const char* tool = argv[1];
  const QString sample = QString::fromLocal8Bit(argv[2]);
  const QString scratch = QString::fromLocal8Bit(argv[3]);
  const QByteArray want = tool_rgb(tool, sample);
  check(want.size() == 640 * 480 * 3, "qim toppm gave no picture");

  check(QImageReader::supportedImageFormats().contains("qim"), "QImageReader does not list qim");
  check(QImageReader::supportedMimeTypes().contains("image/x-qim"), "QImageReader does not list image/x-qim");
  check(QImageWriter::supportedImageFormats().contains("qim"), "QImageWriter does not list qim");

  QImageReader reader(sample);
  check(reader.canRead() && reader.format() == "qim", "QImageReader cannot read the sample");
  check(reader.size() == QSize(640, 480), "the reader's size is not 640x480");
  const QImage image(sample);
  check(!image.isNull() && image.size() == QSize(640, 480) && image.colorCount() == 16,
        "QImage of the sample: not 640x480 of 16 colours");
  check(rgb_of(image) == want, "QImage's pixels differ from qim toppm");

  // Found by its content, without the suffix.
  QFile file(sample);
  check(file.open(QIODevice::ReadOnly), "cannot open the sample");
  const QByteArray bytes = file.readAll();
  const QString bare = scratch + "/picture";
  QFile out(bare);
  check(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size(), "cannot write a copy");
  out.close();
  QImageReader by_content(bare);
  check(by_content.format() == "qim", "a QIM file without its suffix is not found by its content");
  check(rgb_of(by_content.read()) == want, "read by content: other pixels");

  // Damaged: refused, no picture, no crash.
  for (int keep : {0, 40, 1000}) {
    QByteArray cut = bytes.left(keep);
    QBuffer buffer(&cut);
    buffer.open(QIODevice::ReadOnly);
    QImageReader damaged(&buffer, "qim");
    check(damaged.read().isNull(), "a file cut to " + std::to_string(keep) + " bytes gave a picture");
  }

  // Written and read back: the same screen.
  const QString written = scratch + "/written.qim";
  QImageWriter writer(written, "qim");
  check(writer.write(image), "QImageWriter: " + writer.errorString().toStdString());
  check(rgb_of(QImage(written)) == want, "the written file reads back with other pixels");
  // A picture of more than 16 colours is not written (the tool's --quantize is not Qt's to choose).
  QImage colourful(640, 480, QImage::Format_RGB32);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) colourful.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
  QBuffer sink;
  sink.open(QIODevice::WriteOnly);
  check(!QImageWriter(&sink, "qim").write(colourful), "a picture of many colours was written");

  if (failures > 0) return 1;
  std::printf("Qt plugin: all checks passed\n");
  return 0;
}
