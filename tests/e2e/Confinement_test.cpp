// What the program reads from an application folder and where it keeps its sandbox.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/e2e/VorlandProcess.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

using Folder = TempFolder;

const char kScript[] = R"({"id":1,"feature":"Cache","action":"calculate","args":["read"],"await":"read"})" "\n";

// The start script is read only from inside the application folder (links resolved,
// whole components compared); a script elsewhere is not read, the log says why, and the
// run fails.
TEST(Confinement, TheStartScriptIsReadOnlyFromTheApplicationFolder) {
  struct Case {
    const char* name;
    std::string script;
    bool read;
  };
  Folder probe;
  std::string up;  // from the application folder to "/"
  for (size_t i = 0; i < fs::path(probe.path()).relative_path().string().size(); ++i) up += "../";
  const Case cases[] = {
      {"inside", "start.jsonl", true},
      {"inside through ..", "www/../start.jsonl", true},
      {"up and out", "../outside.jsonl", false},
      {"from the root down", up + fs::path(probe.path()).relative_path().string() + "/outside.jsonl", false},
      {"a link out", "linked.jsonl", false},
      {"through a linked folder", "linked-folder/outside.jsonl", false},
      {"a sibling sharing the prefix", "../app2/start.jsonl", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder sb;
    const std::string app = sb.path() + "/app";
    fs::copy(std::string(VOR_SOURCE_DIR) + "/apps/default", app, fs::copy_options::recursive);
    std::ofstream(app + "/start.jsonl", std::ios::trunc) << kScript;
    std::ofstream(sb.path() + "/outside.jsonl") << kScript;
    fs::create_directories(sb.path() + "/app2");
    std::ofstream(sb.path() + "/app2/start.jsonl") << kScript;
    fs::create_symlink(sb.path() + "/outside.jsonl", app + "/linked.jsonl");
    fs::create_directory_symlink(sb.path(), app + "/linked-folder");
    std::string relocated = c.script;
    if (relocated.find(probe.path().substr(1)) != std::string::npos) {
      relocated.replace(relocated.find(probe.path().substr(1)), probe.path().size() - 1, sb.path().substr(1));
    }
    Json manifest = Json::parse(std::ifstream(app + "/manifest.json"));
    manifest["start_script"] = relocated;
    std::ofstream(app + "/manifest.json", std::ios::trunc) << manifest.dump();

    VorlandProcess p({"--app", app, "--sandbox", sb.path() + "/box"});
    std::vector<std::string> lines;
    // A start script that cannot be read means the application could not start as asked.
    EXPECT_EQ(p.finish(&lines), c.read ? 0 : 1) << p.errors();
    EXPECT_EQ(lines.size(), c.read ? 1u : 0u);
    if (!c.read) {
      EXPECT_NE(p.errors().find("is not inside the application folder"), std::string::npos) << p.errors();
    }
  }
}

// A sandbox that cannot be made says why, naming the place rather than a missing file.
TEST(Confinement, ASandboxThatCannotBeMadeSaysWhy) {
  Folder sb;
  std::ofstream(sb.path() + "/plain") << "x";
  struct Case {
    std::string sandbox;
    std::string says;
  } cases[] = {
      {"/proc/vorland-sandbox", "\u201c/proc\u201d is in the proc file system"},
      {sb.path() + "/plain/box", "\u201c" + sb.path() + "/plain\u201d is a file, not a folder"},
  };
  for (const Case& c : cases) {
    VorlandProcess p({"--sandbox", c.sandbox});
    EXPECT_EQ(p.finish(), 1);
    EXPECT_NE(p.errors().find(c.says), std::string::npos) << p.errors();
    EXPECT_EQ(p.errors().find("doesn\u2019t exist"), std::string::npos) << p.errors();
  }
}

}  // namespace
