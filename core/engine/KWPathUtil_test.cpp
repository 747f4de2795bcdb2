#include "core/engine/KWPathUtil.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/app/LMRAppContext.h"
#include "platform/foundation/Sandbox.h"

namespace fs = std::filesystem;

namespace {

class KWPathUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kwpath-XXXXXX").string();
    root_ = mkdtemp(tmpl.data());
    for (const char* d : {"app/www/pages", "sb/doc", "sb/Documents", "sb/Downloads", "sb/tmp", "sb/Caches", "outside"}) {
      fs::create_directories(root_ + "/" + d);
    }
    std::ofstream(root_ + "/app/www/index.html") << "<title>x</title>";
    std::ofstream(root_ + "/outside/secret.txt") << "secret";
    KWPathUtil::setRuntimeRoots({root_ + "/sb/Documents", root_ + "/sb/Downloads", root_ + "/sb/tmp",
                                 root_ + "/sb/Caches"});
    ctx_ = rt::make<LMRAppContext>();
    ctx_->appInfo()->setWwwPath(root_ + "/app/www");
    ctx_->appInfo()->setDocumentPath(root_ + "/sb/doc");
    // New names are reserved through the sandbox's door: "sb" is the sandbox.
    previousSandbox_ = vor::Sandbox::root();
    ASSERT_TRUE(vor::Sandbox::setRoot(root_ + "/sb").ok());
  }
  void TearDown() override {
    vor::Sandbox::restoreRootForTesting(previousSandbox_);
    KWPathUtil::setRuntimeRoots({});
    fs::remove_all(root_);
  }
  std::string previousSandbox_;
  std::string p(const std::string& rel) const { return root_ + "/" + rel; }

  std::string root_;
  rt::Ref<LMRAppContext> ctx_;
};

