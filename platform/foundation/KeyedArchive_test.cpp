/*
 * Tests the archive reader and writer from both sides. Values are encoded and decoded again, with
 * the raw `$objects` inspected in between, and archives written by hand, as XML or as JSON turned
 * into a binary property list, feed the reader shapes the writer does not make. The failure tests
 * check error codes, and for damaged input the message too, so that a case cannot pass by failing
 * for another reason.
 */
#include "platform/foundation/KeyedArchive.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vor::keyedarchive {
namespace {

// The JSON form of a UID, in the property-list layer's notation. It serves both to build archives
// and to compare with parsed ones.
Json uid(int n) { return Json{{"$uid", n}}; }
// Has the same two fields as the class records the writer makes, so it can also be used to count
// them in an encoded archive.
Json cls(const char* name) { return Json{{"$classes", {name, "NSObject"}}, {"$classname", name}}; }

// An archive built by hand from its $objects, as a binary property list.
std::string archiveOf(const Json& objects, const Json& root = uid(1)) {
  // As the root defaults to UID 1, a caller lists "$null" first and the root object second.
  // Passing another `root` builds an archive whose root reference is wrong.
  Json archive = {{"$version", 100000}, {"$archiver", "NSKeyedArchiver"}, {"$top", {{"root", root}}},
                  {"$objects", objects}};
  return plist::serialize(archive, plist::Format::Binary).value();
}

TEST(KeyedArchiveTest, RoundTripsInBothFormats) {
  // "a" stands twice in one list, and "name" is both a key and a value, so the counts below show
  // that strings are shared within a list and between keys and values.
  const Json value = Json::parse(R"({
    "name": "\u4e2d\u6587", "n": 3, "neg": -7, "f": 2.5, "ok": true, "nil": null,
    "list": ["a", "a", {"k": [1, "name"]}], "blob": {"$data": "AAEC"},
    "when": {"$date": 1700000000.5}, "empty": {}, "none": []
  })");
  for (plist::Format format : {plist::Format::Binary, plist::Format::XML}) {
    auto bytes = encode(value, format);
    ASSERT_TRUE(bytes.ok()) << bytes.error().message;
    auto back = decode(*bytes);
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(*back, value) << back->dump();

    // The platform's shape: "$null" first, equal strings stored once, classes named.
    auto raw = plist::parse(*bytes).value();
    EXPECT_EQ(raw["$archiver"], "NSKeyedArchiver");
    // The root dictionary reserves its index before its contents are written, so it comes right
    // after "$null".
    EXPECT_EQ(raw["$top"]["root"], uid(1));
    const Json& objects = raw["$objects"];
    EXPECT_EQ(objects[0], "$null");
    EXPECT_EQ(std::count(objects.begin(), objects.end(), Json("a")), 1);
    EXPECT_EQ(std::count(objects.begin(), objects.end(), Json("name")), 1);
    // Three dictionaries are written here (the root, the one holding "k" and the empty one), yet
    // they share a single class record.
    EXPECT_EQ(std::count(objects.begin(), objects.end(), cls("NSDictionary")), 1);
  }
  EXPECT_EQ(decode(encode("just text").value()).value(), "just text");
  // A null root adds no object: the root reference is UID 0 and `$objects` holds just "$null".
  EXPECT_EQ(decode(encode(nullptr).value()).value(), nullptr);
}

