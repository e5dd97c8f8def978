// The tray icons: which one a snapshot shows, and the PNG files in the resource folder,
// decoded by libpng.

#include <string>

#include <png.h>

#include "core/files/files.h"
#include "tray/tray.h"

namespace noru {
namespace {

constexpr png_uint_32 kMaxIconSide = 1024;

// libpng's simplified reader, which owns its memory until png_image_free.
struct PngImage {
  PngImage() { image.version = PNG_IMAGE_VERSION; }
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;
  ~PngImage() { png_image_free(&image); }
  png_image image{};
};

Result<shell::TrayImage> decode_png(const std::string& bytes) {
  PngImage png;
  if (!png_image_begin_read_from_memory(&png.image, bytes.data(), bytes.size()))
    return fail(ErrorKind::InvalidInput, "not a PNG image: {}", png.image.message);
  // Tray icons are small; a huge header must not make us allocate gigabytes.
  if (png.image.width > kMaxIconSide || png.image.height > kMaxIconSide)
    return fail(ErrorKind::InvalidInput, "an image of {}x{} pixels is too large for the tray",
                png.image.width, png.image.height);
  png.image.format = PNG_FORMAT_RGBA;
  shell::TrayImage out;
  out.width = png.image.width;
  out.height = png.image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(png.image));
  if (!png_image_finish_read(&png.image, nullptr, out.rgba.data(), 0, nullptr))
    return fail(ErrorKind::InvalidInput, "cannot decode the PNG image: {}", png.image.message);
  return out;
}

}  // namespace

std::string_view tray_icon_path(TrayActivity activity, bool has_notice, bool light) {
  switch (activity) {
    case TrayActivity::Recording:
      return light ? "resources/tray_recording_dark.png" : "resources/tray_recording.png";
    case TrayActivity::Transcribing:
      return light ? "resources/tray_transcribing_dark.png" : "resources/tray_transcribing.png";
    case TrayActivity::Idle: break;
  }
  if (has_notice)
    return light ? "resources/tray_idle_warning_dark.png" : "resources/tray_idle_warning.png";
  return light ? "resources/tray_idle_dark.png" : "resources/tray_idle.png";
}

Result<shell::TrayImage> load_tray_icon(const shell::AppHandle& app, std::string_view path) {
  const std::filesystem::path file = NORU_TRY(app.resolve_resource(path));
  const std::string bytes = NORU_TRY(read_regular_file(file, kMaxTrayIconFileBytes));
  return decode_png(bytes);
}

}  // namespace noru
