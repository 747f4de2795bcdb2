// The core's tips to the user about the application itself, such as a feature the
// application was packaged without. Headless: a tip goes to the system log (NSLog) and
// is kept so tests and the channel's peer can see it.
//
// Threads: any.
#pragma once

#include <string>
#include <vector>

class H5VUIUserTip {
 public:
  // "showFeatureNotFound:": the feature (a word such as "record") is not part of the
  // application.
  static void showFeatureNotFound(const std::string& feature);
  static std::vector<std::string> featuresNotFoundForTesting();
  static void resetForTesting();
};
