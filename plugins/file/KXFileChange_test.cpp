// Copy, move and remove.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "plugins/file/KXFile.h"
#include "plugins/file/testing/FileTestApp.h"

namespace fs = std::filesystem;

namespace {

// layout() rebuilds one known tree under doc_. It must run before a test uses r(), and again
// whenever an earlier case may have changed the tree.
class KXFileChangeTest : public FileTestApp {
 protected:
  // r/src.txt, r/srcdir/{inner.txt, sub/deep.txt}, r/file.txt, r/empty/, r/full/one.txt
  void layout() {
    fs::remove_all(r());
    put(r() + "/src.txt", "source");
    put(r() + "/srcdir/inner.txt", "inner");
    put(r() + "/srcdir/sub/deep.txt", "deep");
    put(r() + "/file.txt", "existing");
    fs::create_directories(r() + "/empty");
    put(r() + "/full/one.txt", "one");
  }
  std::string r() const { return doc_ + "/r"; }
};

// What the destination is before the call. InsideSource and SameAsSource are set by its relation
// to the source rather than by what it holds.
enum class Dest { Absent, File, EmptyDir, FullDir, InsideSource, SameAsSource };

// Source kind x destination x copy/move: the answer and what the disk holds after it.
TEST_F(KXFileChangeTest, CopyAndMoveDecisions) {
  // code is the answer's error number, 0 meaning success and 9 the kInvalidModification that
  // doCopyMove gives. Only cases with 0 may change the disk.
  struct Case {
    bool dirSource;
    Dest dest;
    bool copy;
    int code;
  } cases[] = {
      {false, Dest::Absent, true, 0},        {false, Dest::Absent, false, 0},
      {false, Dest::File, true, 9},          {false, Dest::File, false, 0},  // a move replaces the file
      {false, Dest::EmptyDir, true, 9},      {false, Dest::EmptyDir, false, 9},
      {false, Dest::FullDir, true, 9},       {false, Dest::FullDir, false, 9},
      {false, Dest::SameAsSource, true, 9},  {false, Dest::SameAsSource, false, 9},
      {true, Dest::Absent, true, 0},         {true, Dest::Absent, false, 0},
      {true, Dest::File, true, 9},           {true, Dest::File, false, 9},
      {true, Dest::EmptyDir, true, 9},       {true, Dest::EmptyDir, false, 0},  // a move replaces the empty folder
      {true, Dest::FullDir, true, 9},        {true, Dest::FullDir, false, 9},
      {true, Dest::InsideSource, true, 9},   {true, Dest::InsideSource, false, 9},
      {true, Dest::SameAsSource, true, 9},   {true, Dest::SameAsSource, false, 9},
  };
  for (const Case& c : cases) {
    layout();
    std::string src = r() + (c.dirSource ? "/srcdir" : "/src.txt");
    std::string folder = r(), name;
    switch (c.dest) {
      case Dest::Absent: name = "new"; break;
      case Dest::File: name = "file.txt"; break;
      case Dest::EmptyDir: name = "empty"; break;
      case Dest::FullDir: name = "full"; break;
      // srcdir/sub exists, so the refusal must come from the inside test and not from a missing
      // destination folder.
      case Dest::InsideSource: folder = r() + "/srcdir/sub"; name = "copy"; break;
      case Dest::SameAsSource: name = c.dirSource ? "srcdir" : "src.txt"; break;
    }
    std::string dst = folder + "/" + name;
    SCOPED_TRACE(std::string(c.copy ? "copy " : "move ") + src + " -> " + dst);
    auto a = call(c.copy ? "copyTo" : "moveTo", {src, folder, name});
    ASSERT_EQ(code(a), c.code) << a.text;
    // contents() is asked for a file, so a folder is checked through its inner.txt: for a folder
    // copied to r/new, the path read is r/new/inner.txt.
    const std::string probe = c.dirSource ? "/inner.txt" : "";
    const std::string expected = c.dirSource ? "inner" : "source";
    if (c.code == 0) {
      EXPECT_EQ(a.message["fullPath"], dst + (c.dirSource ? "/" : ""));
      EXPECT_EQ(a.message["isDirectory"], c.dirSource);
      EXPECT_EQ(contents(dst + probe), expected);
      if (c.dirSource) {
        EXPECT_EQ(contents(dst + "/sub/deep.txt"), "deep");
      }
      EXPECT_EQ(fs::exists(src), c.copy);
    } else {
      EXPECT_EQ(contents(src + probe), expected);  // the source is untouched
    }
  }
  // Nothing changed on a refusal.
  layout();
  EXPECT_EQ(code(call("copyTo", {r() + "/src.txt", r(), "file.txt"})), 9);
  EXPECT_EQ(contents(r() + "/file.txt"), "existing");
  EXPECT_EQ(code(call("moveTo", {r() + "/srcdir", r(), "full"})), 9);
  EXPECT_EQ(contents(r() + "/full/one.txt"), "one");
}

// The inside test compares whole components: a sibling whose name starts with the
// source's is not inside it.
TEST_F(KXFileChangeTest, InsideTestComparesComponents) {
  // True means the copy or move must be refused, and a path counts as inside itself.
  EXPECT_TRUE(KXFile::canCopyMoveSrc("/r/a", "/r/a/b"));
  EXPECT_TRUE(KXFile::canCopyMoveSrc("/r/a", "/r/a"));
  // Trailing and doubled slashes and a "." step don't count in the comparison: the two sides come
  // down to /r/a and /r/a/b.
  EXPECT_TRUE(KXFile::canCopyMoveSrc("/r/a/", "/r//a/./b"));
  // As plain text /r/ab/c begins with /r/a, but its second component is ab and not a.
  EXPECT_FALSE(KXFile::canCopyMoveSrc("/r/a", "/r/ab/c"));
  EXPECT_FALSE(KXFile::canCopyMoveSrc("/r/a", "/x/r/a/b"));
  layout();
  put(r() + "/a/x.txt", "x");
  fs::create_directories(r() + "/ab");
  // The same rule seen through whole calls: r/a can go into its sibling r/ab. The copy has to come
  // first, because the move takes r/a away.
  EXPECT_EQ(code(call("copyTo", {r() + "/a", r() + "/ab", "c"})), 0);
  EXPECT_EQ(contents(r() + "/ab/c/x.txt"), "x");
  EXPECT_EQ(code(call("moveTo", {r() + "/a", r() + "/ab", "d"})), 0);
  EXPECT_EQ(contents(r() + "/ab/d/x.txt"), "x");
  // The move above made r/ab/d, so the folder exists and only the inside test can refuse this
  // copy.
  EXPECT_EQ(code(call("copyTo", {r() + "/ab", r() + "/ab/d", "e"})), 9);
}

TEST_F(KXFileChangeTest, GatesAndArguments) {
  layout();
  put(outside_ / "o.txt", "outside");
  put(www_ + "/w.txt", "www");
  fs::create_directory_symlink(outside_.path(), r() + "/out");
  // params is JSON rather than strings so that a number, a null and an empty list can stand where
  // a path or name belongs. In the codes, 4 is unreadable, 6 is no permission to change, and 1 is
  // not found, which is also the answer to a malformed argument.
  struct Case {
    const char* action;
    vor::Json params;
    int code;
  } cases[] = {
      {"copyTo", {outside_ / "o.txt", r(), "o.txt"}, 4},  // even with a writable destination
      {"moveTo", {outside_ / "o.txt", r(), "o.txt"}, 4},
      {"copyTo", {r() + "/src.txt", outside_.path(), "s.txt"}, 6},
      {"copyTo", {r() + "/src.txt", r() + "/out", "s.txt"}, 6},  // through a link out
      {"copyTo", {r() + "/src.txt", r(), "../../../escaped.txt"}, 6},
      {"copyTo", {r() + "/src.txt", www_, "s.txt"}, 6},
      {"moveTo", {www_ + "/w.txt", r(), "w.txt"}, 6},
      {"copyTo", {www_ + "/w.txt", r(), "w.txt"}, 0},  // the application's files can be copied out
      {"moveTo", {doc_, docs_, "moved"}, 6},            // a root is never moved
      {"copyTo", {r() + "/src.txt", doc_ + "/..", fs::path(doc_).filename().string()}, 6},  // onto a root
      {"copyTo", {r() + "/src.txt", r(), 5}, 1},
      {"copyTo", {r() + "/src.txt", nullptr, "x"}, 1},
      {"copyTo", vor::Json::array(), 1},
      {"copyTo", {r() + "/missing", r(), "x"}, 1},
      {"copyTo", {r() + "/src.txt", r() + "/nofolder", "x"}, 1},
      {"copyTo", {r() + "/src.txt", r() + "/file.txt", "x"}, 9},  // a file as the folder
  };
  // layout() isn't repeated here: the one case that succeeds only adds r/w.txt, which no later
  // case uses.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.params.dump());
    EXPECT_EQ(code(call(c.action, c.params)), c.code);
  }
  EXPECT_EQ(contents(outside_ / "o.txt"), "outside");
  // Two of the cases would have made s.txt here, one naming the folder directly and one through
  // the link.
  EXPECT_FALSE(fs::exists(outside_ / "s.txt"));
  EXPECT_EQ(contents(www_ + "/w.txt"), "www");
  EXPECT_EQ(contents(r() + "/w.txt"), "www");
  EXPECT_TRUE(fs::is_directory(doc_));
}

