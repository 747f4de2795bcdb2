/*
 * Checks the file plugin's path conversions, access gates, lookups and listings on a real disk.
 * Most tests send an action with a callback id and its params, run the loop until the answer
 * comes, and compare its code or its whole message; path conversions are read from the bytes of a
 * synchronous call instead. A few tests make the plugin object themselves and ask its gates and
 * entry builders directly, after initWithWebView has handed it the application. Expected paths are
 * built from the fixture's four roots and from a folder outside them, so what a test puts on disk
 * decides the answer it must get.
 */
#include "plugins/file/KXFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/testing/HangBound.h"
#include "plugins/file/testing/FileTestApp.h"

namespace fs = std::filesystem;

namespace {

using KXFileTest = FileTestApp;

// Builds the expected entry without tidying anything: the caller writes the closing "/" of a
// folder's path itself, and the two kind flags are opposites by construction.
vor::Json entry(const std::string& fullPath, bool isDir, const std::string& remote, const std::string& name) {
  return {{"isFile", !isDir}, {"isDirectory", isDir}, {"fullPath", fullPath}, {"remoteURL", remote}, {"name", name}};
}

// Page path <-> sandbox path <-> file URL, with spaces and escapes.
TEST_F(KXFileTest, PathConversions) {
  // Only this file is made. The "_doc/sub/" row converts although no such folder is made here, so
  // a conversion must not come to depend on the item being there.
  put(doc_ + "/a b.txt", "x");
  struct Case {
    const char* name;
    // Nothing here means a call with no argument list at all, which is answered with empty bytes;
    // a list holding an unusable value is answered with the JSON text null.
    std::optional<vor::Json> args;
    std::optional<std::string> local;     // convertLocalFileSystemURL
  } cases[] = {
      {"page path with a space", vor::Json::array({"_doc/a b.txt"}), "\"" + doc_ + "/a b.txt\""},
      {"folder keeps its slash", vor::Json::array({"_doc/sub/"}), "\"" + doc_ + "/sub/\""},
      {"file URL with an escape", vor::Json::array({"file://" + doc_ + "/a%20b.txt"}), "\"" + doc_ + "/a b.txt\""},
      {"out of its root", vor::Json::array({"_doc/../../x"}), "null"},
      {"a broken escape", vor::Json::array({"file://" + doc_ + "/a%2"}), "null"},
      {"another scheme", vor::Json::array({"https://example.com/a"}), "null"},
      {"a number", vor::Json::array({5}), "null"},
      {"no arguments", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bytes are compared as they are, so an expected path carries its JSON quotes.
    EXPECT_EQ(sync("convertLocalFileSystemURL", c.args), c.local);
  }
  // The way back, from sandbox path to page path. A bare root gains a closing slash
  // ("_documents/"), and the sibling folder "2" next to the document root gives null although its
  // text begins with that root's.
  struct Back {
    std::optional<vor::Json> args;
    std::optional<std::string> page;
  } backs[] = {
      {vor::Json::array({doc_ + "/a b.txt"}), "\"_doc/a b.txt\""},
      {vor::Json::array({docs_}), "\"_documents/\""},
      {vor::Json::array({downloads_ + "/d/"}), "\"_downloads/d/\""},
      {vor::Json::array({www_ + "/index.html"}), "\"_www/index.html\""},
      {vor::Json::array({"/etc/passwd"}), "null"},
      {vor::Json::array({doc_ + "2/x"}), "null"},
      {vor::Json::array({true}), "null"},
      {std::nullopt, ""},
  };
  for (const Back& b : backs) {
    SCOPED_TRACE(b.args ? b.args->dump() : "none");
    EXPECT_EQ(sync("convertAbsoluteFileSystem", b.args), b.page);
  }
}

// What the gates decide for hostile paths: whole components of canonical paths.
TEST_F(KXFileTest, GateDecisions) {
  // These folders really exist, so a refusal of the sibling comes from comparing components and
  // not from a missing folder. "sub" is also needed by the row that climbs: /sub/../../doc/y goes
  // up to the root's parent and comes back in.
  fs::create_directories(doc_ + "/sub");
  fs::create_directories(doc_ + "2");
  fs::create_directory_symlink(outside_.path(), doc_ + "/out");
  fs::create_symlink("/etc/passwd", doc_ + "/passwd");
  // The gates are called on an object of the test's own, with no web view; the application passed
  // next is where its roots come from.
  auto file = rt::make<KXFile>();
  file->initWithWebView(nullptr, t_.app().get());
  struct Case {
    std::string path;
    // The two gates are separate answers. A root may be read but not written, and so may
    // everything under the application's own files; below the other roots both are allowed.
    bool read, write;
  } cases[] = {
      {doc_, true, false},                        // a root itself
      {doc_ + "/sub/new.txt", true, true},        // below a root
      {doc_ + "2/x", false, false},               // a sibling sharing the root's prefix
      {doc_ + "/../../x", false, false},          // up and out
      {doc_ + "/sub/../../doc/y", true, true},    // up and back in
      {doc_ + "//sub/./z", true, true},           // "//" and "/./"
      {"doc/sub/x", false, false},                // relative
      {"", false, false},
      {doc_ + "/out", false, false},              // a link inside pointing outside
      {doc_ + "/out/x.txt", false, false},
      {doc_ + "/passwd", false, false},
      {www_ + "/index.html", true, false},        // the application's own files
      {docs_ + "/a", true, true},
      {downloads_, true, false},
      {"/etc/passwd", false, false},
      {"/", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(file->allowRead(c.path), c.read);
    EXPECT_EQ(file->allowWrite(c.path), c.write);
  }
  // Sandbox paths keep their types by whole components too.
  EXPECT_EQ(file->getFSTypeWithAPath(doc_ + "/sub"), 2);
  // Zero means no file system. The path starts with the document root's text, but its component is
  // a longer name, so it must not count as type 2.
  EXPECT_EQ(file->getFSTypeWithAPath(doc_ + "2/x"), 0);
  EXPECT_EQ(file->getFSTypeWithAPath(www_), 1);
  EXPECT_EQ(KXFile::getFSTypeWithRPath("_downloads/a"), 4);
  // A page path may be the bare prefix without a slash; "_docx/a" on the next line shows that a
  // longer first component is not accepted for it.
  EXPECT_EQ(KXFile::getFSTypeWithRPath("_doc"), 2);
  EXPECT_EQ(KXFile::getFSTypeWithRPath("_docx/a"), 0);
  EXPECT_EQ(KXFile::getFSTypeName(0), "Unkown File System");
  EXPECT_EQ(KXFile::getErrorMeassge(13), "Directory is not empty");
  // 13 is the last code of the enum, so 14 is the first number past the table and gets the general
  // text.
  EXPECT_EQ(KXFile::getErrorMeassge(14), "Unknown Error");
}

// Outside the roots nothing is looked up: the answer is 4 whether the item exists,
// what kind it is, or not.
TEST_F(KXFileTest, NothingOutsideTheRootsIsLookedUp) {
  // A file and a folder are really there while "missing" names are not, so an answer that depended
  // on the disk would differ between rows.
  put(outside_ / "secret.txt", "s");
  fs::create_directories(outside_ / "folder");
  struct Case {
    const char* action;
    vor::Json params;
  } cases[] = {
      {"getFile", {outside_.path(), "secret.txt", vor::Json::object()}},
      {"getFile", {outside_.path(), "missing.txt", vor::Json::object()}},
      {"getDirectory", {outside_.path(), "secret.txt", vor::Json::object()}},
      {"getDirectory", {outside_.path(), "folder", {{"create", true}, {"exclusive", true}}}},
      {"getFileMetadata", {outside_ / "secret.txt"}},
      {"getFileMetadata", {outside_ / "missing.txt"}},
      {"getMetadata", {outside_ / "missing.txt", true}},
      {"getMetadata", {"/", true}},
      {"getParent", {outside_ / "folder/x"}},
      {"getParent", {outside_ / "missing/x"}},
      {"readEntries", {outside_.path()}},
      {"readEntries", {doc_ + "/../.."}},
      {"resolveLocalFileSystemURL", {"file://" + outside_ / "secret.txt"}},
      {"resolveLocalFileSystemURL", {outside_ / "missing.txt"}},
      {"resolveLocalFileSystemURL", {"_doc/../../x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.params.dump());
    auto a = call(c.action, c.params);
    // The whole text is compared, not only the code: a different wording or status for one row
    // would tell the page whether the item exists.
    EXPECT_EQ(a.text, R"({"status":2,"message":{"code":4,"message":"Not allowed to read"},"keepCallback":false})");
  }
}

// getFile: / getDirectory: by (what exists, create, exclusive).
TEST_F(KXFileTest, GetFileAndDirectoryDecisions) {
  put(doc_ + "/f.txt", "abc");
  fs::create_directories(doc_ + "/d");
  // The options differ only in what counts as set: a JSON true counts as a number and is accepted,
  // the text "true" does not and leaves create off.
  vor::Json none = vor::Json::object(), create = {{"create", true}},
            both = {{"create", true}, {"exclusive", true}}, truthyText = {{"create", "true"}};
  struct Case {
    const char* action;
    std::string name;
    vor::Json options;
    // Zero stands for success, as the fixture's code() returns it; other values are the plugin's
    // error codes, such as 11 for the wrong kind and 12 for an item already there.
    int code;
    bool answeredAsDir;
  } cases[] = {
      {"getFile", "f.txt", none, 0, false},
      {"getDirectory", "d", none, 0, true},
      {"getDirectory", "f.txt", none, 11, false},
      {"getFile", "d", none, 11, false},
      {"getFile", "missing.txt", none, 1, false},
      {"getFile", "missing.txt", truthyText, 1, false},  // "create" must be a number
      {"getFile", "missing.txt", vor::Json::array({1}), 1, false},
      {"getDirectory", "d", both, 12, false},
      {"getFile", "f.txt", both, 12, false},
      {"getDirectory", "f.txt", create, 0, true},  // answered under the requested kind
      {"getFile", "new.txt", create, 0, false},
      {"getDirectory", "newdir", both, 0, true},
      {"getFile", "a/b/c.txt", create, 0, false},  // intermediates made
  };
  // The rows share one folder and run in order. "missing.txt" stays missing for three rows because
  // none of them manages to set create; a row that made it would change the answer of the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.name + " " + c.options.dump());
    auto a = call(c.action, {doc_, c.name, c.options});
    // Stops the test on a mismatch, since the entry's fields read below exist only in a successful
    // answer.
    ASSERT_EQ(code(a), c.code) << a.text;
    if (c.code == 0) {
      EXPECT_EQ(a.message["isDirectory"], c.answeredAsDir);
    }
  }
  EXPECT_TRUE(fs::is_regular_file(doc_ + "/new.txt"));
  EXPECT_EQ(fs::file_size(doc_ + "/new.txt"), 0u);
  EXPECT_TRUE(fs::is_directory(doc_ + "/newdir"));
  EXPECT_TRUE(fs::is_regular_file(doc_ + "/a/b/c.txt"));
  EXPECT_EQ(contents(doc_ + "/f.txt"), "abc");  // an existing file is never emptied

  // The application's own files are never written.
  EXPECT_EQ(code(call("getFile", {www_, "new.txt", create})), 6);
  // Code 6 alone is not enough: the refusal has to come before the file is made, so the disk is
  // checked as well.
  EXPECT_FALSE(fs::exists(www_ + "/new.txt"));
  // A name holding the folder's text is the path itself; a relative one is refused.
  EXPECT_EQ(code(call("getFile", {"doc", "x/doc/y", create})), 4);
  // Here the name repeats the whole folder path. Joining the two would give a path that does not
  // exist and code 1; success shows that the name was used alone.
  EXPECT_EQ(code(call("getFile", {doc_, doc_ + "/f.txt", none})), 0);
  // A name that climbs out is judged where it leads.
  EXPECT_EQ(code(call("getFile", {doc_, "../../escaped.txt", create})), 4);
}

// One file is asked for in three spellings that must give the same entry, then a folder, then the
// texts that fail.
TEST_F(KXFileTest, ResolveLocalFileSystemURL) {
  put(doc_ + "/a b.txt", "x");
  fs::create_directories(docs_ + "/dir");
  // The file system's root travels inside the answer as an entry of its own, so it has a closing
  // slash and the last component of the root as its name.
  vor::Json docRoot = entry(doc_ + "/", true, "_doc/", fs::path(doc_).filename());
  auto a = call("resolveLocalFileSystemURL", {"_doc/a b.txt"});
  vor::Json expected = entry(doc_ + "/a b.txt", false, "_doc/a b.txt", "a b.txt");
  expected["type"] = 2;
  expected["fsName"] = "PRIVATE_DOCUMENTS";
  expected["fsRoot"] = docRoot;
  // Compares the whole object, so a field added to or dropped from the answer fails here, not just
  // a wrong value.
  EXPECT_EQ(a.message, expected);
  // Escapes are decoded once, in file URLs and plain paths alike.
  EXPECT_EQ(call("resolveLocalFileSystemURL", {"file://" + doc_ + "/a%20b.txt"}).message, expected);
  EXPECT_EQ(call("resolveLocalFileSystemURL", {doc_ + "/a%20b.txt"}).message, expected);
  auto dir = call("resolveLocalFileSystemURL", {"_documents/dir"});
  // The page asked without a slash; it is added because the item found on disk is a folder.
  EXPECT_EQ(dir.message["fullPath"], docs_ + "/dir/");
  EXPECT_EQ(dir.message["fsName"], "PUBLIC_DOCUMENTS");
  EXPECT_EQ(dir.message["isFile"], false);

  // Three kinds of failure: 5 when no usable path can be read from the argument, which includes a
  // bare "/" and a broken escape, 1 when the path is allowed but nothing is there, and 4 when it
  // lies outside the roots or is relative.
  struct Case {
    vor::Json params;
    int code;
  } cases[] = {
      {{""}, 5}, {{5}, 5}, {vor::Json::array(), 5}, {{"/"}, 5}, {{"file://" + doc_ + "/%zz"}, 5},
      {{"_doc/missing.txt"}, 1}, {{"file:///etc/passwd"}, 4}, {{"relative/x"}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    EXPECT_EQ(code(call("resolveLocalFileSystemURL", c.params)), c.code);
  }
}

// Covers how the requested number is read (4.9 is cut to 4, a text or an absent value falls back
// to 1, and 0, 5 and -1 are refused with 8) and then the form of a single entry.
TEST_F(KXFileTest, FileSystemsAndEntryForms) {
  struct Case {
    vor::Json params;
    int code;
    std::string name;
    std::string root;
  } cases[] = {
      {{2}, 0, "PRIVATE_DOCUMENTS", doc_},
      {{"2"}, 0, "PRIVATE_WWW", www_},  // not a number: file system 1
      {vor::Json::array(), 0, "PRIVATE_WWW", www_},
      {{4.9}, 0, "PUBLIC_DOWNLOADS", downloads_},
      {{3}, 0, "PUBLIC_DOCUMENTS", docs_},
      {{5}, 8, "", ""},
      {{0}, 8, "", ""},
      {{-1}, 8, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    auto a = call("requestFileSystem", c.params);
    ASSERT_EQ(code(a), c.code) << a.text;
    if (c.code) {
      EXPECT_EQ(a.message["message"], "Grammatical errors");
      // A refused request carries no root, so the checks below would read fields that are not
      // there.
      continue;
    }
    EXPECT_EQ(a.message["name"], c.name);
    EXPECT_EQ(a.message["root"]["fullPath"], c.root + "/");
    EXPECT_EQ(a.message["root"]["isDirectory"], true);
  }
  // The entry does not look at the disk; a folder's path ends in one "/".
  auto file = rt::make<KXFile>();
  file->initWithWebView(nullptr, t_.app().get());
  EXPECT_EQ(file->getDirectoryEntry(doc_ + "/x.txt", false), entry(doc_ + "/x.txt", false, "_doc/x.txt", "x.txt"));
  // The path already ends in a slash and must not get a second one, while the name is still "dir"
  // and not empty.
  EXPECT_EQ(file->getDirectoryEntry(doc_ + "/dir/", true), entry(doc_ + "/dir/", true, "_doc/dir/", "dir"));
  // A path under no root still gets an entry, but with an empty remoteURL because no page path
  // leads to it.
  EXPECT_EQ(file->getDirectoryEntry("/etc/x", false), entry("/etc/x", false, "", "x"));
}

TEST_F(KXFileTest, ParentsListingsAndMetadata) {
  // The lengths are chosen for the sums below: 5 bytes directly in "d" and 2 more one level down
  // in "e".
  put(doc_ + "/d/f.txt", "hello");
  put(doc_ + "/d/e/g.png", "12");
  fs::create_directories(doc_ + "/empty");
  // Parents.
  EXPECT_EQ(call("getParent", {doc_ + "/d/f.txt"}).message, entry(doc_ + "/d/", true, "_doc/d/", "d"));
  EXPECT_EQ(call("getParent", {doc_ + "/d/"}).message["fullPath"], doc_ + "/d/");  // the folder itself
  // A root's parent lies outside the sandbox, so the read gate answers 4; the missing folder below
  // is inside and gives 1.
  EXPECT_EQ(code(call("getParent", {docs_})), 4);
  EXPECT_EQ(code(call("getParent", {doc_})), 4);
  EXPECT_EQ(code(call("getParent", {doc_ + "/missing/x"})), 1);
  EXPECT_EQ(code(call("getParent", {"nothing"})), 1);
  // Listings.
  EXPECT_EQ(call("readEntries", {doc_ + "/empty"}).message, vor::Json::array());
  auto list = call("readEntries", {doc_ + "/d"}).message;
  // Two items, not three: g.png sits inside "e", and a listing does not descend.
  ASSERT_EQ(list.size(), 2u);
  // Collected into a set because the order of a listing is not promised.
  std::set<std::string> seen;
  for (const auto& e : list) seen.insert(e["fullPath"].get<std::string>());
  EXPECT_EQ(seen, (std::set<std::string>{doc_ + "/d/f.txt", doc_ + "/d/e/"}));
  EXPECT_EQ(code(call("readEntries", {doc_ + "/missing"})), 1);
  // Listing a file is answered like listing something missing, with 1 and not with the type
  // mismatch code.
  EXPECT_EQ(code(call("readEntries", {doc_ + "/d/f.txt"})), 1);
  // Metadata.
  auto fm = call("getFileMetadata", {doc_ + "/d/e/g.png"}).message;
  EXPECT_EQ(fm["size"], 2);
  EXPECT_EQ(fm["type"], "image/png");
  EXPECT_EQ(fm["name"], "g.png");
  EXPECT_EQ(fm["fullPath"], doc_ + "/d/e/g.png");
  // The bound tells milliseconds from seconds: a present-day time in seconds is near 1.7e9 and
  // would fail.
  EXPECT_GT(fm["lastModifiedDate"].get<double>(), 1.6e12);
  EXPECT_EQ(call("getFileMetadata", {doc_ + "/d/f.txt"}).message["type"], "text/plain");
  EXPECT_EQ(code(call("getFileMetadata", {doc_ + "/d"})), 1);
  EXPECT_EQ(code(call("getFileMetadata", {doc_ + "/missing"})), 1);
  auto deep = call("getMetadata", {doc_ + "/d", true});
  // With the flag set the whole tree counts: 5 + 2 = 7 bytes in two files. The one directory
  // counted is "e"; "d" itself is not included.
  EXPECT_EQ(deep.message["size"], 7);
  EXPECT_EQ(deep.message["fileCount"], 2);
  EXPECT_EQ(deep.message["directoryCount"], 1);
  // A default id stands for no thread, so this asks only that the answer recorded the thread it
  // came from.
  EXPECT_NE(deep.thread, std::thread::id());
  auto shallow = call("getMetadata", {doc_ + "/d", "yes"});  // a text is no flag
  // Without the deep flag only f.txt's 5 bytes are counted.
  EXPECT_EQ(shallow.message["size"], 5);
  EXPECT_EQ(code(call("getMetadata", {doc_ + "/missing", true})), 1);
}

// Links planted in the sandbox are never followed, whether they lead out or in.
TEST_F(KXFileTest, PlantedLinksAreNeverFollowed) {
  // One link will lead outside and the other to a folder inside the same root. The second matters
  // because its target alone would pass the gate.
  put(outside_ / "secret.txt", "s");
  put(doc_ + "/real/inner.txt", "in");
  fs::create_directory_symlink(outside_.path(), doc_ + "/out");
  fs::create_directory_symlink(doc_ + "/real", doc_ + "/in");
  EXPECT_EQ(code(call("readEntries", {doc_ + "/out"})), 4);
  EXPECT_EQ(code(call("readEntries", {doc_ + "/in"})), 4);
  EXPECT_EQ(code(call("getFile", {doc_ + "/in", "inner.txt", vor::Json::object()})), 4);
  EXPECT_EQ(code(call("getFile", {doc_ + "/out", "new.txt", {{"create", true}}})), 4);
  EXPECT_EQ(code(call("getFile", {doc_ + "/in", "new.txt", {{"create", true}}})), 4);
  // The refused create must also leave the link's real target untouched, inside the sandbox as
  // well as outside.
  EXPECT_FALSE(fs::exists(doc_ + "/real/new.txt"));
  EXPECT_FALSE(fs::exists(outside_ / "new.txt"));
  // Listed as what it is: an item that is not a folder.
  bool listed = false;
  for (const auto& e : call("readEntries", {doc_}).message) {
    // The flag stays false both when the link is left out of the listing and when it is reported
    // as a folder, so either change fails the test.
    if (e["name"] == "in") listed = e["isFile"] == true;
  }
  EXPECT_TRUE(listed);
}

// A page that calls an asynchronous action synchronously gets "no value" and the
// answer on its callback, once.
TEST_F(KXFileTest, ASynchronousCallOfAnAsynchronousAction) {
  // Nothing returned is different from empty bytes: it means the action gave no value of its own
  // to the synchronous caller.
  EXPECT_EQ(sync("getFile", vor::Json::array({"s1", {doc_, "made.txt", {{"create", true}}}})), std::nullopt);
  // No loop is run first, so the answer has to be in the sink by the time the call returns.
  auto answers = t_.sink().answersFor("s1");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].message["fullPath"], doc_ + "/made.txt");
  EXPECT_TRUE(fs::is_regular_file(doc_ + "/made.txt"));
}

// A new application version may move the roots; they are read again.
TEST_F(KXFileTest, RootsAreReadAgainOnAnUpgrade) {
  auto file = rt::make<KXFile>();
  file->initWithWebView(nullptr, t_.app().get());
  EXPECT_EQ(file->getFSTypeRoot(2), doc_);
  // The new folder is not made here; the plugin takes the root as the application states it, once
  // the upgrade call tells it to read again.
  t_.app()->appInfo()->setDocumentPath(docs_ + "/moved");
  file->onAppUpgradesNoClose();
  EXPECT_EQ(file->getFSTypeRoot(2), docs_ + "/moved");
}

// With no argument list there is no callback id to answer, so each call must succeed and stay
// silent.
TEST_F(KXFileTest, CallsWithoutArgumentsAreIgnored) {
  for (const char* action : {"requestFileSystem", "resolveLocalFileSystemURL", "getMetadata", "getFileMetadata",
                             "getFile", "getDirectory", "getParent", "readEntries"}) {
    ASSERT_TRUE(t_.call("File", action, std::nullopt).ok());
  }
  // getFileMetadata: without a path there is no answer either.
  ASSERT_TRUE(t_.call("File", "getFileMetadata", vor::Json::array({"quiet", vor::Json::array()})).ok());
  // The order matters: work on other threads may still post an answer to the loop, so those queues
  // must be idle before the loop is drained. The other way round, a late answer would be missed
  // and the test would pass wrongly.
  ASSERT_TRUE(vor::waitGlobalQueuesIdle(vor::kTestHangBound));  // bounds a hang only
  t_.loop().runUntilIdle();
  EXPECT_TRUE(t_.sink().answers().empty());
}

}  // namespace
