// A small hosted application for one end-to-end test: a manifest with the given
// features (feature name -> plugin class) and any further manifest entries, and the
// pages given (www/<name> -> text; "index.html" is the launch page), in a temporary
// folder beside its sandbox.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/e2e/VorlandProcess.h"

class PageApp : public TempFolder {
 public:
  PageApp(const std::map<std::string, std::string>& features, const std::map<std::string, std::string>& pages,
          const nlohmann::ordered_json& more = nlohmann::ordered_json::object()) {
    std::filesystem::create_directories(app() + "/www");
    nlohmann::ordered_json manifest = {{"id", "e2e"}, {"name", "E2E"}, {"launch_path", "index.html"}};
    for (const auto& [key, value] : more.items()) manifest[key] = value;
    for (const auto& [feature, cls] : features) manifest["features"][feature] = {{"class", cls}};
    std::ofstream(app() + "/manifest.json") << manifest.dump();
    for (const auto& [name, text] : pages) std::ofstream(app() + "/www/" + name) << text;
  }
  std::string app() const { return path() + "/app"; }
  std::string sandbox() const { return path() + "/sb"; }
};
