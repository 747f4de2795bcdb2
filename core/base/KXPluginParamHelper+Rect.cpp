// Page rectangles and lengths (see KXPluginParamHelper.h).
#include <cmath>
#include <cstdlib>

#include "core/base/KXPluginParamHelper.h"

// strtod skips leading white space and takes exponents, so "1e2px" is 100. The unit must match
// exactly and follow at once: "12 px" and "12PX" give nothing.
std::optional<double> KXPluginParamHelper::getLengthValue(const vor::Json* value, double reference) {
  if (!value) return std::nullopt;
  double v = 0;
  if (value->is_number()) {
    v = value->get<double>();
  } else if (value->is_string()) {
    const std::string& s = value->get_ref<const std::string&>();
    const char* begin = s.c_str();
    char* end = nullptr;
    v = std::strtod(begin, &end);
    if (end == begin) return std::nullopt;
    std::string unit(end);
    if (unit == "%") {
      v = v * reference / 100;
    } else if (!unit.empty() && unit != "px") {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  // strtod also accepts "inf" and "nan", which end here.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

CGRect KXPluginParamHelper::getValueFromJSRect(const vor::Json* value, CGSize reference, bool* error) {
  auto fail = [&] {
    if (error) *error = true;
    return CGRect{};
  };
  if (!value || !value->is_object()) return fail();
  // Absent and null give the fallback; a value that is present but unreadable gives nothing, and
  // that fails the whole rectangle.
  auto read = [&](const char* key, double ref, std::optional<double> fallback) -> std::optional<double> {
    const vor::Json* v = valueInDict(value, key);
    if (!v || v->is_null()) return fallback;
    return getLengthValue(v, ref);
  };
  auto left = read("left", reference.width, 0.0);
  auto top = read("top", reference.height, 0.0);
  if (!left || !top) return fail();
  // Left and top must be known first, since the fallbacks subtract them: with a reference 300
  // wide, a left of "10%" is 30 and a missing width becomes 270.
  auto width = read("width", reference.width, reference.width - *left);
  auto height = read("height", reference.height, reference.height - *top);
  if (!width || !height) return fail();
  if (error) *error = false;
  return CGRectMake(*left, *top, *width, *height);
}
