// The core's folders include only what stands below them (README.md in this folder).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>
#include "VorBuildPaths.h"

namespace {

namespace fs = std::filesystem;

// The core's folders from the bottom up; a folder includes only the folders before it,
// so no two folders can include each other. The plugin host (engine) stands below the
// native views, which the web frames show; the application (app) owns the window, the
// frames and the core; the module road and the page channel drive the application.
const std::vector<std::string>& layerOrder() {
  static const std::vector<std::string> order = {"base",  "data", "net",     "engine", "views",
                                                 "web",   "app",  "modules", "channel"};
  return order;
}

// One source file of the core: its path under core/ ("web/LMRNView.cpp") and its text.
struct Source {
  std::string path;
  std::string text;
};

size_t layerOf(const std::string& folder) {
  const auto& order = layerOrder();
  return static_cast<size_t>(std::find(order.begin(), order.end(), folder) - order.begin());
}

// What breaks the order in `sources`, one line each: a file in a folder the order does not
// name, and an include of a folder above the file's own. None is allowed: the host and
// the web views reach the application through faces of their own layers
// (engine/LMRHostApp.h, engine/LMRHostFrame.h, web/LMRWebHostApp.h).
std::vector<std::string> layerFindings(const std::vector<Source>& sources) {
  static const std::regex include(R"re(#\s*include\s*["<](core/([a-z]+)/[^">]+)[">])re");
  std::vector<std::string> findings;
  for (const Source& s : sources) {
    std::string folder = s.path.substr(0, s.path.find('/'));
    if (layerOf(folder) == layerOrder().size()) {
      findings.push_back("core/" + folder + " is not in the layer order");
      continue;
    }
    std::istringstream in(s.text);
    std::string line;
    while (std::getline(in, line)) {
      std::smatch m;
      if (!std::regex_search(line, m, include)) continue;
      if (layerOf(m[2]) <= layerOf(folder)) continue;
      findings.push_back("core/" + s.path + " includes " + std::string(m[1]) + ", a folder above its own");
    }
  }
  return findings;
}

// The core's headers and sources, without the tests (they drive a folder through
// whatever they need, higher folders too) and the test support in testing/.
std::vector<Source> coreSources() {
  const fs::path core = fs::path(VOR_SOURCE_DIR) / "core";
  std::vector<Source> out;
  for (const auto& entry : fs::recursive_directory_iterator(core)) {
    if (!entry.is_regular_file()) continue;
    std::string ext = entry.path().extension().string();
    if (ext != ".h" && ext != ".cpp") continue;
    if (entry.path().filename().string().ends_with("_test.cpp")) continue;
    fs::path rel = fs::relative(entry.path(), core);
    if (std::next(rel.begin()) == rel.end()) continue;  // core/ itself
    if (rel.begin()->string() == "testing") continue;
    std::ifstream in(entry.path());
    std::ostringstream text;
    text << in.rdbuf();
    out.push_back({rel.generic_string(), text.str()});
  }
  return out;
}

TEST(CoreLayers, NoFolderIncludesOneAboveIt) {
  std::vector<Source> sources = coreSources();
  EXPECT_GT(sources.size(), 100u);  // the walk found the core
  for (const std::string& f : layerFindings(sources)) ADD_FAILURE() << f;
}

TEST(CoreLayers, APlantedIncludeAboveItsFolderIsFound) {
  struct Case {
    Source source;
    std::string finding;  // empty: none
  } cases[] = {
      {{"base/KWParse.cpp", "#include \"core/base/QXJSON.h\"\n#include \"core/channel/LMRPageChannel.h\"\n"},
       "core/base/KWParse.cpp includes core/channel/LMRPageChannel.h, a folder above its own"},
      {{"engine/KXPlugin.h", "#include \"core/web/LMRCoreAppFrame.h\"\n"},
       "core/engine/KXPlugin.h includes core/web/LMRCoreAppFrame.h, a folder above its own"},
      {{"views/KXNativeView.h", "#include \"core/web/LMRNView.h\"\n"},
       "core/views/KXNativeView.h includes core/web/LMRNView.h, a folder above its own"},
      {{"data/QXKWDate.cpp", "  #include \"core/app/LMRCore.h\"  // indented\n"},
       "core/data/QXKWDate.cpp includes core/app/LMRCore.h, a folder above its own"},
      // The host's own files reach the application only through its face.
      {{"engine/KXPlugin.cpp", "#include \"core/engine/LMRHostApp.h\"\n#include \"core/app/LMRAppContext.h\"\n"},
       "core/engine/KXPlugin.cpp includes core/app/LMRAppContext.h, a folder above its own"},
      {{"gadgets/Gadget.cpp", "#include \"core/base/QXJSON.h\"\n"}, "core/gadgets is not in the layer order"},
      {{"app/LMRCore.cpp", "#include \"core/web/LMRCoreAppFrame.h\"\n#include \"core/engine/KXPlugin.h\"\n"}, ""},
      {{"web/LMRNView.cpp", "#include \"core/web/LMRNView.h\"\n# include <core/app/LMRCore.h>\n"},
       "core/web/LMRNView.cpp includes core/app/LMRCore.h, a folder above its own"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> findings = layerFindings({c.source});
    std::vector<std::string> expected;
    if (!c.finding.empty()) expected.push_back(c.finding);
    EXPECT_EQ(findings, expected) << c.source.path;
  }
}

}  // namespace
