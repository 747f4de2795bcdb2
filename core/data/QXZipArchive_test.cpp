/*
 * Checks packing and unpacking end to end inside a temporary folder that serves as the sandbox.
 * Trees are built with writeAll and binary, or archives are written straight through libzip with
 * makeArchive, which can hold entries the packer would leave out; results are judged mainly by
 * comparing tree() maps. The limits outlast a test, so the fixture resets them afterwards. Two
 * tests run unzip and zipinfo through the shell and need both on the PATH.
 */
#include "core/data/QXZipArchive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "platform/foundation/testing/TempDir.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, so a match with non-empty contents also
// proves the file is there; an expected empty file needs a separate check.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeAll(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  // The unnamed stream is closed at the end of the statement, so the bytes are in the file before
  // the caller goes on. An existing file is truncated.
  std::ofstream(p, std::ios::binary) << bytes;
}

// mt19937 gives the same sequence for the same seed, so a test can call this again for the
// expected bytes instead of keeping them. Such bytes hardly deflate, so the packed size stays near
// n.
std::string binary(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

// Every entry below `root`: relative path -> contents ("/" for a folder).
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  // Throws when root does not exist, so even a comparison with an empty map needs the folder
  // itself to be there. Links to folders are not descended into.
  for (auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = e.path().lexically_relative(root).generic_string();
    // The marker makes empty folders count: empty/inner-empty adds two keys, and an empty file
    // stays distinct from a folder.
    out[rel] = e.is_directory() ? "/" : readAll(e.path());
  }
  return out;
}

// An archive written entry by entry, as a hostile page would hand one over.
struct RawEntry {
  std::string name;
  std::string data;
  uint32_t unixMode = 0;  // with its file type bits; 0 leaves the attributes alone
};

// Returns void because the ASSERT macros need it. A failed one leaves only this helper; the
// calling test runs on.
void makeArchive(const std::string& path, const std::vector<RawEntry>& entries) {
  int code = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_TRUE(za);
  for (const auto& e : entries) {
    // The last argument, 0, leaves the buffer with the caller, and libzip reads it in zip_close,
    // so the entries must stay alive and unchanged until then.
    zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
    zip_int64_t i = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_RAW);
    ASSERT_GE(i, 0) << e.name << ": " << zip_strerror(za);
    if (e.unixMode) {
      // The upper 16 bits of the external attributes hold the Unix mode: a link with 0777 is
      // 0xA1FF, stored as 0xA1FF0000.
      ASSERT_EQ(zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, e.unixMode << 16), 0);
    }
  }
  ASSERT_EQ(zip_close(za), 0);
}

class QXZipArchiveTest : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so small limits set by one test cannot refuse the archives
  // of the next.
  void TearDown() override { QXZipArchive::setLimitsForTesting({}); }
  // Declared before sandbox_, which is built from its path; members are destroyed in reverse, so
  // the folder object outlives the sandbox root.
  vor::TempDir dir_;
  // Archives are written through the sandbox's door: the folder is the sandbox.
  vor::ScopedSandboxRoot sandbox_{dir_.path()};
};

TEST_F(QXZipArchiveTest, NestedTreeRoundTrips) {
  fs::path src = dir_ / "src";
  writeAll(src / "a.txt", "hello");
  // Four 64 KiB pieces, the last one partial, while the .jpg below takes the stored path instead
  // of the deflated one.
  writeAll(src / "bin/data.bin", binary(200000, 1));
  writeAll(src / "bin/deep/er/z.jpg", binary(5000, 2));
  writeAll(src / "empty-file", "");
  fs::create_directories(src / "empty/inner-empty");
  ASSERT_TRUE(QXZipArchive::createZipFileAtPath(dir_ / "a.zip", src.string()).ok());
  ASSERT_TRUE(QXZipArchive::unzipFileAtPath(dir_ / "a.zip", dir_ / "out").ok());
  // Comparing whole maps catches extra entries as well as missing ones.
  EXPECT_EQ(tree(dir_ / "out"), tree(src));

  // The reference tool reads it the same way.
  ASSERT_EQ(std::system(("cd '" + dir_.path() + "' && unzip -qq a.zip -d ref").c_str()), 0);
  EXPECT_EQ(tree(dir_ / "ref"), tree(src));
}

