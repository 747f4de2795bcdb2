// For the location tests: a copy of the default application whose simulated route gives a
// fix every `interval` seconds, so tests see several fixes in a short run, and a reader of
// one callback's answers.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/e2e/VorlandProcess.h"
#include "VorBuildPaths.h"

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

// The next answer for `callback` within `lines` lines, skipping other lines.
inline nlohmann::ordered_json answerFor(VorlandProcess& p, const std::string& callback, int lines) {
  for (int i = 0; i < lines; ++i) {
    auto line = p.readLine();
    if (!line) break;
    auto j = nlohmann::ordered_json::parse(*line, nullptr, false);
    if (j.value("callback", "") == callback) return j;
  }
  ADD_FAILURE() << "no answer for " << callback;
  return nullptr;
}
