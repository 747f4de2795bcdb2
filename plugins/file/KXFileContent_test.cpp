// Reads as text, data URL and Base64, writes and truncation.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "platform/foundation/Data.h"
#include "platform/foundation/Sandbox.h"
#include "plugins/file/KXFile.h"
#include "plugins/file/testing/FileTestApp.h"

namespace fs = std::filesystem;

namespace {

using KXFileContentTest = FileTestApp;

// The end is included, so 2..4 is 4 - 2 + 1 = 3 bytes, and 7..100 asks for 94 but is cut to the 3
// the file has left. 5..4 gives a count of 0 and succeeds, while 5..2 lies below start - 1 and
// gets code 8. The fractions 2.9 and 4.2 are read as 2 and 4.
TEST_F(KXFileContentTest, ByteRangeReads) {
  const std::string f = doc_ + "/ten.txt";
  put(f, "0123456789");
  vor::Json absent;  // a position left out of params
  // The extreme rows guard the arithmetic in rangeOf: 0..INT64_MAX is 2^63 bytes, which fits only
  // because the count is unsigned, and INT64_MIN is refused as negative before start - 1 is worked
  // out, which would overflow.
  struct Case {
    vor::Json start, end;
    int code;
    std::string text;
  } cases[] = {
      {2, 4, 0, "234"},
      {absent, 4, 0, "0123456789"},     // start absent: the whole file
      {2, absent, 0, "0123456789"},
      {"2", 4, 0, "0123456789"},        // not both numbers
      {0, 0, 0, "0"},
      {7, 100, 0, "789"},               // end past the end of the file
      {5, 4, 0, ""},                    // end = start - 1: nothing
      {12, 20, 0, ""},                  // start past the end
      {2.9, 4.2, 0, "234"},
      {0, INT64_MAX, 0, "0123456789"},  // a count that would overflow
      {-1, 4, 8, ""},                   // negative start
      {5, 2, 8, ""},                    // end before start - 1
      {INT64_MIN, INT64_MIN, 8, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start.dump() + ".." + c.end.dump());
    vor::Json params = {f, "utf-8"};
    // A missing start before a given end is sent as null to keep the end in its place: [path,
    // encoding, null, 4]. With the end missing, the list just stops after the start.
    if (!c.start.is_null() || !c.end.is_null()) params.push_back(c.start);
    if (!c.end.is_null()) params.push_back(c.end);
    auto text = call("readAsText", params);
    ASSERT_EQ(code(text), c.code) << text.text;
    if (!c.code) {
      EXPECT_EQ(text.message, c.text);
    }
    params.erase(1);  // readAsBase64 has no encoding position
    auto b64 = call("readAsBase64", params);
    ASSERT_EQ(code(b64), c.code) << b64.text;
    if (!c.code) {
      EXPECT_EQ(b64.message, vor::base64Encode(c.text));
    }
  }
}

TEST_F(KXFileContentTest, ReadAnswers) {
  // 0xE9 opens a three-byte character in UTF-8 and nothing follows it, so the text check fails
  // with code 5.
  put(doc_ + "/latin1.txt", "caf\xe9");
  put(doc_ + "/empty.txt", "");
  put(doc_ + "/utf8.txt", "caf\xc3\xa9");
  const std::string png("\x89PNG\r\n\x1a\n\0\0", 10);
  put(doc_ + "/p.png", png);
  put(doc_ + "/blob.unknownext", "x");
  put(www_ + "/page.txt", "www text");
  put(outside_ / "secret.txt", "s");
  // Opening a FIFO for reading normally blocks until a writer comes, and there is none here. Both
  // reads of it are expected to answer not found.
  ASSERT_EQ(::mkfifo((doc_ + "/pipe.txt").c_str(), 0644), 0);  // opening it must not hang
  // The codes follow the order of checks in readRange: the right to read (4), then for data URL
  // and Base64 the type by file name (5), then the range (8), then the file itself (1). That is
  // why missing.unknownext gives 5 but missing.png gives 1. A path that is absent or not text is 1
  // for text and 8 for the other two.
  struct Case {
    const char* action;
    vor::Json params;
    int code;
    vor::Json message;
  } cases[] = {
      {"readAsText", {doc_ + "/latin1.txt", "latin1"}, 5, nullptr},  // the encoding is not used
      {"readAsText", {doc_ + "/utf8.txt"}, 0, "caf\xc3\xa9"},
      {"readAsText", {doc_ + "/empty.txt"}, 0, ""},
      {"readAsText", {doc_ + "/missing.txt"}, 1, nullptr},
      {"readAsText", {doc_}, 1, nullptr},
      {"readAsText", {doc_ + "/pipe.txt"}, 1, nullptr},
      {"readAsBase64", {doc_ + "/pipe.txt"}, 1, nullptr},
      {"readAsText", {7}, 1, nullptr},
      {"readAsText", {www_ + "/page.txt"}, 0, "www text"},
      {"readAsText", {outside_ / "secret.txt"}, 4, nullptr},
      {"readAsText", {"/etc/hostname"}, 4, nullptr},
      {"readAsDataURL", {doc_ + "/p.png"}, 0, "data:image/png;base64," + vor::base64Encode(png)},
      {"readAsDataURL", {doc_ + "/empty.txt"}, 0, "data:text/plain;base64,"},
      {"readAsDataURL", {doc_ + "/blob.unknownext"}, 5, nullptr},
      {"readAsDataURL", {doc_ + "/missing.unknownext"}, 5, nullptr},
      {"readAsDataURL", {doc_ + "/missing.png"}, 1, nullptr},
      {"readAsDataURL", vor::Json::array(), 8, nullptr},
      {"readAsDataURL", {outside_ / "secret.txt"}, 4, nullptr},
      {"readAsBase64", {doc_ + "/p.png", 1, 3}, 0, vor::base64Encode("PNG")},
      {"readAsBase64", {""}, 8, nullptr},
      {"readAsBase64", {doc_ + "/blob.unknownext"}, 5, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.params.dump());
    auto a = call(c.action, c.params);
    ASSERT_EQ(code(a), c.code) << a.text;
    if (!c.code) {
      EXPECT_EQ(a.message, c.message);
    }
  }
}

// A file larger than one read's piece: characters of every length and bytes that must be
// escaped fall on the pieces' edges, and Base64's groups of three too; a text that is not
// UTF-8 only far into the file is still refused.
TEST_F(KXFileContentTest, LargeFilesReadWholeAcrossPieces) {
  // The unit is 25 bytes: a quote, a backslash, a newline and a control byte to escape, and
  // characters of two, three and four bytes.
  std::string unit = "ab\"c\\d\ne\x01 caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 ";
  std::string text;
  while (text.size() < (size_t{5} << 20)) text += unit;
  put(doc_ + "/big.txt", text);
  auto a = call("readAsText", {doc_ + "/big.txt"});
  ASSERT_EQ(code(a), 0);
  EXPECT_TRUE(a.message == text) << "the text read differs";
  // A full piece of 1048576 bytes is 3 * 349525 + 1, so one byte waits for the next piece.
  // Encoding it at once would put padding in the middle of the Base64.
  auto b = call("readAsBase64", {doc_ + "/big.txt"});
  ASSERT_EQ(code(b), 0);
  EXPECT_TRUE(b.message == vor::base64Encode(text)) << "the Base64 read differs";
  // The last byte asked for is at 3 MiB + 10. One MiB leaves 1 when divided by 25, so that is byte
  // 13 of the unit, counted from 0: 0xC3, the first half of a two-byte character. The last piece
  // holds nothing back, so the half character reaches the UTF-8 check and fails it.
  auto part = call("readAsText", {doc_ + "/big.txt", "utf-8", 1, (size_t{3} << 20) + 10});
  ASSERT_EQ(code(part), 5) << "a range ending inside a character is no text";
  // 0xFF occurs in no UTF-8 text. It sits beyond 4 MiB, when earlier pieces are already in the
  // answer being built, and the result must still be the error alone.
  text[(size_t{4} << 20) + 7] = '\xff';
  put(doc_ + "/bad.txt", text);
  EXPECT_EQ(code(call("readAsText", {doc_ + "/bad.txt"})), 5);
}

TEST_F(KXFileContentTest, WritesAndTruncation) {
  const std::string f = doc_ + "/f.bin";
  // A write replaces the file from its position on: "ab" at 4 makes the new size 4 + 2 = 6 and the
  // file "0123ab". Its answer counts bytes, so one two-byte character answers 2. Truncation moves
  // the bytes from `position` to the front: size 4 from 2 on eight bytes keeps min(4, 8 - 2) = 4,
  // "cdef".
  struct Case {
    const char* name;
    std::string before;
    const char* action;
    vor::Json text;
    vor::Json number;  // position for writes, size for truncation
    vor::Json position;
    int code;
    int answer;
    std::string after;
  } cases[] = {
      {"write at 0 cuts the rest", "0123456789", "write", "abc", 0, nullptr, 0, 3, "abc"},
      {"write without a position", "0123456789", "write", "abc", nullptr, nullptr, 0, 3, "abc"},
      {"write in the middle", "0123456789", "write", "ab", 4, nullptr, 0, 2, "0123ab"},
      {"write past the end fills zeros", "0123456789", "write", "x", 12, nullptr, 0, 1,
       std::string("0123456789\0\0x", 13)},
      {"write a text position", "0123456789", "write", "x", "2", nullptr, 0, 1, "01x"},
      {"write UTF-8", "", "write", "\xc3\xa9", 0, nullptr, 0, 2, "\xc3\xa9"},
      {"write a number as text", "keep", "write", 5, 0, nullptr, 11, 0, "keep"},
      {"write a negative position", "keep", "write", "x", -1, nullptr, 8, 0, "keep"},
      {"write past the answer's range", "keep", "write", "x", int64_t{1} << 31, nullptr, 10, 0, "keep"},
      {"binary", "0123456789", "writeAsBinary", vor::base64Encode(std::string("\0\xff", 2)), 1, nullptr, 0, 2,
       std::string("0\0\xff", 3)},
      {"binary empty cuts at the position", "0123456789", "writeAsBinary", "", 4, nullptr, 0, 0, "0123"},
      {"binary that is not Base64", "keep", "writeAsBinary", "not base64!", 0, nullptr, 11, 0, "keep"},
      {"binary unpadded", "keep", "writeAsBinary", "YQ", 0, nullptr, 11, 0, "keep"},
      {"binary as a number", "keep", "writeAsBinary", 12, 0, nullptr, 11, 0, "keep"},
      {"truncate to size", "abcdefgh", "truncate", nullptr, 4, 0, 0, 4, "abcd"},
      {"truncate from a position", "abcdefgh", "truncate", nullptr, 4, 2, 0, 4, "cdef"},
      {"truncate extends with zeros", "abc", "truncate", nullptr, 10, 0, 0, 10, std::string("abc\0\0\0\0\0\0\0", 10)},
      {"truncate past the tail", "abcdefgh", "truncate", nullptr, 10, 2, 0, 10, std::string("cdefgh\0\0\0\0", 10)},
      {"truncate from beyond the end", "abc", "truncate", nullptr, 2, 9, 0, 2, std::string("\0\0", 2)},
      {"truncate to nothing", "abc", "truncate", nullptr, 0, 0, 0, 0, ""},
      {"truncate a negative size", "keep", "truncate", nullptr, -4, 0, 8, 0, "keep"},
      {"truncate a negative position", "keep", "truncate", nullptr, 2, -1, 8, 0, "keep"},
      {"truncate to a huge size", "keep", "truncate", nullptr, int64_t{1} << 40, 0, 10, 0, "keep"},
  };
  // Truncating to 10 from 2 keeps six bytes, cuts the file to those six and only then extends it
  // with zeros. Without the cut in between the old tail would show, as "cdefghgh".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(f, c.before);
    vor::Json params = {f};
    // truncate takes the size, then the position. For writes a null number is left out of the
    // parameters, so the default position 0 applies.
    if (std::string(c.action) == "truncate") {
      params.push_back(c.number);
      params.push_back(c.position);
    } else {
      params.push_back(c.text);
      if (!c.number.is_null()) params.push_back(c.number);
    }
    auto a = call(c.action, params);
    ASSERT_EQ(code(a), c.code) << a.text;
    if (!c.code) {
      EXPECT_EQ(a.message, c.answer);
    }
    EXPECT_EQ(contents(f), c.after);
  }
}