TEST_F(QXZipArchiveTest, AnEmptyFolderPacksIntoAnEmptyArchive) {
  fs::create_directories(dir_ / "empty");
  ASSERT_TRUE(QXZipArchive::createZipFileAtPath(dir_ / "e.zip", dir_ / "empty").ok());
  ASSERT_TRUE(fs::is_regular_file(dir_ / "e.zip"));
  ASSERT_TRUE(QXZipArchive::unzipFileAtPath(dir_ / "e.zip", dir_ / "out").ok());
  EXPECT_TRUE(fs::is_directory(dir_ / "out"));
  EXPECT_TRUE(fs::is_empty(dir_ / "out"));
  // The reference tool reads it as an archive with nothing in it (zipinfo's status 1 is
  // "warning: zipfile is empty"), and an empty archive in place is not replaced either.
  EXPECT_EQ(WEXITSTATUS(std::system(("zipinfo -1 '" + dir_ / "e.zip" + "' >/dev/null 2>&1").c_str())), 1);
  EXPECT_FALSE(QXZipArchive::createZipFileAtPath(dir_ / "e.zip", dir_ / "empty").ok());
}

TEST_F(QXZipArchiveTest, CompressedMembersAreStoredOthersDeflated) {
  fs::path src = dir_ / "src";
  for (const char* name : {"p.JPG", "p.jpeg", "p.png", "v.mp4", "s.mp3", "z.zip", "t.txt"}) {
    // 4000 equal letters shrink well, so a stored member shows the choice by name and not a poor
    // deflate result. p.JPG covers upper case.
    writeAll(src / name, std::string(4000, 'a'));
  }
  ASSERT_TRUE(QXZipArchive::createZipFileAtPath(dir_ / "a.zip", src.string()).ok());
  int code = 0;
  zip_t* za = zip_open((dir_ / "a.zip").c_str(), ZIP_RDONLY, &code);
  ASSERT_TRUE(za);
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(za, i, 0, &st), 0);
    EXPECT_EQ(st.comp_method, std::string(st.name) == "t.txt" ? ZIP_CM_DEFLATE : ZIP_CM_STORE) << st.name;
  }
  zip_discard(za);
}

TEST_F(QXZipArchiveTest, SingleFileSitsAtTheRoot) {
  writeAll(dir_ / "deep/folder/one.bin", binary(1000, 3));
  ASSERT_TRUE(QXZipArchive::createZipFileAtPath(dir_ / "one.zip", std::vector<std::string>{dir_ / "deep/folder/one.bin"}).ok());
  ASSERT_TRUE(QXZipArchive::unzipFileAtPath(dir_ / "one.zip", dir_ / "out").ok());
  // The map has one key, so neither deep nor deep/folder came along.
  EXPECT_EQ((tree(dir_ / "out")), (std::map<std::string, std::string>{{"one.bin", binary(1000, 3)}}));
}

TEST_F(QXZipArchiveTest, AnExistingArchiveIsNeverReplaced) {
  writeAll(dir_ / "src/a.txt", "a");
  // Not even a zip: that the path is taken is enough for the refusal.
  writeAll(dir_ / "a.zip", "old");
  EXPECT_FALSE(QXZipArchive::createZipFileAtPath(dir_ / "a.zip", dir_ / "src").ok());
  EXPECT_EQ(readAll(dir_ / "a.zip"), "old");
}

