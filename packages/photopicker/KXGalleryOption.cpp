/*
 * Turns the page's JSON for a gallery pick into typed options. The constructor sets the gallery's
 * defaults, the base class reads the save path, and parse then overrides fields one by one, mostly
 * leaving a field alone when its key is absent or of the wrong kind. Some steps build on earlier
 * ones, so their order matters.
 */
#include "packages/photopicker/KXGalleryOption.h"

#include <algorithm>
#include <strings.h>

#include "core/base/LMRKeys.h"
#include "core/engine/KWPathUtil.h"
#include "platform/foundation/NSValueReaders.h"

RT_DEFINE(KXGalleryOption, KXBaseOption)

namespace {

// Null means the key is absent, which lets callers keep a default that a plain reading would turn
// into 0 or NO. The pointer goes into `o` and is valid only as long as it.
const vor::Json* find(const vor::Json& o, const char* key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

// JSON booleans are numbers to the platform.
bool isNumber(const vor::Json* v) { return v && (v->is_number() || v->is_boolean()); }

bool equalsIgnoringCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

bool contains(const vor::Json& array, const char* text) {
  return std::any_of(array.begin(), array.end(), [&](const vor::Json& e) { return e.is_string() && e == text; });
}

// Whether the page path names an existing regular file in the sandbox.
bool namesFile(const std::string& pagePath) {
  auto sys = KWPathUtil::h5Path2SysPath(pagePath, "");
  return sys && KWPathUtil::isFile(*sys);
}

}  // namespace

KXGalleryOption::KXGalleryOption() {
  animation = true;
  resize = true;
  quality = 80;
  compressMode = 2;
}

rt::Ref<KXGalleryOption> KXGalleryOption::optionWithJSON(const vor::Json& options, CGRect staffRect) {
  auto option = rt::make<KXGalleryOption>();
  option->parse(options, staffRect);
  return option;
}

void KXGalleryOption::parse(const vor::Json& o, CGRect staffRect) {
  // Returns before the base class runs, so a new option keeps savePath unset instead of getting
  // the default folder.
  if (!o.is_object()) return;
  KXBaseOption::parse(o, staffRect);

  permissionAlert = vor::ns::boolValue(o.value("permissionAlert", vor::Json()));
  if (auto* v = find(o, "confirmText"); v && v->is_string()) confirmText = v->get<std::string>();

  if (auto* c = find(o, "crop"); c && c->is_object()) {
    cropWidth = kx_option::int32Value(c->value(g_lmr_string_width, vor::Json()));
    cropHeight = kx_option::int32Value(c->value(g_lmr_string_height, vor::Json()));
    double q = vor::ns::floatValue(c->value("quality", vor::Json()));
    // A quality that is missing, unreadable or 0 becomes 80.
    if (q == 0) q = 80;
    quality = kx_option::int32FromFloat(q);
    if (auto* v = find(*c, "resize")) resize = vor::ns::boolValue(*v);
    if (auto* v = find(*c, "saveToAlbum")) saveToAlbum = vor::ns::boolValue(*v);
    crop = *c;
  }

  if (auto* v = find(o, "editable")) editable = vor::ns::boolValue(*v);
  if (auto* v = find(o, "videoCompress")) videoCompress = vor::ns::boolValue(*v);
  // A null, array or object here leaves the animation on.
  if (auto* v = find(o, g_lmr_string_animation); v && (isNumber(v) || v->is_string())) {
    animation = vor::ns::boolValue(*v);
  }
  // Only a number or boolean can switch this on; the string "true" is ignored.
  if (auto* v = find(o, "multiple"); isNumber(v) && vor::ns::boolValue(*v)) multiple = true;

  if (auto* v = find(o, "sizeType"); v && v->is_array()) {
    // Naming both kinds, or neither, keeps the mode at its default of 2, where the user chooses.
    bool original = contains(*v, "original"), compressed = contains(*v, "compressed");
    if (original && !compressed) compressMode = 1;
    if (compressed && !original) compressMode = 0;
  }

  // A multiple pick always writes into a folder.
  if (multiple && savePath && namesFile(*savePath)) {
    // Needs both `multiple` and the base class's savePath. If "_doc/pics/a.jpg" is an existing
    // file, the path becomes "_doc/pics/"; a file name without a slash becomes an empty string.
    size_t slash = savePath->rfind('/');
    savePath = slash == std::string::npos ? std::string() : savePath->substr(0, slash + 1);
  }

  maximum = 9;
  // A numeric string does not count here and leaves the limit at 9.
  if (auto* v = find(o, "maximum"); isNumber(v)) maximum = vor::ns::integerValue(*v);

  if (auto* v = find(o, "selected"); v && v->is_array()) {
    // The list is replaced only when the page gives an array; entries that are not strings are
    // dropped.
    selected.clear();
    for (const auto& e : *v) {
      if (e.is_string()) selected.push_back(e.get<std::string>());
    }
  }

  if (auto* v = find(o, g_lmr_string_filter); v && v->is_string()) {
    const auto& f = v->get_ref<const std::string&>();
    // Case does not matter, and unrecognised text leaves the filter as it was.
    if (equalsIgnoringCase(f, g_lmr_string_none)) filters = kFilterAll;
    else if (equalsIgnoringCase(f, g_lmr_string_video)) filters = kFilterVideo;
  }
}
