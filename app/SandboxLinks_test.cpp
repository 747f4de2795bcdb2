// Links planted in the sandbox: whatever the core writes or removes there, a link at one
// of its folders (or at a file it writes) never makes it write or remove outside.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "core/engine/KWPathUtil.h"
#include "core/app/LMRCore.h"
#include "core/base/LMRLOG.h"
#include "core/testing/LMRTestApplication.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/testing/HangBound.h"
#include "platform/foundation/testing/TempDir.h"
#include "plugins/log/TQLog.h"

namespace fs = std::filesystem;

namespace {

// Bounds a hang of another thread or process, never a speed: a loaded machine may
// leave one unscheduled for many seconds.
constexpr auto kHangBound = vor::kTestHangBound;

// Every item below `dir`: its type and, for a file, its bytes.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string rel = fs::relative(it->path(), dir).string();
    fs::file_status st = it->symlink_status();
    if (fs::is_regular_file(st)) {
      std::ifstream in(it->path(), std::ios::binary);
      out[rel] = "file:" + std::string(std::istreambuf_iterator<char>(in), {});
    } else {
      out[rel] = fs::is_directory(st) ? "folder" : "other";
    }
  }
  return out;
}

// What the outside folder holds before a case: what each action would touch, were it
// led there.
void fillOutside(const std::string& dir) {
  fs::create_directories(dir + "/Caches/images");
  std::ofstream(dir + "/Caches/images/a.png") << "png";
  fs::create_directories(dir + "/Preferences");
  fs::create_directories(dir + "/tq.log");
  std::ofstream(dir + "/tq.log/keep") << "keep";
  std::ofstream(dir + "/" + LMRLOG::fileNameWithDate()) << "an outside file named like today's log";
  std::ofstream(dir + "/victim.txt") << "victim";
}

struct Planted {
  LMRTestApplication& app;
  std::string outside;
};

struct Case {
  const char* name;
  std::string at;      // the sandbox item replaced by a link
  std::string target;  // relative to the outside folder
  std::function<void(Planted&)> act;
  std::optional<int> status;  // the answer on "cb", when the action answers
  bool linkReplaced = false;  // the core may replace the link itself (never what it leads to)
};

void callAndSettle(Planted& p, const std::string& feature, const std::string& action, vor::Json args) {
  auto r = p.app.call(feature, action, std::move(args));
  EXPECT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(LMRCore::waitForBackgroundIdle(kHangBound));
  EXPECT_TRUE(vor::waitGlobalQueuesIdle(kHangBound));
  p.app.loop().runUntil([&] { return !p.app.sink().answersFor("cb").empty(); }, vor::seconds(2));
}

void logLine(Planted& p) { callAndSettle(p, "Log", "logLevel", {"info", "a line"}); }

void pagePathWrite(Planted& p, const std::string& pagePath) {
  auto where = KWPathUtil::absolutePath(pagePath, "new.txt", "f", "txt", true, p.app.app().get());
  EXPECT_FALSE(where) << *where;
}

TEST(SandboxLinks, NothingOutsideIsWrittenOrRemovedThroughALink) {
  const std::string today = LMRLOG::fileNameWithDate();
  const Case cases[] = {
      {"cache clear, Library", "Library", "", [](Planted& p) { callAndSettle(p, "Cache", "clear", {"cb"}); }, 2},
      {"cache clear, Caches", "Library/Caches", "Caches",
       [](Planted& p) { callAndSettle(p, "Cache", "clear", {"cb"}); }, 2},
      {"cache size, Library", "Library", "", [](Planted& p) { callAndSettle(p, "Cache", "calculate", {"cb"}); }, 2},
      {"log line, log", "log", "", logLine, std::nullopt},
      {"log clear, log", "log", "", [](Planted& p) { callAndSettle(p, "Log", "clear", {"cb"}); }, 2},
      {"log line, today's log", "log/" + today, "victim.txt", logLine, std::nullopt},
      {"log line, tq.log", "log/tq.log", "victim.txt", logLine, std::nullopt, true},
      {"user defaults, Preferences", "Library/Preferences", "Preferences",
       [](Planted&) { vor::UserDefaults::standard().setObject("v", "k"); }, std::nullopt},
      {"user defaults, Library", "Library", "",
       [](Planted&) { vor::UserDefaults::standard().setObject("v", "k"); }, std::nullopt},
      {"page file, _documents", "Documents", "", [](Planted& p) { pagePathWrite(p, "_documents/"); }, std::nullopt},
      {"page file, _downloads", "Downloads", "", [](Planted& p) { pagePathWrite(p, "_downloads/"); }, std::nullopt},
      {"page file, _doc", "doc", "", [](Planted& p) { pagePathWrite(p, "_doc/"); }, std::nullopt},
      {"write gate, tmp", "tmp", "",
       [](Planted& p) {
         EXPECT_FALSE(KWPathUtil::allowsWritePath(KWPathUtil::runtimeTmpPath() + "/x", p.app.app().get()));
       },
       std::nullopt},
      {"write gate, Caches", "Library/Caches", "Caches",
       [](Planted& p) {
         EXPECT_FALSE(KWPathUtil::allowsWritePath(p.app.sandbox() + "/Library/Caches/x", p.app.app().get()));
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQLog::resetSharedInstanceForTesting();
    LMRTestApplication app(vor::Json{{"features", {{"Cache", "KXCache"}, {"Log", "KXLog"}}}});
    ASSERT_TRUE(app.loaded());
    vor::TempDir dir;
    std::string outside = dir / "outside";
    fillOutside(outside);
    auto before = snapshot(outside);
    std::string at = app.sandbox() + "/" + c.at;
    fs::remove_all(at);
    fs::create_symlink(outside + (c.target.empty() ? "" : "/" + c.target), at);

    Planted p{app, outside};
    c.act(p);

    EXPECT_EQ(snapshot(outside), before);
    if (!c.linkReplaced) {
      EXPECT_TRUE(fs::is_symlink(at));
    }
    if (c.status) {
      auto answers = app.sink().answersFor("cb");
      EXPECT_EQ(answers.size(), 1u);
      if (!answers.empty()) {
        EXPECT_EQ(answers[0].status, *c.status) << answers[0].text;
      }
    }
    TQLog::resetSharedInstanceForTesting();
  }
}

// The engine makes its folders at load: a link at any of them fails the load, and
// nothing is made where it leads.
TEST(SandboxLinks, AnApplicationWhoseSandboxFolderIsALinkDoesNotLoad) {
  for (const char* sub : {"Documents", "Downloads", "doc", "data", "log", "Library", "Library/Caches",
                          "Library/Preferences", "tmp"}) {
    SCOPED_TRACE(sub);
    LMRTestApplication app;
    ASSERT_TRUE(app.loaded());
    vor::TempDir outside;
    std::string at = app.sandbox() + "/" + sub;
    fs::remove_all(at);
    fs::create_symlink(outside.path(), at);
    EXPECT_FALSE(LMRCore::initEngineWihtOptions(vor::Json::object(), 0, nullptr));
    EXPECT_TRUE(fs::is_empty(outside.path()));
  }
}

}  // namespace