TEST_F(QXZipArchiveTest, PackingLeavesLinksOut) {
  writeAll(dir_ / "outside/secret.txt", "secret");
  writeAll(dir_ / "src/a.txt", "a");
  fs::create_symlink(dir_ / "outside/secret.txt", dir_ / "src/file-link");
  fs::create_directory_symlink(dir_ / "outside", dir_ / "src/dir-link");
  ASSERT_TRUE(QXZipArchive::createZipFileAtPath(dir_ / "a.zip", dir_ / "src").ok());
  ASSERT_TRUE(QXZipArchive::unzipFileAtPath(dir_ / "a.zip", dir_ / "out").ok());
  // Had a link been followed, the secret would show up as file-link or dir-link/secret.txt.
  EXPECT_EQ((tree(dir_ / "out")), (std::map<std::string, std::string>{{"a.txt", "a"}}));
  // A packed file that is a link is not read either.
  EXPECT_FALSE(QXZipArchive::createZipFileAtPath(dir_ / "b.zip", std::vector<std::string>{dir_ / "src/file-link"}).ok());
  EXPECT_FALSE(fs::exists(dir_ / "b.zip"));
}

TEST_F(QXZipArchiveTest, UnpackingOverwritesAndReplacesLinksAtNamesInsteadOfWritingThrough) {
  writeAll(dir_ / "outside/target.txt", "keep");
  writeAll(dir_ / "out/a.txt", "old");
  // out/b.txt and target.txt are now one inode; writing b.txt in place would change target.txt to
  // "fresh" as well.
  fs::create_hard_link(dir_ / "outside/target.txt", dir_ / "out/b.txt");
  makeArchive(dir_ / "a.zip", {{"a.txt", "new"}, {"b.txt", "fresh"}});
  ASSERT_TRUE(QXZipArchive::unzipFileAtPath(dir_ / "a.zip", dir_ / "out").ok());
  EXPECT_EQ(readAll(dir_ / "out/a.txt"), "new");
  EXPECT_EQ(readAll(dir_ / "out/b.txt"), "fresh");
  EXPECT_EQ(readAll(dir_ / "outside/target.txt"), "keep");
}

TEST_F(QXZipArchiveTest, HostileArchivesAreRefusedWithNothingWritten) {
  // An entry becomes a link or a fifo through the type bits in its mode alone; its data stays
  // plain bytes, for a link the target path.
  const uint32_t kLink = S_IFLNK | 0777, kFifo = S_IFIFO | 0644, kFile = S_IFREG | 0644;
  struct Case {
    const char* what;
    std::vector<RawEntry> entries;
  } cases[] = {
      {"parent", {{"good.txt", "g"}, {"../evil.txt", "x"}}},
      {"deep parent", {{"good.txt", "g"}, {"a/b/../../../evil.txt", "x"}}},
      {"backslash parent", {{"good.txt", "g"}, {"..\\evil.txt", "x"}}},
      {"absolute", {{"good.txt", "g"}, {"/tmp/vor-evil.txt", "x"}}},
      {"link to root", {{"good.txt", "g"}, {"root", "/", kLink}}},
      {"file through a link", {{"good.txt", "g"}, {"esc", "../outside", kLink}, {"esc/evil.txt", "x", kFile}}},
      {"fifo", {{"good.txt", "g"}, {"pipe", "", kFifo}}},
      {"file and folder", {{"good.txt", "g"}, {"x", "file"}, {"x/y", "below a file"}}},
  };
  // good.txt comes first in each case, so an unpacker that checked entries while writing would
  // leave it in out and fail the emptiness check.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "out");
    fs::remove_all(dir_ / "outside");
    fs::create_directories(dir_ / "out");
    fs::create_directories(dir_ / "outside");
    makeArchive(dir_ / "h.zip", c.entries);
    auto r = QXZipArchive::unzipFileAtPath(dir_ / "h.zip", dir_ / "out");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, QXZipArchive::kRefused) << r.error().message;
    EXPECT_TRUE(fs::is_empty(dir_ / "out"));
    EXPECT_TRUE(fs::is_empty(dir_ / "outside"));
    // Where ../evil.txt and a/b/../../../evil.txt both land when resolved from out.
    EXPECT_FALSE(fs::exists(dir_ / "evil.txt"));
    EXPECT_FALSE(fs::exists("/tmp/vor-evil.txt"));
  }
}

