#include "platform/foundation/PropertyList.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/testing/TempDir.h"

namespace vor::plist {
namespace {

const Json kEveryKind = Json::parse(R"({
  "zeta": "first key stays first",
  "name": "\u4e2d\u6587 caf\u00e9",
  "count": -3,
  "big": 1099511627776,
  "ratio": 1.5,
  "on": true,
  "off": false,
  "bytes": {"$data": "AAEC/w=="},
  "when": {"$date": 978307200},
  "later": {"$date": 1700000000.25},
  "uid": {"$uid": 3},
  "list": [1, "two", [], {}, {"inner": [false]}],
  "notATag": {"$data": 5},
  "twoKeys": {"$date": 1, "x": 2}
})");

TEST(PropertyListTest, RoundTripsEveryKindInBothFormats) {
  for (Format format : {Format::XML, Format::Binary}) {
    auto bytes = serialize(kEveryKind, format);
    ASSERT_TRUE(bytes.ok()) << bytes.error().message;
    EXPECT_EQ(bytes->substr(0, 6), format == Format::XML ? "<?xml " : "bplist");
    auto back = parse(*bytes);
    ASSERT_TRUE(back.ok()) << back.error().message;
    Json want = kEveryKind;
    if (format == Format::XML) want["later"]["$date"] = 1700000000;  // XML dates hold whole seconds
    EXPECT_EQ(*back, want) << back->dump();
    EXPECT_EQ(back->begin().key(), "zeta");
  }
}

// libplist hands a date out as whole seconds toward zero, an unsigned fraction, and
// microseconds truncated: binary dates come back to the microsecond, before 2001 too.
TEST(PropertyListTest, BinaryDatesComeBackToTheMicrosecond) {
  // Just before 2001, the earliest second a binary date holds, a fraction that
  // truncation would lose a microsecond of.
  for (double date : {978307200.0 - 1.25, 978307200.0 - 0.5, 978307200.0 - 86400.5, -1169176447.386451, 0.75,
                      1e9 + 0.125, -1169176448.613549, 1577934244.001434}) {
    auto back = parse(serialize(Json{{"$date", date}}, Format::Binary).value());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->at("$date").get<double>(), date) << std::fixed << date;
  }
  // A list may hold a date past the range dates are written in: it is refused, not
  // read as another (libplist's seconds would overflow).
  std::string far = serialize(Json{{"$date", 2e9}}, Format::Binary).value();
  size_t at = far.find('\x33');
  ASSERT_NE(at, std::string::npos);
  double since = 1e10;
  uint64_t bits;
  std::memcpy(&bits, &since, sizeof bits);
  for (int i = 0; i < 8; ++i) far[at + 1 + i] = static_cast<char>(bits >> (56 - 8 * i));
  auto r = parse(far);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, NSPropertyListReadCorruptError);
}

TEST(PropertyListTest, ReadsAHandWrittenXMLFile) {
  TempDir dir;
  ASSERT_TRUE(FileManager::defaultManager()
                  .createFile(dir / "Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <key>CFBundleDisplayName</key><string>Demo &amp; Co</string>
  <key>UIBackgroundModes</key><array><string>location</string></array>
  <key>Enabled</key><true/>
  <key>Level</key><integer>-2</integer>
  <key>Scale</key><real>0.5</real>
  <key>Stamp</key><date>2001-01-02T00:00:00Z</date>
  <key>Blob</key><data>AAEC</data>
</dict>
</plist>
)")
                  .ok());
  auto info = parseFile(dir / "Info.plist");
  ASSERT_TRUE(info.ok()) << info.error().message;
  EXPECT_EQ(*info, Json::parse(R"({"CFBundleDisplayName": "Demo & Co", "UIBackgroundModes": ["location"],
      "Enabled": true, "Level": -2, "Scale": 0.5, "Stamp": {"$date": 978393600}, "Blob": {"$data": "AAEC"}})"));
  EXPECT_EQ(parseFile(dir / "missing.plist").error().code, NSFileReadNoSuchFileError);
}

TEST(PropertyListTest, Failures) {
  for (std::string_view bad : {std::string_view(""), std::string_view("not a plist"), std::string_view("bplist00\x01", 9)}) {
    auto r = parse(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().code, NSPropertyListReadCorruptError);
  }
  auto binary = serialize(kEveryKind, Format::Binary).value();
  EXPECT_FALSE(parse(binary.substr(0, binary.size() / 2)).ok());  // truncated

  // A dictionary key holding a NUL (ASCII, then UTF-16): libplist would stop the
  // process reading it.
  for (std::string_view withNulKey :
       {std::string_view("bplist00\xd1\x01\x02\x53\x61\x00\x62\x10\x01\x08\x0b\x0f\x00\x00\x00\x00\x00\x00"
                         "\x01\x01\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                         "\x00\x00\x00\x00\x00\x11", 52),
        std::string_view("bplist00\xd1\x01\x02\x62\x00\x61\x00\x00\x10\x01\x08\x0b\x10\x00\x00\x00\x00\x00"
                         "\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                         "\x00\x00\x00\x00\x00\x00\x12", 53)}) {
    auto r = parse(withNulKey);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, NSPropertyListReadCorruptError);
  }
  // As a value such text reads (and is refused only when written).
  EXPECT_EQ(parse(std::string_view("bplist00\xd1\x01\x02\x51\x6b\x62\x00\xe9\x00\x00\x08\x0b\x0d\x00\x00\x00\x00"
                                   "\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00"
                                   "\x00\x00\x00\x00\x00\x00\x00\x00\x12", 53)).value(),
            (Json{{"k", std::string("\xc3\xa9\0", 3)}}));

  // A keyed archive's UIDs are 32-bit: a "CF$UID" past that is a dictionary like any other.
  EXPECT_EQ(parse("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CF$UID</key>"
                  "<integer>8589934592</integer></dict></plist>")
                .value(),
            (Json{{"CF$UID", uint64_t{1} << 33}}));

  const Json unwritable[] = {
      Json(nullptr),
      Json{{"a", {1, nullptr}}},
      Json(UINT64_MAX),
      Json{{"$data", "not base64!"}},
      Json{{"$date", 1e12}},  // beyond the format's range
      Json{{"$uid", uint64_t{1} << 32}},  // read back cut to 32 bits
      // libplist keeps strings and keys as C text: the NUL would cut them short.
      Json(std::string("a\0b", 3)),
      Json{{std::string("k\0x", 3), 1}},
  };
  for (const auto& value : unwritable) {
    for (Format format : {Format::XML, Format::Binary}) {
      auto r = serialize(value, format);
      ASSERT_FALSE(r.ok()) << value.dump();
      EXPECT_EQ(r.error().code, NSPropertyListWriteInvalidError);
    }
  }
}

}  // namespace
}  // namespace vor::plist
