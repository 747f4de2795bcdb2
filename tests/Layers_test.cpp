// The whole tree's layers: a folder includes only what stands below it, and no feature
// includes another (docs/layout.md). The core's inner order is core/Layers_test.cpp's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include "VorBuildPaths.h"

namespace {

namespace fs = std::filesystem;

// Each program folder and its layer, lowest first. A folder whose units are kept apart
// holds one unit per subfolder (one package, one feature), and no unit includes another
// of the same folder.
struct Layer {
  const char* folder;
  int rank;
  bool unitsApart;
};

const std::vector<Layer>& layers() {
  static const std::vector<Layer> table = {
      {"runtime", 0, false},
      {"platform", 1, false},
      {"packages", 2, true},
      {"core", 3, false},
      // The picker pages the camera and the gallery share: a library, not a feature, yet
      // it reads page options and sandbox paths from the core, so it stands above the
      // core and below the features that use it.
      {"packages/photopicker", 4, false},
      {"plugins", 5, true},
      // The background location module is a feature of natively rendered pages.
      {"zkbackgroundlocation", 5, false},
      {"app", 6, false},
      {"resources", 6, false},  // the program's drawn images: draws with the platform
  };
  return table;
}

// Folders of the tree that are not the program: the program never includes them.
const std::set<std::string>& notProgram() {
  static const std::set<std::string> folders = {"tests", "bench", "fuzz", "scripts", "apps", "docs", "cmake"};
  return folders;
}

// Includes across units that are allowed, each with its reason. Tests only where said.
struct Exception {
  const char* from;
  const char* to;
  bool testsOnly;
  const char* why;
};

const std::vector<Exception>& exceptions() {
  static const std::vector<Exception> table = {
      {"plugins/audio", "plugins/record", true,
       "the audio feature makes the recorder module by class name; its tests look into the recorder it made"},
  };
  return table;
}

// The table's entry for a path in the tree (the longest folder that holds it), or null.
const Layer* layerOf(const std::string& path) {
  const Layer* best = nullptr;
  size_t bestLength = 0;
  for (const Layer& l : layers()) {
    std::string folder = l.folder;
    if ((path == folder || path.starts_with(folder + "/")) && folder.size() > bestLength) {
      best = &l;
      bestLength = folder.size();
    }
  }
  return best;
}

// The unit a path belongs to: its layer's folder, or that folder's subfolder where units
// are kept apart.
std::string unitOf(const std::string& path, const Layer& layer) {
  std::string folder = layer.folder;
  if (!layer.unitsApart) return folder;
  std::string rest = path.substr(folder.size() + 1);
  return folder + "/" + rest.substr(0, rest.find('/'));
}

bool isTest(const std::string& path) {
  return path.ends_with("_test.cpp") || path.find("/testing/") != std::string::npos;
}

// The tree path an include names, or empty when it names no folder of the tree (the
// standard library, a system library, a file beside the includer). Quoted and angled
// includes both count: the tree's root is on the include path.
std::string includedPath(const std::string& from, const std::string& named) {
  std::string path = named;
  if (path.starts_with("./") || path.starts_with("../")) {
    path = (fs::path(from).parent_path() / path).lexically_normal().generic_string();
  }
  std::string top = path.substr(0, path.find('/'));
  if (path.find('/') == std::string::npos) return {};
  if (layerOf(path) || notProgram().count(top)) return path;
  return {};
}

// What is wrong with one file's includes: one line per upward or sideways include.
std::vector<std::string> findings(const std::string& file, const std::string& text) {
  std::vector<std::string> out;
  const Layer* from = layerOf(file);
  if (!from) {
    out.push_back(file + " is in no layer of the table");
    return out;
  }
  const std::string fromUnit = unitOf(file, *from);
  static const std::regex include(R"re(^\s*#\s*include\s*["<]([^">]+)[">])re");
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::smatch m;
    if (line.find("include") == std::string::npos || !std::regex_search(line, m, include)) continue;
    std::string to = includedPath(file, m[1]);
    if (to.empty()) continue;
    std::string where = file + ":" + std::to_string(number) + " includes " + to;
    const Layer* target = layerOf(to);
    if (!target) {
      out.push_back(where + ", which is not the program");
      continue;
    }
    std::string toUnit = unitOf(to, *target);
    if (toUnit == fromUnit) continue;
    bool allowed = target->rank < from->rank;
    if (target->rank == from->rank) allowed = false;  // a unit beside it: a feature, a package
    for (const Exception& e : exceptions()) {
      if (fromUnit == e.from && toUnit == e.to && (!e.testsOnly || isTest(file))) allowed = true;
    }
    if (!allowed) {
      out.push_back(where + (target->rank > from->rank ? ", a layer above it" : ", a unit beside it"));
    }
  }
  return out;
}