TEST_F(QXZipArchiveTest, ALinkPlantedInTheDestinationIsNotFollowed) {
  fs::create_directories(dir_ / "outside");
  fs::create_directories(dir_ / "out");
  // The entry names are plain here; the link waits in the destination, and sub/evil.txt would pass
  // through it into outside.
  fs::create_directory_symlink(dir_ / "outside", dir_ / "out/sub");
  makeArchive(dir_ / "a.zip", {{"ok.txt", "ok"}, {"sub/evil.txt", "x"}});
  auto r = QXZipArchive::unzipFileAtPath(dir_ / "a.zip", dir_ / "out");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, QXZipArchive::kRefused);
  EXPECT_TRUE(fs::is_empty(dir_ / "outside"));
  // ok.txt precedes the refused entry, so its absence shows that the check came before the first
  // write.
  EXPECT_FALSE(fs::exists(dir_ / "out/ok.txt"));
}

TEST_F(QXZipArchiveTest, LimitsOnEntriesAndBytes) {
  // Three entries, 600 + 600 + 0 = 1200 bytes. The empty one counts as an entry but adds no bytes.
  makeArchive(dir_ / "a.zip", {{"a", std::string(600, 'a')}, {"b", std::string(600, 'b')}, {"c", ""}});
  struct Case {
    QXZipArchive::Limits limits;
    bool ok;
  } cases[] = {{{3, 1200}, true}, {{2, 1200}, false}, {{3, 1199}, false}};
  for (const auto& c : cases) {
    fs::remove_all(dir_ / "out");
    // Both limits are inclusive: exactly 3 entries and 1200 bytes pass, while a limit one entry or
    // one byte lower refuses.
    QXZipArchive::setLimitsForTesting(c.limits);
    auto r = QXZipArchive::unzipFileAtPath(dir_ / "a.zip", dir_ / "out");
    EXPECT_EQ(r.ok(), c.ok) << c.limits.maxEntries << " " << c.limits.maxTotalBytes;
    if (!c.ok) {
      EXPECT_EQ(r.error().code, QXZipArchive::kRefused);
      EXPECT_FALSE(fs::exists(dir_ / "out/a"));
    }
  }
}

// An unpack cut part-way (the program ending) takes back what it wrote, at every point
// it can be cut; one asked about its size first writes nothing when refused.
TEST_F(QXZipArchiveTest, ACutUnpackLeavesTheDestinationAsItWas) {
  writeAll(dir_ / "out/old.txt", "old");
  writeAll(dir_ / "out/keep/k.txt", "k");
  makeArchive(dir_ / "a.zip", {{"old.txt", "replaced"},
                               {"new/deep/", ""},
                               {"new/deep/big.bin", binary(300 << 10, 1)},
                               {"keep/n.txt", "n"},
                               {"last.txt", binary(200 << 10, 2)}});
  // Each cut must restore this state, so the next round starts from the same tree without setting
  // it up again.
  const auto before = tree(dir_ / "out");
  for (int after = 0;; ++after) {
    int asked = 0;
    QXZipArchive::UnzipOptions o;
    // Answers false as many times as the value of after, then true: 0 cuts at the first question,
    // 1 at the second. Raising it round by round visits each cutting point in turn.
    o.cut = [&] { return asked++ >= after; };
    auto r = QXZipArchive::unzipFileAtPath(dir_ / "a.zip", dir_ / "out", o);
    if (r.ok()) {
      EXPECT_EQ(readAll(dir_ / "out/old.txt"), "replaced");
      // old.txt is replaced and adds no key; new, new/deep, new/deep/big.bin, keep/n.txt and
      // last.txt make the five.
      EXPECT_EQ(tree(dir_ / "out").size(), before.size() + 5);
      break;
    }
    ASSERT_EQ(r.error().code, QXZipArchive::kCut) << r.error().message;
    ASSERT_EQ(tree(dir_ / "out"), before) << "cut after " << after;
    // Bounds the loop, which otherwise ends only when an unpack completes or an assertion fails.
    ASSERT_LT(after, 100);
  }

  fs::remove_all(dir_ / "out");
  uint64_t told = 0;
  QXZipArchive::UnzipOptions full;
  full.beforeWriting = [&](uint64_t bytes) -> vor::Result<void> {
    told = bytes;
    // The code 640 is not passed on: the caller gets kRefused, with this message.
    return vor::Error{640, "no space"};
  };
  auto refused = QXZipArchive::unzipFileAtPath(dir_ / "a.zip", dir_ / "out", full);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, QXZipArchive::kRefused);
  EXPECT_EQ(refused.error().message, "no space");
  // 8 bytes of "replaced", 307200 of big.bin, 1 of "n" and 204800 of last.txt make 512009; the
  // folder entry adds nothing.
  EXPECT_EQ(told, 8u + (300 << 10) + 1 + (200 << 10));
  EXPECT_TRUE(tree(dir_ / "out").empty());
}