TEST(KeyedArchiveTest, ReadsThePlatformsXMLShapes) {
  // Mutable classes, a string kept as UTF-8 bytes, inline numbers, a shared array
  // reached twice, a null value, a date and data, with CF$UID references.
  const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
 <key>$archiver</key><string>NSKeyedArchiver</string>
 <key>$objects</key><array>
  <string>$null</string>
  <dict><key>NS.keys</key><array><dict><key>CF$UID</key><integer>2</integer></dict>
     <dict><key>CF$UID</key><integer>3</integer></dict><dict><key>CF$UID</key><integer>4</integer></dict>
     <dict><key>CF$UID</key><integer>5</integer></dict><dict><key>CF$UID</key><integer>6</integer></dict>
     <dict><key>CF$UID</key><integer>7</integer></dict></array>
   <key>NS.objects</key><array><dict><key>CF$UID</key><integer>8</integer></dict>
     <dict><key>CF$UID</key><integer>9</integer></dict><dict><key>CF$UID</key><integer>10</integer></dict>
     <dict><key>CF$UID</key><integer>0</integer></dict><dict><key>CF$UID</key><integer>9</integer></dict>
     <dict><key>CF$UID</key><integer>13</integer></dict></array>
   <key>$class</key><dict><key>CF$UID</key><integer>14</integer></dict></dict>
  <string>title</string><string>tags</string><string>count</string>
  <string>missing</string><string>again</string><string>when</string>
  <dict><key>NS.string</key><string>Hello</string><key>$class</key><dict><key>CF$UID</key><integer>11</integer></dict></dict>
  <dict><key>NS.objects</key><array><dict><key>CF$UID</key><integer>12</integer></dict>
     <dict><key>CF$UID</key><integer>15</integer></dict><dict><key>CF$UID</key><integer>17</integer></dict></array>
   <key>$class</key><dict><key>CF$UID</key><integer>16</integer></dict></dict>
  <integer>42</integer>
  <dict><key>$classname</key><string>NSMutableString</string>
   <key>$classes</key><array><string>NSMutableString</string><string>NSString</string><string>NSObject</string></array></dict>
  <string>plain</string>
  <dict><key>NS.time</key><real>86400.5</real><key>$class</key><dict><key>CF$UID</key><integer>18</integer></dict></dict>
  <dict><key>$classname</key><string>NSMutableDictionary</string>
   <key>$classes</key><array><string>NSMutableDictionary</string><string>NSDictionary</string><string>NSObject</string></array></dict>
  <dict><key>NS.bytes</key><data>w6k=</data><key>$class</key><dict><key>CF$UID</key><integer>19</integer></dict></dict>
  <dict><key>$classname</key><string>NSMutableArray</string>
   <key>$classes</key><array><string>NSMutableArray</string><string>NSArray</string><string>NSObject</string></array></dict>
  <dict><key>NS.data</key><data>AAE=</data><key>$class</key><dict><key>CF$UID</key><integer>20</integer></dict></dict>
  <dict><key>$classname</key><string>NSDate</string><key>$classes</key><array><string>NSDate</string></array></dict>
  <dict><key>$classname</key><string>NSString</string><key>$classes</key><array><string>NSString</string></array></dict>
  <dict><key>$classname</key><string>NSMutableData</string><key>$classes</key><array><string>NSMutableData</string></array></dict>
 </array>
 <key>$top</key><dict><key>root</key><dict><key>CF$UID</key><integer>1</integer></dict></dict>
 <key>$version</key><integer>100000</integer>
</dict></plist>)";
  auto root = decode(xml);
  ASSERT_TRUE(root.ok()) << root.error().message;
  // The three items come from entries 12, 15 and 17: a plain string, an NSString whose NS.bytes
  // are C3 A9, the UTF-8 for é, and an NSMutableData.
  Json tags = Json::parse(R"(["plain", "\u00e9", {"$data": "AAE="}])");
  // "tags" and "again" both refer to entry 9, which must not be taken for a cycle. "missing"
  // refers to UID 0, and the date, 86400.5 seconds into 2001, becomes 978393600.5.
  EXPECT_EQ(*root, (Json{{"title", "Hello"}, {"tags", tags}, {"count", 42}, {"missing", nullptr},
                         {"again", tags}, {"when", {{"$date", 978307200 + 86400.5}}}}));
}

// Archived strings are C text in libplist: a NUL would cut a string or a key short.
TEST(KeyedArchiveTest, TextHoldingANulIsNotArchived) {
  // The lengths are given explicitly, since a string built from the bare literal would stop at the
  // NUL. The NUL appears in a plain value, in a key and inside an array, because a failure in a
  // nested item must also reach the caller.
  for (const Json& value : {Json(std::string("a\0b", 3)), Json{{std::string("k\0x", 3), 1}},
                            Json::array({"x", std::string("\0", 1)})}) {
    for (auto format : {plist::Format::Binary, plist::Format::XML}) {
      auto r = encode(value, format);
      ASSERT_FALSE(r.ok()) << value.dump();
      EXPECT_EQ(r.error().code, NSPropertyListWriteInvalidError);
    }
  }
}

