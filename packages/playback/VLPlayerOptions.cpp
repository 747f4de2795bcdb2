/*
 * Keeps player options as ordered key/value lists, one per category. Both typed setters pass
 * through set(), which drops an unknown category or an empty key without a report and otherwise
 * replaces or appends. The constructor seeds the user agent by the same path, so a caller's later
 * value simply replaces it. Readers go through entries().
 */
#include "packages/playback/VLPlayerOptions.h"

extern "C" {
#include <libavformat/version.h>
}

RT_DEFINE(VLPlayerOptions, rt::Object)

VLPlayerOptions::VLPlayerOptions() {
  setFormatOptionValue("user-agent", defaultUserAgent());
}

const std::string& VLPlayerOptions::defaultUserAgent() {
  // Appended in place: gcc 12's optimiser takes `std::string(...) + ...` for a copy out of
  // bounds (-Warray-bounds).
  static const std::string ua = [] {
    std::string text = "VorlandPlayer/1.0 ";
    text.append(LIBAVFORMAT_IDENT);
    return text;
  }();
  return ua;
}

void VLPlayerOptions::setOptionValue(VLOptionCategory category, const std::string& key,
                                     const std::string& value) {
  set(category, key, value);
}

void VLPlayerOptions::setOptionIntValue(VLOptionCategory category, const std::string& key,
                                        int64_t value) {
  set(category, key, value);
}

void VLPlayerOptions::set(VLOptionCategory category, const std::string& key, Value value) {
  if (category < VLOptionCategoryFormat || category > VLOptionCategoryPlayer || key.empty()) return;
  // Categories count from 1, so format (1) uses slot 0 and player (4) slot 3; the range check
  // above keeps the index inside the array.
  Entries& e = categories_[category - 1];
  for (auto& [k, v] : e) {
    if (k == key) {
      // The whole variant is replaced, so a key may change from string to integer.
      v = std::move(value);
      return;
    }
  }
  e.emplace_back(key, std::move(value));
}

const VLPlayerOptions::Entries& VLPlayerOptions::entries(VLOptionCategory category) const {
  // Returned by reference, so it must outlive the call.
  static const Entries none;
  if (category < VLOptionCategoryFormat || category > VLOptionCategoryPlayer) return none;
  return categories_[category - 1];
}

vor::Json VLPlayerOptions::formatOptions() const {
  vor::Json out = vor::Json::object();
  for (auto& [k, v] : entries(VLOptionCategoryFormat)) {
    if (auto* s = std::get_if<std::string>(&v))
      out[k] = *s;
    else
      out[k] = std::get<int64_t>(v);
  }
  return out;
}

std::string VLPlayerOptions::text(const Value& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  return std::to_string(std::get<int64_t>(v));
}
