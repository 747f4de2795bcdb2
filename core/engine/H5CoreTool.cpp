#include "core/engine/H5CoreTool.h"

#include <fontconfig/fontconfig.h>

#include "platform/ui/UIFont.h"

std::optional<std::string> H5CoreTool::dynamicLoadFont(const std::string& path) {
  loads_.fetch_add(1);
  auto family = vor::registerFontFile(path);
  if (!family.ok()) return std::nullopt;
  return *family;
}

vor::Json H5CoreTool::dynamicLoadFontMeta(const std::string& path) {
  int count = 0;
  FcPattern* pattern =
      FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(path.c_str()), 0, nullptr, &count);
  if (!pattern) return nullptr;
  vor::Json meta;
  FcChar8* family = nullptr;
  if (FcPatternGetString(pattern, FC_FAMILY, 0, &family) == FcResultMatch) {
    meta = {{"name", reinterpret_cast<const char*>(family)}};
  }
  FcPatternDestroy(pattern);
  return meta;
}
