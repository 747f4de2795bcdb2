/*
 * Turns the "features" object of a manifest into plugin entries and answers lookups by feature
 * name. `fromManifest` checks the entries and hands them to `addFeature`, which fills both the map
 * behind the lookups and the order behind `featureNames`. The first malformed entry ends the
 * reading with an error, so a caller gets a whole list or none.
 */
#include "core/engine/LMRFeatureList.h"

RT_DEFINE(LMRFeatureInfo, rt::Object)
RT_DEFINE(LMRFeatureList, rt::Object)

vor::Result<rt::Ref<LMRFeatureList>> LMRFeatureList::fromManifest(const vor::Json& manifest) {
  auto list = rt::make<LMRFeatureList>();
  if (!manifest.is_object()) return vor::Error{1, "the manifest is not a JSON object"};
  auto it = manifest.find("features");
  if (it == manifest.end()) return list;
  if (!it->is_object()) return vor::Error{1, "\"features\" is not a JSON object"};
  for (const auto& [name, entry] : it->items()) {
    std::string cls;
    vor::Json extends = vor::Json::object();
    if (entry.is_string()) {
      cls = entry.get<std::string>();
    } else if (entry.is_object()) {
      auto c = entry.find("class");
      if (c != entry.end() && c->is_string()) cls = c->get<std::string>();
      auto e = entry.find("extends");
      if (e != entry.end()) {
        if (!e->is_object()) return vor::Error{1, "feature \"" + name + "\": \"extends\" is not an object"};
        extends = *e;
      }
    }
    // Entries of another kind end here too: for {"Cache": 7} neither branch above sets `cls`.
    if (cls.empty()) return vor::Error{1, "feature \"" + name + "\" names no plugin class"};
    list->addFeature(rt::make<LMRFeatureInfo>(name, cls, std::move(extends)));
  }
  return list;
}

LMRFeatureInfo* LMRFeatureList::getPuginInfo(const std::string& feature) const {
  auto it = features_.find(feature);
  return it == features_.end() ? nullptr : it->second.get();
}

vor::Json LMRFeatureList::getPuginExtend(const std::string& feature) const {
  LMRFeatureInfo* info = getPuginInfo(feature);
  return info ? info->extends() : vor::Json::object();
}

std::vector<std::string> LMRFeatureList::featureNames() const { return order_; }

void LMRFeatureList::addFeature(rt::Ref<LMRFeatureInfo> info) {
  if (!info) return;
  std::string name = info->name();
  // Tested before the assignment below creates the key: a name added again replaces its entry but
  // keeps its first place.
  if (!features_.count(name)) order_.push_back(name);
  features_[name] = std::move(info);
}
