// The core's folders include only what stands below them (README.md in this folder).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Each folder and the folders it may include. The host's three folders are one layer:
// the application owns its window, frames and native views, and a frame calls its
// plugins.
const std::map<std::string, std::set<std::string>>& allowedIncludes() {
  static const std::map<std::string, std::set<std::string>> table = {
      {"base", {}},
      {"data", {"base"}},
      {"net", {"base", "data"}},
      {"engine", {"base", "data", "net", "web", "views"}},
      {"web", {"base", "data", "net", "engine", "views"}},
      {"views", {"base", "data", "net", "engine", "web"}},
      {"modules", {"base", "data", "net", "engine", "web", "views"}},
      {"channel", {"base", "data", "net", "engine", "web", "views", "modules"}},
  };
  return table;
}

TEST(CoreLayers, NoFolderIncludesOneAboveIt) {
  const fs::path core = fs::path(VOR_SOURCE_DIR) / "core";
  const std::regex include(R"re(#include "core/([a-z]+)/[^"]+")re");
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(core)) {
    if (!entry.is_regular_file()) continue;
    std::string ext = entry.path().extension().string();
    if (ext != ".h" && ext != ".cpp") continue;
    fs::path rel = fs::relative(entry.path(), core);
    if (rel.begin() == rel.end() || std::next(rel.begin()) == rel.end()) continue;  // core/ itself
    std::string folder = rel.begin()->string();
    if (folder == "testing") continue;
    ASSERT_TRUE(allowedIncludes().count(folder)) << "core/" << folder << " is not in the layer table";
    // Tests drive a folder through whatever they need, higher folders too.
    if (entry.path().filename().string().ends_with("_test.cpp")) continue;
    ++files;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      std::smatch m;
      if (!std::regex_search(line, m, include)) continue;
      std::string to = m[1];
      if (to == folder) continue;
      EXPECT_TRUE(allowedIncludes().at(folder).count(to)) << "core/" << rel.string() << " includes core/" << to;
    }
  }
  EXPECT_GT(files, 100u);  // the walk found the core
}

}  // namespace
