/*
 * Tests the settings store on real files: reloading, typed reads, corrupt and unwritable files,
 * concurrent setters and the shared instance. The fixture gives each test a new temporary folder,
 * makes it the sandbox root and deletes it afterwards. What reached the disk is mostly checked by
 * loading the same file into a second UserDefaults, since the first would answer from memory.
 */
#include "platform/foundation/UserDefaults.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/foundation/testing/TempDir.h"

namespace vor {
namespace {

namespace fs = std::filesystem;

class UserDefaultsTest : public ::testing::Test {
 protected:
  // The settings file lives in the sandbox, so the test's folder is one.
  void SetUp() override {
    // `mkdtemp` replaces the X's in place, so it needs a writable buffer, and `root_` must be
    // taken from it after the call.
    std::string tmpl = (fs::temp_directory_path() / "vor-defaults-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    sandbox_.emplace(root_.string());
    dir_ = root_ / "defaults";
    fs::create_directory(dir_);
  }
  void TearDown() override {
    // Reset first, so the sandbox root object is destroyed while its folder still exists.
    sandbox_.reset();
    fs::remove_all(root_);
  }

  std::vector<std::string> filesIn(const fs::path& d) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
    // `directory_iterator` has no fixed order; sorting makes the list comparable.
    std::sort(names.begin(), names.end());
    return names;
  }
  // A missing file reads as "", so comparing with non-empty text also proves that the file exists.
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path root_, dir_;
  std::optional<ScopedSandboxRoot> sandbox_;
};

TEST_F(UserDefaultsTest, ValuesSurviveAReloadFromTheFile) {
  const fs::path file = dir_ / "Library" / "Preferences" / "app.json";  // folders made on demand
  {
    UserDefaults d;
    ASSERT_TRUE(d.setStoragePath(file.string()));
    d.setObject("log-3.txt", "kTQLogCurrentFileNameKey");
    d.setInteger(-42, "count");
    d.setBool(true, "flag");
    d.setDouble(2.5, "ratio");
    d.setObject(Json::array({1, "two"}), "list");
    d.setObject(Json{{"z", 1}, {"a", 2}}, "nested");
    d.setObject("gone soon", "temp");
    d.removeObjectForKey("temp");
    d.setObject(5, "nulled");
    // Must take away the 5 set just before; a stored null would show up as an extra "nulled" key
    // in the dump compared below.
    d.setObject(nullptr, "nulled");  // null removes
    EXPECT_TRUE(d.synchronize());
    EXPECT_EQ(d.synchronizeCountForTesting(), 1u);
  }
  EXPECT_EQ(filesIn(file.parent_path()),
            (std::vector<std::string>{"app.json"}));  // no temporary left

  UserDefaults again;
  ASSERT_TRUE(again.setStoragePath(file.string()));
  // In the order of first setting, without "temp" and "nulled". The nested "z" stands before "a",
  // which a map sorted by key would swap.
  const Json want = {{"kTQLogCurrentFileNameKey", "log-3.txt"},
                     {"count", -42},
                     {"flag", true},
                     {"ratio", 2.5},
                     {"list", {1, "two"}},
                     {"nested", {{"z", 1}, {"a", 2}}}};
  EXPECT_EQ(again.dictionaryRepresentation().dump(), want.dump());  // order kept too
  EXPECT_TRUE(again.objectForKey("temp").is_null());
  // The count belongs to the instance and is not stored in the file.
  EXPECT_EQ(again.synchronizeCountForTesting(), 0u);
}

TEST_F(UserDefaultsTest, TypedReadsFollowTheValueReaders) {
  UserDefaults d;  // memory only
  d.setObject("12abc", "text");
  d.setObject(7, "int");
  d.setObject(1.5, "real");
  d.setObject(3.0, "whole");
  d.setObject(false, "no");
  d.setObject(Json::object({{"a", 1}}), "dict");

  struct Case {
    const char* key;
    std::optional<std::string> text;
    bool truth;
    int64_t integer;
    double real;
  };
  // "12abc" reads as its leading number, 12, and as true. 1.5 loses its fraction as an integer,
  // and 3.0 has the text "3", not "3.0". The dictionary and the absent key give no text and zeros.
  const Case cases[] = {
      {"text", "12abc", true, 12, 12},
      {"int", "7", true, 7, 7},
      {"real", "1.5", true, 1, 1.5},
      {"whole", "3", true, 3, 3},
      {"no", "0", false, 0, 0},
      {"dict", std::nullopt, false, 0, 0},
      {"absent", std::nullopt, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(d.stringForKey(c.key), c.text);
    EXPECT_EQ(d.boolForKey(c.key), c.truth);
    EXPECT_EQ(d.integerForKey(c.key), c.integer);
    EXPECT_DOUBLE_EQ(d.doubleForKey(c.key), c.real);
    EXPECT_FLOAT_EQ(d.floatForKey(c.key), float(c.real));
  }
  // Without a path `save` returns true before it reaches the disk, so the folder checked below
  // stays empty.
  EXPECT_TRUE(d.synchronize());  // nothing to write, still counted
  EXPECT_EQ(d.synchronizeCountForTesting(), 1u);
  EXPECT_TRUE(filesIn(dir_).empty());
}

TEST_F(UserDefaultsTest, CorruptFileIsMovedAsideNotOverwritten) {
  const fs::path file = dir_ / "prefs.json";
  // JSON cut off in the middle, as an incomplete file would look.
  std::ofstream(file) << "{ \"half\": ";
  UserDefaults d;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(d.setStoragePath(file.string()));
  // The text is dropped, but the call is needed: it ends the capture, and only one may be active
  // at a time.
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(d.dictionaryRepresentation().empty());
  EXPECT_EQ(slurp(dir_ / "prefs.json.corrupt"), "{ \"half\": ");

  // The path stays set although loading returned false, so this write creates a new "prefs.json"
  // under the name the rename freed.
  d.setObject("fresh", "k");
  UserDefaults again;
  ASSERT_TRUE(again.setStoragePath(file.string()));
  EXPECT_EQ(again.objectForKey("k"), "fresh");
}

TEST_F(UserDefaultsTest, FailedWriteIsReportedAndValuesStayInMemory) {
  std::ofstream(dir_ / "plain-file") << "x";
  UserDefaults d;
  // A folder that can never be made, even by root: its parent is a regular file.
  testing::internal::CaptureStderr();
  // The parent exists but is no folder, so this is a real failure and not the "nothing stored yet"
  // case, which would return true.
  EXPECT_FALSE(d.setStoragePath((dir_ / "plain-file" / "prefs.json").string()));
  d.setObject(1, "kept");
  // `setObject` returns nothing, so the failed write is visible to the caller only through
  // `synchronize`.
  EXPECT_FALSE(d.synchronize());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("user defaults"), std::string::npos);
  EXPECT_EQ(d.integerForKey("kept"), 1);
}

// Four threads set 25 different keys each, "k0-0" to "k3-24", and every set rewrites the whole
// file. If an older snapshot could land last, the reloaded file would hold fewer than 100 keys.
TEST_F(UserDefaultsTest, ConcurrentWritersLoseNothing) {
  const fs::path file = dir_ / "prefs.json";
  UserDefaults d;
  ASSERT_TRUE(d.setStoragePath(file.string()));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop changes it while the thread runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        std::string key = "k";
        key += std::to_string(t);
        key += '-';
        key += std::to_string(i);
        d.setInteger(i, key);
      }
    });
  }
  // After the joins every `setInteger` has returned, and with it its write, so the file is final.
  for (auto& th : threads) th.join();
  UserDefaults again;
  ASSERT_TRUE(again.setStoragePath(file.string()));
  EXPECT_EQ(again.dictionaryRepresentation().size(), 100u);
  EXPECT_EQ(again.integerForKey("k3-24"), 24);
}

// Runs without the fixture's sandbox, since no path is set and nothing is written. The instance is
// shared by the whole process, so the reset also keeps "k" from reaching other tests.
TEST(UserDefaultsStandard, IsOneInstanceAndResets) {
  UserDefaults& s = UserDefaults::standard();
  EXPECT_EQ(&s, &UserDefaults::standard());
  s.setObject("v", "k");
  s.resetForTesting();
  EXPECT_TRUE(s.objectForKey("k").is_null());
  EXPECT_EQ(s.storagePath(), "");
}

}  // namespace
}  // namespace vor
