/*
 * Registers a font file through the platform layer, or reads its family name with fontconfig
 * without registering it.
 */
#include "core/engine/H5CoreTool.h"

#include <fontconfig/fontconfig.h>

#include "core/base/LMRLOG.h"
#include "platform/ui/FontFiles.h"
#include "platform/ui/UIFont.h"

std::optional<std::string> H5CoreTool::dynamicLoadFont(const std::string& path) {
  // Counted before the attempt, so failed loads are included.
  loads_.fetch_add(1);
  auto family = vor::registerFontFile(path);
  if (!family.ok()) {
    LMRLOG::NSLog("font: " + family.error().message);
    return std::nullopt;
  }
  return *family;
}

vor::Json H5CoreTool::dynamicLoadFontMeta(const std::string& path) {
  // Read as registration reads it: a folder, FIFO or link is never handed to the library.
  auto fd = vor::openFontFile(path);
  if (!fd) return nullptr;
  std::string source = vor::fontSourceOf(*fd);
  int count = 0;
  FcPattern* pattern = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(source.c_str()), 0, nullptr, &count);
  if (!pattern) return nullptr;
  vor::Json meta;
  FcChar8* family = nullptr;
  if (FcPatternGetString(pattern, FC_FAMILY, 0, &family) == FcResultMatch) {
    meta = {{"name", reinterpret_cast<const char*>(family)}};
  }
  // The family string belongs to the pattern, so the pattern may be destroyed only after the JSON
  // has been built from it.
  FcPatternDestroy(pattern);
  return meta;
}