TEST_F(KXFileContentTest, WritesOnlyIntoExistingFilesBelowWritableRoots) {
  put(www_ + "/page.txt", "www");
  put(outside_ / "o.txt", "outside");
  // One link leads out of the writable root, the other to a file inside it. Both are refused with
  // 6, even the second, whose target could be written under its own path.
  fs::create_directory_symlink(outside_.path(), doc_ + "/out");
  put(doc_ + "/real/r.txt", "real");
  fs::create_symlink(doc_ + "/real/r.txt", doc_ + "/link.txt");
  // Code 6 refuses the place itself; 9 means the place is allowed but holds no file to write to.
  struct Case {
    std::string path;
    int code;
  } cases[] = {
      {doc_ + "/missing.txt", 9},  // never created here
      {doc_ + "/nofolder/x.txt", 9},
      {doc_, 6},
      {doc_ + "/real", 9},  // a folder
      {www_ + "/page.txt", 6},
      {outside_ / "o.txt", 6},
      {doc_ + "/out/o.txt", 6},
      {doc_ + "/link.txt", 6},
      {"relative.txt", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(code(call("write", {c.path, "x", 0})), c.code);
    EXPECT_EQ(code(call("writeAsBinary", {c.path, "eA==", 0})), c.code);
    int truncateCode = c.code == 9 ? 1 : c.code;  // a file that cannot be opened is not found
    // A folder is there but is not a file, so truncate gives 9 for it as the writes do, while a
    // missing path gives 1.
    if (c.path == doc_ + "/real") truncateCode = 9;
    EXPECT_EQ(code(call("truncate", {c.path, 0, 0})), truncateCode);
  }
  EXPECT_EQ(contents(www_ + "/page.txt"), "www");
  EXPECT_EQ(contents(outside_ / "o.txt"), "outside");
  EXPECT_EQ(contents(doc_ + "/real/r.txt"), "real");
  EXPECT_FALSE(fs::exists(doc_ + "/missing.txt"));
}

// Failures of the disk (as root, permissions never refuse: faults are injected).
TEST_F(KXFileContentTest, DiskFailuresGiveTheirCodes) {
  const std::string f = doc_ + "/f.txt";
  struct Case {
    vor::FileOp op;
    int error;
    int code;
  } cases[] = {
      {vor::FileOp::Write, ENOSPC, 10},
      {vor::FileOp::Write, EDQUOT, 10},
      {vor::FileOp::Write, EACCES, 6},
      {vor::FileOp::Write, EROFS, 9},
      {vor::FileOp::Write, EIO, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    put(f, "0123");
    // The fault is set after the file is put in place and ends with the loop body, so it does not
    // reach the next case's setup.
    vor::ScopedFileFault fault(c.op, f, c.error);
    EXPECT_EQ(code(call("write", {f, "abc", 0})), c.code);
    EXPECT_EQ(code(call("truncate", {f, 2, 0})), c.code);
    EXPECT_EQ(contents(f), "0123");
  }
  put(f, "0123");
  vor::ScopedFileFault fault(vor::FileOp::Read, f, EACCES);
  // A failed read ends as not found, so EACCES gives 1 here and not 4, which belongs to the check
  // made before opening.
  EXPECT_EQ(code(call("readAsText", {f})), 1);
}

// A write, truncation or copy that would take the sandbox past its disk budget is
// refused whole with the "no space" code; within it everything works as before.
TEST_F(KXFileContentTest, WritesStayWithinTheSandboxsDiskBudget) {
  const std::string f = doc_ + "/f.bin";
  put(f, "0123456789");
  // Set once the ten bytes are in place. The three calls below ask for sizes of 200, 5 + 150 = 155
  // and 500, and the writer's reserve step refuses that growth before any byte is written.
  vor::ScopedDiskBudget budget(100);
  EXPECT_EQ(code(call("write", {f, std::string(200, 'x'), 0})), 10);
  EXPECT_EQ(code(call("writeAsBinary", {f, vor::base64Encode(std::string(150, 'x')), 5})), 10);
  EXPECT_EQ(code(call("truncate", {f, 500, 0})), 10);
  EXPECT_EQ(contents(f), "0123456789");

  EXPECT_EQ(code(call("write", {f, std::string(90, 'y'), 0})), 0);  // 80 of the 100
  // The file now has 90 bytes and 20 are left in the budget, so a copy of it cannot fit. After the
  // truncation below a copy needs only 5.
  EXPECT_EQ(code(call("copyTo", {f, doc_, "copy.bin"})), 10);
  EXPECT_FALSE(fs::exists(doc_ + "/copy.bin"));
  EXPECT_EQ(code(call("truncate", {f, 5, 0})), 0);
  EXPECT_EQ(code(call("copyTo", {f, doc_, "copy.bin"})), 0);
  EXPECT_EQ(contents(doc_ + "/copy.bin"), "yyyyy");
  // A folder whose copy the budget stops partway is not left half-copied.
  fs::create_directories(doc_ + "/dir/sub");
  put(doc_ + "/dir/a.bin", std::string(60, 'a'));
  put(doc_ + "/dir/sub/b.bin", std::string(60, 'b'));
  // The two files come to 120 bytes, more than the whole budget of 100.
  EXPECT_EQ(code(call("copyTo", {doc_ + "/dir", doc_, "dir2"})), 10);
  EXPECT_FALSE(fs::exists(doc_ + "/dir2"));
}

// No argument list at all differs from an empty one: the handlers return at once, having no
// callback id to answer, while the empty list given to readAsDataURL in ReadAnswers gets code 8.
TEST_F(KXFileContentTest, CallsWithoutArgumentsAreIgnored) {
  put(doc_ + "/f.txt", "keep");
  for (const char* action : {"readAsText", "readAsDataURL", "readAsBase64", "write", "writeAsBinary", "truncate"}) {
    ASSERT_TRUE(t_.call("File", action, std::nullopt).ok());
  }
  EXPECT_TRUE(t_.sink().answers().empty());
  EXPECT_EQ(contents(doc_ + "/f.txt"), "keep");
}

}  // namespace
