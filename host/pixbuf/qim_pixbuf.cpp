// The gdk-pixbuf loader module for QIM pictures: with it installed in gdk-pixbuf's loader directory,
// every program that reads pictures through gdk-pixbuf (image viewers, file managers, the thumbnailer)
// opens QIM files. It reads through the pure codec, the same decoder as `qim topng`, so a picture shows
// with the colours the screen gives it.
//
// gdk-pixbuf feeds a file in pieces (load_increment); the loader keeps them, up to a bound, and decodes
// at the end (stop_load): a QIM file has no header that would tell the size earlier, and pictures are
// small. The module is loaded into other people's programs and reads untrusted files, so nothing is
// thrown across its C interface and every failure is a GError.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "lib/codec/qim_codec.h"
#include "lib/formats/qim_file.h"
#include "lib/formats/sniff.h"

namespace {

using qim::formats::kHeight;
using qim::formats::kWidth;

// The most a QIM file may hold before the loader gives up: the host tool's bound, so that the two take
// the same files.
constexpr std::size_t kMaxFileBytes = qim::formats::kMaxQimFile;

struct Context {
  GdkPixbufModuleSizeFunc size_func = nullptr;
  GdkPixbufModulePreparedFunc prepared_func = nullptr;
  GdkPixbufModuleUpdatedFunc updated_func = nullptr;
  gpointer user_data = nullptr;
  std::vector<uint8_t> bytes;
};

void set_error(GError** error, GdkPixbufError code, const std::string& text) {
  g_set_error_literal(error, GDK_PIXBUF_ERROR, code, text.c_str());
}

// The picture of a whole file, or nullptr with the reason in `error`.
GdkPixbuf* decode(std::span<const uint8_t> file, GError** error) {
  const qim::formats::Result<qim::formats::Indexed> decoded = qim::formats::decode_qim(file);
  if (!decoded.ok()) {
    set_error(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
              "Not a complete QIM picture: " + decoded.status().message());
    return nullptr;
  }
  const qim::formats::Indexed& picture = decoded.value();
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, kWidth, kHeight);
  if (pixbuf == nullptr) {
    set_error(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "Not enough memory for a 640x480 picture");
    return nullptr;
  }
  const std::vector<uint8_t> rgb = qim::formats::to_rgb(picture);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  for (int y = 0; y < kHeight; ++y) {
    std::memcpy(pixels + static_cast<std::ptrdiff_t>(y) * stride,
                &rgb[static_cast<std::size_t>(y) * kWidth * 3], static_cast<std::size_t>(kWidth) * 3);
  }
  return pixbuf;
}

gpointer begin_load(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
                    GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data, GError** error) {
  try {
    auto* context = new Context;
    context->size_func = size_func;
    context->prepared_func = prepared_func;
    context->updated_func = updated_func;
    context->user_data = user_data;
    return context;
  } catch (const std::bad_alloc&) {
    set_error(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "Not enough memory to load a QIM picture");
    return nullptr;
  }
}

gboolean load_increment(gpointer data, const guchar* buf, guint size, GError** error) {
  auto* context = static_cast<Context*>(data);
  if (size > kMaxFileBytes - context->bytes.size()) {
    set_error(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "Not a QIM picture: longer than any QIM file");
    return FALSE;
  }
  try {
    context->bytes.insert(context->bytes.end(), buf, buf + size);
  } catch (const std::bad_alloc&) {
    set_error(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "Not enough memory to load a QIM picture");
    return FALSE;
  }
  return TRUE;
}

gboolean stop_load(gpointer data, GError** error) {
  auto* context = static_cast<Context*>(data);
  gboolean ok = FALSE;
  try {
    int width = kWidth, height = kHeight;
    // A caller that only wants the size sets it to 0 here: then nothing is decoded.
    if (context->size_func != nullptr) context->size_func(&width, &height, context->user_data);
    if (width == 0 || height == 0) {
      ok = TRUE;
    } else if (GdkPixbuf* pixbuf = decode(context->bytes, error)) {
      if (context->prepared_func != nullptr) context->prepared_func(pixbuf, nullptr, context->user_data);
      if (context->updated_func != nullptr)
        context->updated_func(pixbuf, 0, 0, kWidth, kHeight, context->user_data);
      g_object_unref(pixbuf);
      ok = TRUE;
    }
  } catch (const std::bad_alloc&) {
    set_error(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "Not enough memory to load a QIM picture");
  }
  delete context;
  return ok;
}

GdkPixbuf* load(FILE* file, GError** error) {
  try {
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
      if (got > kMaxFileBytes - bytes.size()) {
        set_error(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "Not a QIM picture: longer than any QIM file");
        return nullptr;
      }
      bytes.insert(bytes.end(), chunk, chunk + got);
    }
    if (std::ferror(file)) {
      set_error(error, GDK_PIXBUF_ERROR_FAILED, "Could not read the QIM file");
      return nullptr;
    }
    return decode(bytes, error);
  } catch (const std::bad_alloc&) {
    set_error(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "Not enough memory to load a QIM picture");
    return nullptr;
  }
}

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
  module->load = load;
  module->begin_load = begin_load;
  module->stop_load = stop_load;
  module->load_increment = load_increment;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
  // A QIM file has no signature, so the module is chosen by the MIME type (image/x-qim, which the
  // desktop files give by extension and by a weak rule on the palette bytes) or asked for by name.
  static GdkPixbufModulePattern signature[] = {{nullptr, nullptr, 0}};
  static gchar* mime_types[] = {const_cast<gchar*>("image/x-qim"), nullptr};
  static gchar* extensions[] = {const_cast<gchar*>("qim"), nullptr};
  info->name = const_cast<gchar*>("qim");
  info->signature = signature;
  info->description = const_cast<gchar*>("QIM picture (640x480, 16 colours)");
  info->mime_types = mime_types;
  info->extensions = extensions;
  info->license = const_cast<gchar*>("MIT");
  info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
}

}  // extern "C"
