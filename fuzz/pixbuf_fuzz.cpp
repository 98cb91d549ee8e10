// Fuzz target for the gdk-pixbuf loader module: any bytes are a file that an image viewer hands the
// module, in pieces whose sizes the first byte chooses, and once more whole through its FILE* entry. A
// load that succeeds must give the host tool's own pixels of the file; a load that fails must say why;
// neither may crash, leak or read outside the pieces.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "lib/formats/qim_file.h"

extern "C" void fill_vtable(GdkPixbufModule* module);

namespace {

using qim::fuzz::require;

struct Loaded {
  GdkPixbuf* pixbuf = nullptr;
  int prepared = 0;
  int updated = 0;
};

void on_prepared(GdkPixbuf* pixbuf, GdkPixbufAnimation*, gpointer data) {
  auto* loaded = static_cast<Loaded*>(data);
  ++loaded->prepared;
  loaded->pixbuf = GDK_PIXBUF(g_object_ref(pixbuf));
}

void on_updated(GdkPixbuf*, int x, int y, int width, int height, gpointer data) {
  require(x == 0 && y == 0 && width == 640 && height == 480);
  ++static_cast<Loaded*>(data)->updated;
}

// The pixbuf holds exactly the host tool's pixels of `file`.
void require_pixels_of(GdkPixbuf* pixbuf, std::span<const uint8_t> file) {
  const qim::formats::Result<qim::formats::Indexed> picture = qim::formats::decode_qim(file);
  require(picture.ok());
  const std::vector<uint8_t> rgb = qim::formats::to_rgb(picture.value());
  require(gdk_pixbuf_get_width(pixbuf) == 640 && gdk_pixbuf_get_height(pixbuf) == 480 &&
          gdk_pixbuf_get_n_channels(pixbuf) == 3 && !gdk_pixbuf_get_has_alpha(pixbuf));
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < 480; ++y) {
    require(std::memcmp(pixels + static_cast<std::ptrdiff_t>(y) * stride,
                        &rgb[static_cast<std::size_t>(y) * 640 * 3], 640 * 3) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  GdkPixbufModule module{};
  fill_vtable(&module);
  const std::size_t piece = 1 + data[0] * 37u;
  const std::span<const uint8_t> file(data + 1, size - 1);

  Loaded loaded;
  GError* error = nullptr;
  gpointer context = module.begin_load(nullptr, on_prepared, on_updated, &loaded, &error);
  require(context != nullptr && error == nullptr);
  bool ok = true;
  for (std::size_t at = 0; ok && at < file.size(); at += piece) {
    // Each piece in a buffer of its own size, so that the sanitizers see a read past it.
    const std::vector<uint8_t> copy(
        file.begin() + static_cast<std::ptrdiff_t>(at),
        file.begin() + static_cast<std::ptrdiff_t>(std::min(file.size(), at + piece)));
    ok = module.load_increment(context, copy.data(), static_cast<guint>(copy.size()), &error);
  }
  if (ok) {
    ok = module.stop_load(context, &error);
  } else {
    require(error != nullptr);
    g_clear_error(&error);
    module.stop_load(context, &error);
  }
  if (ok) {
    require(error == nullptr && loaded.prepared == 1 && loaded.updated == 1);
    require_pixels_of(loaded.pixbuf, file);
  } else {
    require(error != nullptr && error->message != nullptr && loaded.prepared == 0);
  }
  g_clear_error(&error);
  if (loaded.pixbuf != nullptr) g_object_unref(loaded.pixbuf);

  // The whole file through the FILE* entry gives the same verdict.
  FILE* stream = fmemopen(const_cast<uint8_t*>(file.data()), file.size(), "rb");
  if (file.empty()) stream = fopen("/dev/null", "rb");
  require(stream != nullptr);
  GdkPixbuf* whole = module.load(stream, &error);
  std::fclose(stream);
  require((whole != nullptr) == ok && (error == nullptr) == ok);
  if (whole != nullptr) g_object_unref(whole);
  g_clear_error(&error);
  return 0;
}