TEST(KeyedArchiveTest, RefusesDamagedArchives) {
  Json array = cls("NSArray");
  Json dict = cls("NSDictionary");
  // Forty arrays, each naming the next twice: 2^40 objects from a few hundred bytes.
  Json doubling = Json::array({"$null"});
  // Array i sits at index i and names i + 1 twice. The fortieth names 41, the leaf, and the shared
  // class record is 42, so the two entries after the loop must keep this order. There is no cycle
  // and the nesting stays near 40, so the limit on decoded objects is what has to stop it.
  for (int i = 1; i <= 40; ++i) doubling.push_back({{"NS.objects", {uid(i + 1), uid(i + 1)}}, {"$class", uid(42)}});
  doubling.push_back("leaf");
  doubling.push_back(array);
  // `mentions` is a piece of the expected message. The error code is the same for every case, so
  // the text is what shows which check refused the archive.
  struct {
    const char* name;
    std::string bytes;
    const char* mentions;
  } cases[] = {
      {"a cycle", archiveOf({"$null", {{"NS.objects", {uid(1)}}, {"$class", uid(2)}}, array}), "cycle"},
      {"an unread class",
       archiveOf({"$null", {{"NS.relative", "x"}, {"$class", uid(2)}}, cls("NSURL")}), "NSURL"},
      {"a dangling reference", archiveOf({"$null", {{"NS.objects", {uid(9)}}, {"$class", uid(2)}}, array}),
       "past"},
      {"a key that is not text",
       archiveOf({"$null", {{"NS.keys", {uid(3)}}, {"NS.objects", {uid(3)}}, {"$class", uid(2)}}, dict, 5}),
       "key"},
      {"unpaired keys",
       archiveOf({"$null", {{"NS.keys", {uid(3)}}, {"NS.objects", Json::array()}, {"$class", uid(2)}}, dict, "k"}),
       "pair"},
      {"no class", archiveOf({"$null", {{"NS.objects", Json::array()}}}), "$class"},
      {"no root", archiveOf({"$null"}, "root"), "UID"},
      {"a plain property list", plist::serialize(Json{{"a", 1}}, plist::Format::Binary).value(), "keyed archive"},
      {"not a property list", "garbage", "property list"},
      {"shared objects expanding without end", archiveOf(doubling), "too many"},
  };
  for (const auto& c : cases) {
    // Adds the case's name to a failure report, as the assertions are shared by the whole table.
    SCOPED_TRACE(c.name);
    auto r = decode(c.bytes);
    // Leaves the test at once if an archive is accepted, so `error()` is not asked of a successful
    // result.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, NSPropertyListReadCorruptError);
    EXPECT_NE(r.error().message.find(c.mentions), std::string::npos) << r.error().message;
  }
}

TEST(KeyedArchiveTest, EntriesWithKeysThatAreNotTextCanBeLeftOut) {
  // {"a": "x", 5: "y"}: the number key has no JSON form.
  std::string bytes = archiveOf(
      {"$null", {{"NS.keys", {uid(3), uid(4)}}, {"NS.objects", {uid(5), uid(6)}}, {"$class", uid(2)}},
       cls("NSDictionary"), "a", 5, "x", "y"});
  // The default is `Refuse`, so a single number key fails the whole archive.
  EXPECT_FALSE(decode(bytes).ok());
  auto r = decode(bytes, NonStringKeys::Skip);
  ASSERT_TRUE(r.ok()) << r.error().message;
  // Keys 3 and 4 are "a" and 5, paired with "x" and "y". The second key is not a string, so its
  // entry is dropped and the first one is kept.
  EXPECT_EQ(*r, (Json{{"a", "x"}}));
}

}  // namespace
}  // namespace vor::keyedarchive
