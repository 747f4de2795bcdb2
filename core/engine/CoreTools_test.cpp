// The core's small tools: cookie store, logger files, folder sizes, UUIDs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "core/data/KWFSUtil.h"
#include "core/base/KXObject.h"
#include "core/base/LMRLOG.h"
#include "core/net/QXYonCookieManager.h"
#include "platform/foundation/testing/TempDir.h"

namespace fs = std::filesystem;

namespace {

// A domain with a leading dot also reaches subdomains, one without it only its own host, so
// sub.example.com gets just "b". The cookie "s" has the first flag set and appears only in the
// https case.
TEST(QXYonCookieManager, CookieHeaderForAURL) {
  QXYonCookieManager& m = QXYonCookieManager::sharedManager();
  // The manager is shared by the whole process, so cookies left by another test would show up in
  // the headers.
  m.deleteAllCookies();
  m.setCookie({"a", "1", "example.com", "/", false, true});
  m.setCookie({"b", "2", ".example.com", "/app", false, true});
  m.setCookie({"s", "3", "example.com", "/", true, true});
  m.setCookie({"a", "9", "example.com", "/", false, true});  // replaces the first
  struct Case {
    const char* url;
    const char* header;
  } cases[] = {
      {"http://example.com/", "a=9"},
      {"https://example.com/app/x", "a=9; b=2; s=3"},
      {"http://sub.example.com/app", "b=2"},
      {"http://example.com/application", "a=9"},  // "/app" is no prefix of a component
      {"http://notexample.com/", ""},
      {"not a url", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(m.getCookieString(c.url), c.header) << c.url;
  // Name, domain (in either case) and path pick the cookie; the value is left empty and plays no
  // part. The second call finds nothing more to delete and answers false.
  EXPECT_TRUE(m.deleteCookie({"b", "", ".EXAMPLE.com", "/app"}));
  EXPECT_FALSE(m.deleteCookie({"b", "", ".example.com", "/app"}));
  m.deleteAllCookies();
  EXPECT_TRUE(m.cookies().empty());
}

TEST(LMRLOG, WritesDatedFilesAndRemovesOnlyThose) {
  vor::TempDir dir;
  vor::ScopedSandboxRoot sandbox(dir.path());
  LMRLOG log;
  log.setLogPath(dir.path());
  log.setLogFile(dir / LMRLOG::fileNameWithDate());
  log.write("off\r\n");  // type 0 writes nothing
  EXPECT_FALSE(fs::exists(dir / LMRLOG::fileNameWithDate()));
  log.setLogType(1);
  log.write("one\r\n");
  log.write("two\r\n");
  std::ifstream in(dir / LMRLOG::fileNameWithDate(), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "one\r\ntwo\r\n");
  EXPECT_TRUE(std::regex_match(LMRLOG::fileNameWithDate(), std::regex(R"(\d{4}-\d{2}-\d{2}\.log)")));

  // Only the first of these has the dated form; the other three must survive both clears below.
  for (const char* name : {"2001-01-01.log", "tq.log", "tq0.log", "notes.txt"}) std::ofstream(dir / name) << "x";
  // Removes dated files of other days and keeps today's, which clear() then takes as well.
  log.clearOutDatelog();
  EXPECT_FALSE(fs::exists(dir / "2001-01-01.log"));
  EXPECT_TRUE(fs::exists(dir / LMRLOG::fileNameWithDate()));
  EXPECT_TRUE(log.clear().ok());
  EXPECT_FALSE(fs::exists(dir / LMRLOG::fileNameWithDate()));
  for (const char* name : {"tq.log", "tq0.log", "notes.txt"}) EXPECT_TRUE(fs::exists(dir / name)) << name;
}

// A page logging without pause: the dated files are rotated by size and only the
// newest are kept, however many calls come.
TEST(LMRLOG, FilesAreRotatedBySizeAndCount) {
  vor::TempDir dir;
  vor::ScopedSandboxRoot sandbox(dir.path());
  LMRLOG log;
  log.setLogPath(dir.path());
  log.setLogFile(dir / LMRLOG::fileNameWithDate());
  log.setLogType(1);
  std::ofstream(dir / "tq.log") << "chain";
  const std::string line(16 << 10, 'x');
  // Enough 16 KiB lines to fill kMaxFiles + 2 files, so the oldest parts have to go before the
  // loop ends.
  const size_t calls = (LMRLOG::kMaxFiles + 2) * (LMRLOG::kMaxFileBytes / line.size());
  for (size_t i = 0; i < calls; ++i) log.write(line + std::to_string(i) + "\r\n");
  log.write("last\r\n");

  // The ten characters of the date begin the name of the current file and of its numbered parts
  // alike.
  const std::string today = LMRLOG::fileNameWithDate().substr(0, 10);
  std::vector<std::string> dated;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    std::string name = e.path().filename().string();
    if (!name.starts_with(today)) continue;
    dated.push_back(name);
    EXPECT_LE(fs::file_size(e.path()), LMRLOG::kMaxFileBytes) << name;
  }
  // The current file counts too, so kMaxFiles - 1 numbered parts are left beside it.
  EXPECT_EQ(dated.size(), LMRLOG::kMaxFiles);
  // The oldest parts went; the newest text is at the end of the current file.
  EXPECT_FALSE(fs::exists(dir / (today + ".1.log")));
  // A record is the line plus its number and "\r\n", at most 8 bytes more while the number has up
  // to six digits. The inner division gives the records one file holds, and the outer one the
  // files filled before the current one, which is also the number of the newest part.
  const size_t parts = calls / (LMRLOG::kMaxFileBytes / (line.size() + 8));
  EXPECT_TRUE(fs::exists(dir / (today + "." + std::to_string(parts) + ".log")));
  std::ifstream in(dir / LMRLOG::fileNameWithDate(), std::ios::binary);
  std::string current((std::istreambuf_iterator<char>(in)), {});
  EXPECT_TRUE(current.ends_with(std::to_string(calls - 1) + "\r\nlast\r\n"));
  EXPECT_TRUE(fs::exists(dir / "tq.log"));

  // Parts are log files too: a clear takes them all.
  EXPECT_TRUE(log.clear().ok());
  for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_FALSE(e.path().filename().string().starts_with(today));
  EXPECT_TRUE(fs::exists(dir / "tq.log"));
}

// A long value shows its length and four characters from each end; a short one shows its length
// alone, as its ends would give all of it away.
TEST(LMRLOG, SecretsAreMasked) {
  EXPECT_EQ(LMRLOG::maskSecret("0123456789abcdef0123"), "<20 characters: 0123...0123>");
  EXPECT_EQ(LMRLOG::maskSecret("short"), "<5 characters hidden>");
}

TEST(KWFSUtil, SizesCountFilesAndNeverFollowLinks) {
  vor::TempDir dir, outside;
  fs::create_directories(dir / "a/b");
  std::ofstream(dir / "one") << std::string(100, 'x');
  std::ofstream(dir / "a/two") << std::string(20, 'x');
  std::ofstream(dir / "a/b/three") << std::string(3, 'x');
  std::ofstream(outside / "huge") << std::string(5000, 'x');
  fs::create_directory_symlink(outside.path(), dir / "a/link");
  uint64_t dirs = 0, files = 0;
  // 100 + 20 + 3 = 123. The link adds neither its target's 5000 bytes nor an entry to the counts,
  // and the starting folder itself is not counted: "a" and "a/b" make two.
  EXPECT_EQ(KWFSUtil::folderSizeAtPath(dir.path(), true, &dirs, &files), 123u);
  EXPECT_EQ(dirs, 2u);
  EXPECT_EQ(files, 3u);
  // Without recursion only "one" adds its size, and "a" is the one folder seen. The folder count
  // drops from 2 to 1, so a call sets it afresh rather than adding to it.
  EXPECT_EQ(KWFSUtil::folderSizeAtPath(dir.path(), false, &dirs, &files), 100u);
  EXPECT_EQ(dirs, 1u);
  EXPECT_EQ(KWFSUtil::folderSizeAtPath(dir / "one"), 100u);
  EXPECT_EQ(KWFSUtil::folderSizeAtPath(dir / "missing"), 0u);
}

TEST(KXObject, UUIDsAreFreshAndWellFormed) {
  std::string a = KXObject::genUUID(), b = KXObject::genUUID("w-");
  // The fixed 4 marks a random (version 4) UUID, and [89AB] is the digit that holds the variant
  // bits.
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")));
  EXPECT_EQ(b.rfind("w-", 0), 0u);
  // Cuts off "w-" first; with the prefix left on, the two would differ even if the UUIDs were
  // equal.
  EXPECT_NE(a, b.substr(2));
}

}  // namespace
