// Writes the tray icon's drawing as a PNG file of the given size, for the
// icon theme of an installed program:  sorv_icon_png SIZE FILE
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/desktop/tray_icon.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: sorv_icon_png SIZE FILE\n");
    return 2;
  }
  const int size = std::atoi(argv[1]);
  if (size < 1 || size > 1024) {
    std::fprintf(stderr, "sorv_icon_png: size %s out of range 1-1024\n", argv[1]);
    return 2;
  }
  // The tray's pixels are ARGB; a pixbuf wants RGBA.
  const std::vector<std::uint8_t> argb = desktop::trayIconPixels(size);
  std::vector<guchar> rgba(argb.size());
  for (std::size_t i = 0; i < argb.size(); i += 4) {
    rgba[i] = argb[i + 1];
    rgba[i + 1] = argb[i + 2];
    rgba[i + 2] = argb[i + 3];
    rgba[i + 3] = argb[i];
  }
  GdkPixbuf* pb = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4,
                                           nullptr, nullptr);
  GError* err = nullptr;
  const bool ok = gdk_pixbuf_save(pb, argv[2], "png", &err, nullptr);
  g_object_unref(pb);
  if (!ok) {
    std::fprintf(stderr, "sorv_icon_png: %s: %s\n", argv[2], err ? err->message : "not written");
    g_clear_error(&err);
    return 1;
  }
  return 0;
}
