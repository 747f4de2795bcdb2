// A copy of the default application whose simulated route gives a fix every `interval`
// seconds, so tests see several fixes in a short run.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/e2e/VorlandProcess.h"

class QuickRouteApp : public TempFolder {
 public:
  explicit QuickRouteApp(double interval) {
    std::filesystem::path from = std::filesystem::path(VOR_SOURCE_DIR) / "apps/default";
    std::filesystem::copy(from, app(), std::filesystem::copy_options::recursive);
    std::ifstream in(from / "device.json");
    nlohmann::ordered_json profile = nlohmann::ordered_json::parse(in);
    profile["location"]["interval"] = interval;
    std::ofstream(app() + "/device.json") << profile.dump();
  }
  std::string app() const { return path() + "/app"; }
  std::string sandbox() const { return path() + "/sandbox"; }
};