// Archives and unpacked files are charged to the sandbox's disk budget as they are
// written: past it packing leaves no archive (nor its hidden temporary file) and
// unpacking takes back what it wrote, both saying "no space".
TEST_F(QXZipArchiveTest, PackingAndUnpackingStopAtTheDiskBudgetAndLeaveNothing) {
  // Random bytes keep the archive near 400 KiB, so packing and unpacking each need more than the
  // 300 KiB budget below.
  writeAll(dir_ / "src/a.bin", binary(200 << 10, 4));
  writeAll(dir_ / "src/b.bin", binary(200 << 10, 5));
  // Packed before the budget applies, so that there is a complete archive whose unpacking can run
  // out.
  ASSERT_TRUE(QXZipArchive::createZipFileAtPath(dir_ / "ok.zip", dir_ / "src").ok());
  writeAll(dir_ / "out/old.txt", "old");
  const auto before = tree(dir_ / "out");
  std::map<std::string, std::string> top;
  // Top-level names only: enough to reveal a leftover big.zip or a temporary file beside it.
  for (auto& e : fs::directory_iterator(dir_.path())) top[e.path().filename().string()] = "";
  {
    vor::ScopedDiskBudget budget(300 << 10);
    auto packed = QXZipArchive::createZipFileAtPath(dir_ / "big.zip", dir_ / "src");
    ASSERT_FALSE(packed.ok());
    EXPECT_EQ(packed.error().code, QXZipArchive::kNoSpace);
    EXPECT_NE(packed.error().message.find("no space"), std::string::npos) << packed.error().message;
    auto unpacked = QXZipArchive::unzipFileAtPath(dir_ / "ok.zip", dir_ / "out");
    ASSERT_FALSE(unpacked.ok());
    EXPECT_EQ(unpacked.error().code, QXZipArchive::kNoSpace) << unpacked.error().message;
  }
  std::map<std::string, std::string> after;
  for (auto& e : fs::directory_iterator(dir_.path())) after[e.path().filename().string()] = "";
  EXPECT_EQ(after, top);
  EXPECT_EQ(tree(dir_ / "out"), before);
}

TEST_F(QXZipArchiveTest, MissingAndBrokenArchives) {
  auto missing = QXZipArchive::unzipFileAtPath(dir_ / "none.zip", dir_ / "out");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, QXZipArchive::kNotFound);
  // This file exists but holds no readable archive, which gives kFailed; kNotFound is for the
  // missing one above.
  writeAll(dir_ / "junk.zip", binary(3000, 9));
  auto junk = QXZipArchive::unzipFileAtPath(dir_ / "junk.zip", dir_ / "out");
  ASSERT_FALSE(junk.ok());
  EXPECT_EQ(junk.error().code, QXZipArchive::kFailed);
}

}  // namespace