TEST_F(KXFileChangeTest, RemoveAndRemoveRecursively) {
  layout();
  fs::create_directory_symlink(outside_.path(), r() + "/out");
  put(outside_ / "keep.txt", "keep");
  // The cases share one tree, so their order counts: remove has to find r/full filled and refuse
  // it with 13 before removeRecursively takes it away.
  struct Case {
    const char* action;
    std::string path;
    int code;
    bool goneAfter;
  } cases[] = {
      {"remove", r() + "/full", 13, false},
      {"remove", r() + "/src.txt", 0, true},
      {"remove", r() + "/empty", 0, true},
      {"remove", r() + "/missing", 1, false},
      {"remove", r() + "/nofolder/missing", 1, false},
      {"remove", docs_, 6, false},
      {"remove", www_ + "/index.html", 6, false},
      {"remove", outside_ / "keep.txt", 6, false},
      {"remove", r() + "/out/keep.txt", 6, false},
      {"removeRecursively", r() + "/full", 0, true},
      {"removeRecursively", r() + "/missing", 1, false},
      {"removeRecursively", www_, 6, false},
      {"removeRecursively", "relative", 6, false},
      {"remove", r() + "/out", 6, false},  // a link leading out is judged where it leads
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.path);
    auto a = call(c.action, {c.path});
    ASSERT_EQ(code(a), c.code) << a.text;
    if (c.code == 0) {
      EXPECT_EQ(a.text, R"({"status":1,"keepCallback":false})");
    }
    // A relative path would be looked up from the test's own working directory, so it is judged by
    // its code alone.
    if (c.path[0] == '/') {
      // symlink_status looks at a link itself rather than its target, which lets r/out be checked
      // as still there. A case with code 1 has nothing on disk before or after, so it too must be
      // absent.
      EXPECT_EQ(!fs::exists(fs::symlink_status(c.path)), c.goneAfter || c.code == 1);
    }
  }
  EXPECT_EQ(contents(outside_ / "keep.txt"), "keep");
  EXPECT_TRUE(fs::exists(www_ + "/index.html"));
  // A link inside that stays inside: removing it takes the link, never its target.
  put(r() + "/target/t.txt", "t");
  fs::create_directory_symlink(r() + "/target", r() + "/in");
  EXPECT_EQ(code(call("removeRecursively", {r() + "/in"})), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(r() + "/in")));
  EXPECT_EQ(contents(r() + "/target/t.txt"), "t");
  // A folder with everything in it.
  EXPECT_EQ(code(call("removeRecursively", {r()})), 0);
  EXPECT_FALSE(fs::exists(r()));
}

