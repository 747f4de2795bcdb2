/*
 * Turns a JSON options object into the typed fields that a camera capture reads. optionWithJSON
 * creates the object, whose constructor sets the camera's defaults, and parse then overwrites them
 * key by key. A key that is absent or has an unusable type mostly leaves its field alone; the
 * duration and the members of a given crop or popover object are assigned even when they are
 * missing.
 */
#include "plugins/camera/KXCameraOption.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/base/KXPluginParamHelper.h"
#include "core/base/LMRKeys.h"
#include "platform/foundation/NSValueReaders.h"

RT_DEFINE(KXCameraOption, KXBaseOption)

namespace {

// Returns a pointer into `o`, valid only as long as `o` is unchanged. A key holding JSON null is
// found, so null here means absent.
const vor::Json* find(const vor::Json& o, const char* key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

bool contains(const vor::Json& array, const char* text) {
  return std::any_of(array.begin(), array.end(), [&](const vor::Json& e) { return e.is_string() && e == text; });
}

}  // namespace

KXCameraOption::KXCameraOption() {
  resize = true;
  quality = 80;
  videoCompress = true;
  compressMode = 1;
}

rt::Ref<KXCameraOption> KXCameraOption::optionWithJSON(const vor::Json& options) {
  auto option = rt::make<KXCameraOption>();
  option->parse(options, {});
  return option;
}

// The rectangle argument is unused: the anchor comes from the "popover" object.
void KXCameraOption::parse(const vor::Json& o, CGRect) {
  if (!o.is_object()) return;

  if (auto* v = find(o, "resolution"); v && v->is_string()) {
    static const std::map<std::string, int64_t> names = {{"640*480", 3}, {"1280*720", 4}, {"960*540", 5},
                                                         {"high", 0},    {"medium", 1},   {"low", 2}};
    // Names match exactly, so "HIGH" leaves the resolution at 4.
    if (auto it = names.find(v->get<std::string>()); it != names.end()) resolution = it->second;
  }

  if (auto* c = find(o, "crop"); c && c->is_object()) {
    crop = *c;
    cropWidth = kx_option::int32Value(c->value(g_lmr_string_width, vor::Json()));
    cropHeight = kx_option::int32Value(c->value(g_lmr_string_height, vor::Json()));
    // Zero stands for "not given" and becomes 80, so quality 0 cannot be requested; 55.9 becomes
    // 55.
    double q = vor::ns::floatValue(c->value("quality", vor::Json()));
    quality = q == 0 ? 80 : kx_option::int32FromFloat(q);
    if (auto* v = find(*c, "resize")) resize = vor::ns::boolValue(*v);
    if (auto* v = find(*c, "saveToAlbum")) saveToAlbum = vor::ns::boolValue(*v);
  }

  if (auto* v = find(o, "videoCompress")) videoCompress = vor::ns::boolValue(*v);

  if (auto* v = find(o, "sizeType"); v && v->is_array()) {
    bool original = contains(*v, "original"), compressed = contains(*v, "compressed");
    // Naming both sizes, or neither, leaves the mode unchanged.
    if (original && !compressed) compressMode = 1;
    if (compressed && !original) compressMode = 0;
  }

  if (auto* v = find(o, "format"); v && v->is_string()) encodingType = *v == g_lmr_string_png ? 0 : 1;

  if (auto* v = find(o, g_lmr_string_filename); v && v->is_string() && !v->get_ref<const std::string&>().empty()) {
    savePath = v->get<std::string>();
  }

  if (auto* v = find(o, "index")) cameraDevice = vor::ns::integerValue(*v) == 2 ? 1 : 0;

  videoMaximumDuration = static_cast<float>(
      KXPluginParamHelper::getFloatValue(KXPluginParamHelper::valueInDict(&o, "videoMaximumDuration"), 0));

  if (auto* p = find(o, g_lmr_string_popover); p && p->is_object()) {
    // Starts true and is cleared by one bad member, while the good ones are still stored: left 20,
    // top 100, width "10", height 10 gives {20, 100, 0, 10} with rectValid false. Readers must
    // check the flag before using the rectangle.
    rectValid = true;
    double members[4] = {0, 0, 0, 0};
    const char* keys[4] = {g_lmr_string_left, g_lmr_string_top, g_lmr_string_width, g_lmr_string_height};
    for (int i = 0; i < 4; ++i) {
      const vor::Json* m = find(*p, keys[i]);
      // A negative member anchors nowhere on the frame: the default anchor is used.
      if (m && m->is_number() && std::isfinite(m->get<double>()) && kx_option::int32FromFloat(m->get<double>()) >= 0) {
        members[i] = static_cast<double>(kx_option::int32FromFloat(m->get<double>()));
      } else {
        rectValid = false;
      }
    }
    rect = CGRect{{members[0], members[1]}, {members[2], members[3]}};
  }
}
