// The core's folders include only what stands below them (README.md in this folder).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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

// A file's include of a header in a folder above its own.
using Include = std::pair<std::string, std::string>;  // file under core/, included header

// The upward includes still standing. The plugin host's API hands a plugin its frame and
// its application as their own types (`initWithWebView`, `JSFrameContext`, `appContext`),
// frames hold their application the same way, and a page's calls and native views find
// the application through `LMRAppContext::active()`: these files need the complete types
// until they reach the application through a face of their own layer. The walk reports
// an entry whose include is gone, so the list only shrinks.
const std::set<Include>& standingUpwardIncludes() {
  static const std::set<Include> standing = {
      {"engine/KWPathUtil.cpp", "core/app/LMRAppContext.h"},
      {"engine/KXPlugin.cpp", "core/app/LMRAppContext.h"},
      {"engine/KXPlugin.cpp", "core/app/LMRAppWindow.h"},
      {"engine/KXPlugin.cpp", "core/app/LMRCore.h"},
      {"engine/KXPlugin.cpp", "core/web/LMRCoreAppFrame.h"},
      {"engine/LMRCallDispatcher.cpp", "core/app/LMRAppContext.h"},
      {"engine/LMRFeatureManager.cpp", "core/app/LMRAppContext.h"},
      {"engine/LMRFeatureManager.cpp", "core/app/LMRAppWindow.h"},
      {"engine/LMRFeatureManager.cpp", "core/web/LMRCoreAppFrame.h"},
      {"views/KXNativeView+Draw.cpp", "core/app/LMRAppContext.h"},
      {"views/KXNativeView.cpp", "core/app/LMRAppContext.h"},
      {"views/KXNativeView.cpp", "core/app/LMRAppWindow.h"},
      {"web/LMRBrowserBackend.cpp", "core/app/LMRAppContext.h"},
      {"web/LMRBrowserPage+Calls.cpp", "core/app/LMRAppContext.h"},
      {"web/LMRBrowserPage+Session.cpp", "core/app/LMRAppContext.h"},
      {"web/LMRBrowserPage.cpp", "core/app/LMRAppContext.h"},
      {"web/LMRCoreAppFrame+Load.cpp", "core/app/LMRAppContext.h"},
      {"web/LMRCoreAppFrame+Style.cpp", "core/app/LMRAppContext.h"},
      {"web/LMRCoreAppFrame+Window.cpp", "core/app/LMRAppContext.h"},
      {"web/LMRCoreAppFrame+Window.cpp", "core/app/LMRAppWindow.h"},
      {"web/LMRCoreAppFrame.cpp", "core/app/LMRAppContext.h"},
      {"web/LMRWebBackend.cpp", "core/app/LMRAppContext.h"},
      {"web/LMRWebEngine.cpp", "core/app/LMRAppContext.h"},
      {"web/LMRWebEngine.cpp", "core/app/LMRAppWindow.h"},
      {"web/QXH5ScreenAdvertisingBrowser.cpp", "core/app/LMRAppContext.h"},
  };
  return standing;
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
// name, an include of a folder above the file's own that `standing` does not hold, and an
// entry of `standing` that no file includes any more.
std::vector<std::string> layerFindings(const std::vector<Source>& sources, const std::set<Include>& standing) {
  static const std::regex include(R"re(#\s*include\s*["<](core/([a-z]+)/[^">]+)[">])re");
  std::vector<std::string> findings;
  std::set<Include> seen;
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
      Include inc{s.path, m[1]};
      if (standing.count(inc)) {
        seen.insert(inc);
      } else {
        findings.push_back("core/" + s.path + " includes " + inc.second + ", a folder above its own");
      }
    }
  }
  for (const Include& inc : standing) {
    if (!seen.count(inc)) findings.push_back("core/" + inc.first + " no longer includes " + inc.second + ": drop it from the list");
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
  for (const std::string& f : layerFindings(sources, standingUpwardIncludes())) ADD_FAILURE() << f;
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
      {{"gadgets/Gadget.cpp", "#include \"core/base/QXJSON.h\"\n"}, "core/gadgets is not in the layer order"},
      {{"app/LMRCore.cpp", "#include \"core/web/LMRCoreAppFrame.h\"\n#include \"core/engine/KXPlugin.h\"\n"}, ""},
      {{"web/LMRNView.cpp", "#include \"core/web/LMRNView.h\"\n# include <core/app/LMRCore.h>\n"},
       "core/web/LMRNView.cpp includes core/app/LMRCore.h, a folder above its own"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> findings = layerFindings({c.source}, {});
    std::vector<std::string> expected;
    if (!c.finding.empty()) expected.push_back(c.finding);
    EXPECT_EQ(findings, expected) << c.source.path;
  }
}

TEST(CoreLayers, AStandingIncludeOnlyPassesWhileItStands) {
  const Include standing{"engine/KXPlugin.cpp", "core/app/LMRCore.h"};
  EXPECT_TRUE(layerFindings({{"engine/KXPlugin.cpp", "#include \"core/app/LMRCore.h\"\n"}}, {standing}).empty());
  // The same include from another file is still an upward one.
  EXPECT_EQ(layerFindings({{"engine/KXPlugin.cpp", "#include \"core/app/LMRCore.h\"\n"},
                           {"engine/KWPathUtil.cpp", "#include \"core/app/LMRCore.h\"\n"}},
                          {standing}),
            std::vector<std::string>{"core/engine/KWPathUtil.cpp includes core/app/LMRCore.h, a folder above its own"});
  EXPECT_EQ(layerFindings({{"engine/KXPlugin.cpp", "#include \"core/base/LMRLOG.h\"\n"}}, {standing}),
            std::vector<std::string>{"core/engine/KXPlugin.cpp no longer includes core/app/LMRCore.h: drop it from the list"});
}

}  // namespace