// A writable root is emptied and stays, in whatever letter case it is named; no stray
// folder is made.
TEST_F(KXFileChangeTest, RemoveRecursivelyEmptiesAWritableRoot) {
  // The whole path is upper-cased, not just its last part, so on a case-sensitive system it names
  // a folder that doesn't exist.
  std::string upper = downloads_;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (const std::string& spelling : {downloads_, downloads_ + "/", upper, docs_, doc_}) {
    SCOPED_TRACE(spelling);
    // The files are put into the real root whichever way the call spells it; a spelling other than
    // docs_ or doc_ stands for downloads_.
    std::string root = spelling == docs_ ? docs_ : spelling == doc_ ? doc_ : downloads_;
    put(root + "/a/b.txt", "b");
    put(root + "/c.txt", "c");
    auto a = call("removeRecursively", {spelling});
    ASSERT_EQ(code(a), 0) << a.text;
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_TRUE(fs::is_empty(root));
  }
  EXPECT_FALSE(fs::exists(upper));
  // Counting folded names catches a stray in any mix of case beside the real folder: downloads and
  // DOWNLOADS together would give 2.
  auto parent = fs::path(downloads_).parent_path();
  int folders = 0;
  for (const auto& e : fs::directory_iterator(parent)) {
    std::string n = e.path().filename().string();
    for (char& ch : n) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (n == "downloads") ++folders;
  }
  EXPECT_EQ(folders, 1);
  // remove: of a root is refused.
  EXPECT_EQ(code(call("remove", {downloads_})), 6);
}