TEST(TreeLayers, NoFolderIncludesOneAboveOrBesideIt) {
  const fs::path root(VOR_SOURCE_DIR);
  std::set<std::pair<std::string, std::string>> used;
  size_t files = 0;
  for (const auto& top : fs::directory_iterator(root)) {
    std::string name = top.path().filename().string();
    if (!top.is_directory() || name.starts_with(".") || name.starts_with("build") || notProgram().count(name)) {
      continue;
    }
    for (const auto& entry : fs::recursive_directory_iterator(top.path())) {
      std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
      ++files;
      std::string rel = fs::relative(entry.path(), root).generic_string();
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      for (const std::string& f : findings(rel, text.str())) ADD_FAILURE() << f;
      for (const Exception& e : exceptions()) {
        if (!rel.starts_with(std::string(e.from) + "/")) continue;
        if (text.str().find("\"" + std::string(e.to) + "/") != std::string::npos) used.insert({e.from, e.to});
      }
    }
  }
  EXPECT_GT(files, 500u);  // the walk found the program
  // An exception nothing needs any more goes from the table.
  for (const Exception& e : exceptions()) {
    EXPECT_TRUE(used.count({e.from, e.to})) << e.from << " no longer includes " << e.to << "; remove the exception";
  }
}

// The check itself, fed planted lines: each upward or sideways include anywhere is found,
// and what the layers allow is not.
TEST(TreeLayers, FindsAPlantedIncludeAnywhere) {
  struct Case {
    const char* file;
    const char* line;
    bool found;
  };
  const Case cases[] = {
      // upward, from each layer
      {"runtime/Object.cpp", "#include \"platform/foundation/RunLoop.h\"", true},
      {"platform/ui/UIView.cpp", "#include \"packages/hud/ProgressHUD.h\"", true},
      {"packages/picker/QXRVImageManager.cpp", "#include \"core/base/LMRLOG.h\"", true},
      {"core/base/LMRLOG.cpp", "#include \"plugins/log/KXLog.h\"", true},
      {"core/base/LMRLOG.cpp", "#include \"packages/photopicker/KXBaseOption.h\"", true},
      {"packages/photopicker/KXBaseOption.cpp", "#include \"plugins/camera/KXCamera.h\"", true},
      {"plugins/log/KXLog.cpp", "#include \"app/AppDelegate.h\"", true},
      {"zkbackgroundlocation/ZkBackgroundLocation.cpp", "#include \"app/VorlandProgram.h\"", true},
      // beside: one feature or package on another
      {"plugins/camera/KXCamera.cpp", "#include \"plugins/gallery/KXGallery.h\"", true},
      {"zkbackgroundlocation/ZKGcj02.cpp", "#include \"plugins/geolocation/KXGeolocation.h\"", true},
      {"packages/hud/ProgressHUD.cpp", "#include \"packages/picker/QXRVImageManager.h\"", true},
      // the exception holds for tests only
      {"plugins/audio/KXAudio.cpp", "#include \"plugins/record/KXRecord.h\"", true},
      {"plugins/audio/KXAudio_test.cpp", "#include \"plugins/record/KXRecord.h\"", false},
      // other spellings of the same include
      {"core/base/LMRLOG.cpp", "#include <plugins/log/KXLog.h>", true},
      {"core/base/LMRLOG.cpp", "  #  include \"plugins/log/KXLog.h\"", true},
      {"core/base/LMRLOG.cpp", "#include \"../../plugins/log/KXLog.h\"", true},
      // the program never includes what is not the program
      {"core/base/LMRLOG.cpp", "#include \"tests/e2e/VorlandProcess.h\"", true},
      // allowed: downward, within a unit, beside the file, outside the tree
      {"app/AppDelegate.cpp", "#include \"plugins/log/KXLog.h\"", false},
      {"plugins/camera/KXCamera.cpp", "#include \"packages/photopicker/KXBaseOption.h\"", false},
      {"packages/photopicker/KXBaseOption.cpp", "#include \"core/base/LMRKeys.h\"", false},
      {"packages/photopicker/KXBaseOption.cpp", "#include \"packages/picker/QXRVImageManager.h\"", false},
      {"core/engine/KXPlugin.cpp", "#include \"packages/wechat/WeChatClient.h\"", false},
      {"plugins/video/KXVideo.cpp", "#include \"plugins/video/H5VideoPlayView.h\"", false},
      {"plugins/video/KXVideo.cpp", "#include \"../video/H5VideoPlayView.h\"", false},
      {"core/base/LMRLOG.cpp", "#include \"LMRLOG.h\"", false},
      {"core/base/LMRLOG.cpp", "#include <nlohmann/json.hpp>", false},
      {"core/base/LMRLOG.cpp", "// a comment naming #include \"plugins/log/KXLog.h\"", false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> f = findings(c.file, std::string("// a file\n") + c.line + "\n");
    EXPECT_EQ(!f.empty(), c.found) << c.file << ": " << c.line << (f.empty() ? "" : " -> " + f.front());
  }
  // A folder the table does not rank is reported, so a new folder gets its place.
  EXPECT_FALSE(findings("newfolder/Thing.cpp", "").empty());
}

}  // namespace
