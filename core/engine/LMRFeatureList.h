// The feature configuration of a hosted application, read from the "features" object
// of its manifest.json:
//
//   "features": {
//     "Cache":   {"class": "KXCache"},
//     "UI":      {"class": "KXUI", "extends": {"NView": "KXNativeView"}},
//     "Payment": {"class": "KXPlatbyManager", "extends": {"wxpay": "KXWXPay"}}
//   }
//
// A feature maps to the class name of its plugin; "extends" is the feature's extension
// table (the window plugin's view types, the payment channels, the speech engines).
// Feature names are exact strings. Immutable after loading; safe from any thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "runtime/Class.h"
#include "runtime/Json.h"
#include "runtime/Result.h"

class LMRFeatureInfo : public rt::Object {
  RT_DECLARE(LMRFeatureInfo)

  LMRFeatureInfo() = default;
  LMRFeatureInfo(std::string name, std::string className, vor::Json extends)
      : name_(std::move(name)), className_(std::move(className)), extends_(std::move(extends)) {}

  const std::string& name() const { return name_; }
  const std::string& className() const { return className_; }
  // A JSON object (name -> class name or value); empty when the feature has none.
  const vor::Json& extends() const { return extends_; }

 private:
  std::string name_;
  std::string className_;
  vor::Json extends_ = vor::Json::object();
};

class LMRFeatureList : public rt::Object {
  RT_DECLARE(LMRFeatureList)

  LMRFeatureList() = default;

  // Reads the "features" object of a manifest. Entries without a class name are
  // refused with the feature's name in the message, so a typo never goes unnoticed.
  static vor::Result<rt::Ref<LMRFeatureList>> fromManifest(const vor::Json& manifest);

  // Nullptr when the feature is not configured.
  LMRFeatureInfo* getPuginInfo(const std::string& feature) const;
  // The feature's extension table; an empty object when there is none.
  vor::Json getPuginExtend(const std::string& feature) const;
  std::vector<std::string> featureNames() const;

  void addFeature(rt::Ref<LMRFeatureInfo> info);

 private:
  std::map<std::string, rt::Ref<LMRFeatureInfo>> features_;
  std::vector<std::string> order_;
};