// Failures of the disk (as root, permissions never refuse: faults are injected).
TEST_F(KXFileChangeTest, DiskFailuresGiveTheirCodes) {
  // faultPath is joined to doc_. The same error can give different codes by action: EIO is 4 when
  // a copy reads its source, 9 in a move and 3 in a removal.
  struct Case {
    const char* name;
    const char* action;
    vor::FileOp op;
    std::string faultPath;
    int error;
    int code;
  } cases[] = {
      {"copy out of space", "copyTo", vor::FileOp::Write, "/r/new", ENOSPC, 10},
      {"copy not permitted", "copyTo", vor::FileOp::Write, "/r/new", EACCES, 6},
      {"copy source unreadable", "copyTo", vor::FileOp::Read, "/r/src.txt", EIO, 4},
      {"copy other", "copyTo", vor::FileOp::Write, "/r/new", EROFS, 9},
      {"move not permitted", "moveTo", vor::FileOp::Move, "/r/src.txt", EACCES, 6},
      {"move out of space", "moveTo", vor::FileOp::Move, "/r/src.txt", ENOSPC, 10},
      {"move other", "moveTo", vor::FileOp::Move, "/r/src.txt", EIO, 9},
      {"remove not permitted", "remove", vor::FileOp::Remove, "/r/src.txt", EACCES, 6},
      {"remove busy", "remove", vor::FileOp::Remove, "/r/src.txt", EBUSY, 3},
      {"remove a folder partway", "removeRecursively", vor::FileOp::Remove, "/r/srcdir/sub/deep.txt", EIO, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    layout();
    // Made after layout() and ended with the iteration, so the fault is in force for the call
    // under test and not for the next setup.
    vor::ScopedFileFault fault(c.op, doc_ + c.faultPath, c.error);
    vor::Json params = std::string(c.action) == "copyTo" || std::string(c.action) == "moveTo"
                           ? vor::Json{r() + "/src.txt", r(), "new"}
                           : vor::Json{std::string(c.action) == "remove" ? r() + "/src.txt" : r() + "/srcdir"};
    EXPECT_EQ(code(call(c.action, params)), c.code);
    EXPECT_FALSE(fs::exists(r() + "/new"));  // no partial copy is left
  }
  // A move that fails onto an existing file leaves that file as it was.
  layout();
  // file.txt exists, so this is the replacing move, where a failure must cost neither the old file
  // nor the source.
  vor::ScopedFileFault fault(vor::FileOp::Move, r() + "/src.txt", EIO);
  EXPECT_EQ(code(call("moveTo", {r() + "/src.txt", r(), "file.txt"})), 9);
  EXPECT_EQ(contents(r() + "/file.txt"), "existing");
  EXPECT_EQ(contents(r() + "/src.txt"), "source");
}

// An answer needs the callback id from argument 0, so with no arguments nothing may reach the sink
// and nothing may change on disk.
TEST_F(KXFileChangeTest, CallsWithoutArgumentsAreIgnored) {
  layout();
  for (const char* action : {"copyTo", "moveTo", "remove", "removeRecursively"}) {
    ASSERT_TRUE(t_.call("File", action, std::nullopt).ok());
  }
  EXPECT_TRUE(t_.sink().answers().empty());
  EXPECT_TRUE(fs::exists(r() + "/src.txt"));
}

}  // namespace