TEST_F(KWPathUtilTest, PagePathsMapToTheirRootsAndNeverLeaveThem) {
  std::string pageBase = "file://" + p("app/www/pages/index.html");
  struct Case {
    std::string page, base;
    std::optional<std::string> sys;  // relative to root_, nothing = refused
  } cases[] = {
      {"_www/index.html", "", "app/www/index.html"},
      {"_doc/a/b.txt", "", "sb/doc/a/b.txt"},
      {"_doc/", "", "sb/doc/"},
      {"_doc", "", "sb/doc"},
      {"_documents/x.pdf", "", "sb/Documents/x.pdf"},
      {"_downloads/y.zip", "", "sb/Downloads/y.zip"},
      {"_doc//a/./b/../c.txt", "", "sb/doc/a/c.txt"},
      {"img/a.png", pageBase, "app/www/pages/img/a.png"},
      {"../index.html", pageBase, "app/www/index.html"},
      {"./x.js", p("app/www/pages/"), "app/www/pages/x.js"},
      {"img/a.png", "", "app/www/img/a.png"},
      {"file://" + p("sb/doc/a%20b.txt"), "", "sb/doc/a b.txt"},
      {p("sb/Caches/c.bin"), "", "sb/Caches/c.bin"},
      // Escapes and foreign places.
      {"_doc/../outside/secret.txt", "", std::nullopt},
      {"_doc/../Documents/x", "", std::nullopt},  // a rooted path stays in its own root
      {"_www/../../outside/secret.txt", "", std::nullopt},
      {"../../../outside/secret.txt", pageBase, std::nullopt},
      {p("outside/secret.txt"), "", std::nullopt},
      {"/etc/passwd", "", std::nullopt},
      {"file:///etc/passwd", "", std::nullopt},
      {"file://" + p("sb/doc/%zz"), "", std::nullopt},
      {"http://example.com/a.png", "", std::nullopt},
      {"img/a.png", "https://example.com/index.html", std::nullopt},
      {"_docs/a.txt", "", "app/www/_docs/a.txt"},  // not a root name: relative to the pages
      // A NUL in the base would be in the result, which is opened only up to it.
      {"a.png", p("app/www/pages/") + std::string(1, '\0') + "/x/", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = KWPathUtil::h5Path2SysPath(c.page, c.base, ctx_.get());
    if (c.sys) {
      ASSERT_TRUE(got.has_value()) << c.page;
      EXPECT_EQ(*got, p(*c.sys)) << c.page;
    } else {
      EXPECT_FALSE(got.has_value()) << c.page << " -> " << got.value_or("");
    }
  }
}

TEST_F(KWPathUtilTest, SymbolicLinksOutOfARootAreRefused) {
  fs::create_symlink(p("outside"), p("sb/doc/link"));
  EXPECT_FALSE(KWPathUtil::h5Path2SysPath("_doc/link/secret.txt", "", ctx_.get()));
  EXPECT_FALSE(KWPathUtil::allowsReadPath(p("sb/doc/link/secret.txt"), ctx_.get()));
  EXPECT_FALSE(KWPathUtil::allowsWritePath(p("sb/doc/link/new.txt"), ctx_.get()));
}

// The system follows a link before the ".." after it: "doc/link/../x" is the folder
// above the link's target, not "doc/x". The gates judge the path the way it will be
// opened.
TEST_F(KWPathUtilTest, ALinkFollowedByDotDotIsJudgedWhereItLeads) {
  fs::create_directories(p("outside/deep"));
  fs::create_symlink(p("outside/deep"), p("sb/doc/link"));
  for (const std::string& sys : {p("sb/doc/link/../secret.txt"), p("sb/doc/link/../deep/../secret.txt"),
                                 p("sb/doc/./link//../new.txt")}) {
    EXPECT_FALSE(KWPathUtil::allowsReadPath(sys, ctx_.get())) << sys;
    EXPECT_FALSE(KWPathUtil::allowsWritePath(sys, ctx_.get())) << sys;
    EXPECT_FALSE(KWPathUtil::relativePath(sys, ctx_.get())) << sys;
  }
  // A ".." after a real folder stays where it was.
  EXPECT_TRUE(KWPathUtil::allowsReadPath(p("sb/doc/a/../b.txt"), ctx_.get()));
  // A page path is turned into the sandbox path that is opened, without "..".
  EXPECT_EQ(KWPathUtil::h5Path2SysPath("_doc/link/../x", "", ctx_.get()), p("sb/doc/x"));
}

TEST_F(KWPathUtilTest, GatesAndPagePathsOfSandboxPaths) {
  struct Case {
    std::string sys;
    bool read, write;
    std::optional<std::string> page;
  } cases[] = {
      {p("app/www/index.html"), true, false, "_www/index.html"},
      {p("sb/doc/a.txt"), true, true, "_doc/a.txt"},
      {p("sb/doc"), true, true, "_doc/"},
      {p("sb/Documents/d/e.txt"), true, true, "_documents/d/e.txt"},
      {p("sb/Downloads/f"), true, true, "_downloads/f"},
      {p("sb/tmp/t"), true, true, std::nullopt},
      {p("sb/Caches/c"), true, true, std::nullopt},
      {p("sb/doc/../../outside/secret.txt"), false, false, std::nullopt},
      {p("sb/docx/a"), false, false, std::nullopt},  // a sibling sharing the name's start
      {p("outside"), false, false, std::nullopt},
      {"relative/path", false, false, std::nullopt},
      // Opened, the name would stop at the NUL, outside every root.
      {p("outside/secret.txt") + std::string(1, '\0') + "/../../sb/doc/a.txt", false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KWPathUtil::allowsReadPath(c.sys, ctx_.get()), c.read) << c.sys;
    EXPECT_EQ(KWPathUtil::allowsWritePath(c.sys, ctx_.get()), c.write) << c.sys;
    EXPECT_EQ(KWPathUtil::relativePath(c.sys, ctx_.get()), c.page) << c.sys;
  }
}

TEST_F(KWPathUtilTest, NewFileNamesAreUniqueSafeAndWritable) {
  // A folder destination: names from the prefix, each reserved.
  auto a = KWPathUtil::absolutePath("_doc/out/", "", "photo_", "png", false, ctx_.get());
  auto b = KWPathUtil::absolutePath("_doc/out/", "", "photo_", "png", false, ctx_.get());
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(fs::path(*a).parent_path(), fs::path(p("sb/doc/out")));
  EXPECT_EQ(fs::path(*a).filename().string().rfind("photo_", 0), 0u);
  EXPECT_EQ(fs::path(*a).extension(), ".png");
  EXPECT_TRUE(fs::exists(*a));

  // A suggested name is reduced to its base name.
  auto s = KWPathUtil::absolutePath("_doc/out/", "../../../outside/evil.txt", "x", "txt", false, ctx_.get());
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, p("sb/doc/out/evil.txt"));

  // A file destination: kept as it is with same names allowed, varied otherwise.
  std::ofstream(p("sb/doc/same.jpg")) << "old";
  EXPECT_EQ(KWPathUtil::absolutePath("_doc/same.jpg", "p", "jpg", true, ctx_.get()), p("sb/doc/same.jpg"));
  EXPECT_EQ(KWPathUtil::absolutePath("_doc/same.jpg", "p", "jpg", false, ctx_.get()), p("sb/doc/same(1).jpg"));

  // Empty destination: the private documents. Read-only or foreign places: nothing.
  auto d = KWPathUtil::absolutePath("", "", "rec_", "mp3", false, ctx_.get());
  ASSERT_TRUE(d);
  EXPECT_EQ(fs::path(*d).parent_path(), fs::path(p("sb/doc")));
  EXPECT_FALSE(KWPathUtil::absolutePath("_www/x.png", "p", "png", true, ctx_.get()));
  EXPECT_FALSE(KWPathUtil::absolutePath(p("outside/x.png"), "p", "png", true, ctx_.get()));
}

TEST(KWPathUtil, TextHelpers) {
  EXPECT_EQ(KWPathUtil::standardizingPath("/a//b/./c/../d/"), "/a/b/d");
  EXPECT_EQ(KWPathUtil::standardizingPath("/"), "/");
  EXPECT_EQ(KWPathUtil::getUpOneLevelUrl("file:///a/b/c.html?x=1/2"), "file:///a/b/");
  EXPECT_EQ(KWPathUtil::getUpOneLevelUrl("http://h/p/"), "http://h/p/");
  EXPECT_EQ(KWPathUtil::getUpOneLevelUrl(""), "");
  EXPECT_EQ(KWPathUtil::getMimeTypeFromPath("/a/B.JPG"), "image/jpeg");
  EXPECT_EQ(KWPathUtil::getMimeTypeFromPath("/a/noext"), std::nullopt);
  EXPECT_EQ(KWPathUtil::safeFileName("..\\..\\a.txt"), "a.txt");
  EXPECT_EQ(KWPathUtil::safeFileName(".."), "");
  EXPECT_EQ(KWPathUtil::safeFileName("a\nb.txt"), "ab.txt");
}

}  // namespace
