/*
 * Checks how option values of many JSON types end up in a parsed gallery option. One table test
 * feeds option objects through `optionWithJSON` and compares the result field by field with an
 * `Expect` that starts from the gallery's defaults, so a row states just what its input changes.
 * Smaller tests cover when crop mode applies and how the bare base option differs. The last test
 * needs a running test application and real files, because the save path rule looks at the file
 * system.
 */
#include "packages/photopicker/KXGalleryOption.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/testing/LMRTestApplication.h"

namespace {

using vor::Json;

// The member defaults are what an empty options object must give. Changing a gallery default means
// changing it here too, and then the rows that rely on it follow.
struct Expect {
  std::optional<std::string> savePath = "_doc/gallery_temp/";
  int64_t maximum = 9;
  int64_t filters = 1;
  int64_t compressMode = 2;
  int32_t cropWidth = 0, cropHeight = 0, quality = 80;
  bool resize = true, saveToAlbum = false, multiple = false, animation = true, editable = true;
  bool videoCompress = false, permissionAlert = false, hasCrop = false;
  std::vector<std::string> selected = {};
};

// `name` goes into the failure trace; it plays no part in the parsing.
struct Case {
  const char* name;
  Json options;
  Expect want;
};

// A string or null in place of the object skips parsing, so the save path stays unset and the
// maximum is 0, where an empty object gives "_doc/gallery_temp/" and 9.
Expect notAnObject() {
  Expect e;
  e.savePath = std::nullopt;
  e.maximum = 0;
  return e;
}
// Applies `f` to a fresh set of defaults and returns it, so that a row can state its differences
// inline and no change leaks into the next row.
template <class F>
Expect with(F f) {
  Expect e;
  f(e);
  return e;
}

// Rows come in groups by key and pin the edge cases of each. A number in a string counts inside
// `crop` ("300px" gives 300, "40.5" gives 40) but not for `maximum`, where "5" leaves 9. A crop
// quality of 0 keeps the default 80, while -5 is kept as it is. Entries of `selected` that are not
// strings are dropped, so {"a", 3, "b", null} gives a and b.
TEST(KXGalleryOption, ParsesLikeThePlatformReadsValues) {
  const std::vector<Case> cases = {
      {"not an object", Json("x"), notAnObject()},
      {"null", Json(), notAnObject()},
      {"empty", Json::object(), {}},
      {"filename", {{"filename", "_doc/out/"}}, with([](Expect& e) { e.savePath = "_doc/out/"; })},
      {"blank filename", {{"filename", ""}}, {}},
      {"numeric filename", {{"filename", 5}}, {}},
      {"crop size", {{"crop", {{"width", 300}, {"height", 200}}}},
       with([](Expect& e) { e.cropWidth = 300, e.cropHeight = 200, e.hasCrop = true; })},
      {"crop quality 0", {{"crop", {{"quality", 0}}}}, with([](Expect& e) { e.hasCrop = true; })},
      {"crop quality 55.9", {{"crop", {{"quality", 55.9}}}},
       with([](Expect& e) { e.quality = 55, e.hasCrop = true; })},
      {"crop numeric strings", {{"crop", {{"width", "300px"}, {"height", " 20"}, {"quality", "40.5"}}}},
       with([](Expect& e) { e.cropWidth = 300, e.cropHeight = 20, e.quality = 40, e.hasCrop = true; })},
      {"crop resize false", {{"crop", {{"resize", false}, {"saveToAlbum", "yes"}}}},
       with([](Expect& e) { e.resize = false, e.saveToAlbum = true, e.hasCrop = true; })},
      {"crop not an object", {{"crop", "300x200"}}, {}},
      {"crop junk values", {{"crop", {{"width", nullptr}, {"height", Json::object()}, {"quality", Json::array()}}}},
       with([](Expect& e) { e.hasCrop = true; })},
      {"crop beyond int32", {{"crop", {{"width", "99999999999"}, {"height", -1e20}, {"quality", 1e20}}}},
       with([](Expect& e) {
         // Values outside 32 bits stop at the nearest limit instead of wrapping, whether they come
         // as text (99999999999) or as a number (-1e20).
         e.cropWidth = INT32_MAX, e.cropHeight = INT32_MIN, e.quality = INT32_MAX, e.hasCrop = true;
       })},
      {"crop negative quality", {{"crop", {{"quality", -5}}}}, with([](Expect& e) { e.quality = -5, e.hasCrop = true; })},
      {"sizeType both", {{"sizeType", {"original", "compressed"}}}, {}},
      {"sizeType empty", {{"sizeType", Json::array()}}, {}},
      {"sizeType text", {{"sizeType", "original"}}, {}},
      {"sizeType original", {{"sizeType", {"original"}}}, with([](Expect& e) { e.compressMode = 1; })},
      {"sizeType compressed", {{"sizeType", {"compressed", 3}}}, with([](Expect& e) { e.compressMode = 0; })},
      {"multiple text", {{"multiple", "true"}}, {}},
      {"multiple 1", {{"multiple", 1}}, with([](Expect& e) { e.multiple = true; })},
      {"multiple true", {{"multiple", true}}, with([](Expect& e) { e.multiple = true; })},
      {"multiple 0", {{"multiple", 0}}, {}},
      {"maximum text", {{"maximum", "5"}}, {}},
      {"maximum 0", {{"maximum", 0}}, with([](Expect& e) { e.maximum = 0; })},
      {"maximum true", {{"maximum", true}}, with([](Expect& e) { e.maximum = 1; })},
      {"maximum 3.7", {{"maximum", 3.7}}, with([](Expect& e) { e.maximum = 3; })},
      {"filter VIDEO", {{"filter", "VIDEO"}}, with([](Expect& e) { e.filters = 2; })},
      {"filter none", {{"filter", "None"}}, with([](Expect& e) { e.filters = 0; })},
      {"filter image", {{"filter", "image"}}, {}},
      {"filter number", {{"filter", 2}}, {}},
      {"selected", {{"selected", {"a", 3, "b", nullptr}}}, with([](Expect& e) { e.selected = {"a", "b"}; })},
      {"animation false", {{"animation", false}}, with([](Expect& e) { e.animation = false; })},
      {"animation text", {{"animation", "no"}}, with([](Expect& e) { e.animation = false; })},
      {"animation object", {{"animation", Json::object()}}, {}},
      {"editable and compress", {{"editable", 0}, {"videoCompress", "YES"}, {"permissionAlert", 1}},
       with([](Expect& e) { e.editable = false, e.videoCompress = true, e.permissionAlert = true; })},
      {"editable null", {{"editable", nullptr}}, with([](Expect& e) { e.editable = false; })},
  };
  for (const auto& c : cases) {
    // Names the row in any failure below, since the expectations share the same lines for the
    // whole table.
    SCOPED_TRACE(c.name);
    auto o = KXGalleryOption::optionWithJSON(c.options, CGRect{});
    const Expect& w = c.want;
    EXPECT_EQ(o->savePath, w.savePath);
    EXPECT_EQ(o->maximum, w.maximum);
    EXPECT_EQ(o->filters, w.filters);
    EXPECT_EQ(o->compressMode, w.compressMode);
    EXPECT_EQ(o->cropWidth, w.cropWidth);
    EXPECT_EQ(o->cropHeight, w.cropHeight);
    EXPECT_EQ(o->quality, w.quality);
    EXPECT_EQ(o->resize, w.resize);
    EXPECT_EQ(o->saveToAlbum, w.saveToAlbum);
    EXPECT_EQ(o->multiple, w.multiple);
    EXPECT_EQ(o->animation, w.animation);
    EXPECT_EQ(o->editable, w.editable);
    EXPECT_EQ(o->videoCompress, w.videoCompress);
    EXPECT_EQ(o->permissionAlert, w.permissionAlert);
    // Presence is checked apart from the sizes: a crop object holding only junk still counts as
    // given, though width and height stay 0, while the text "300x200" does not count.
    EXPECT_EQ(o->crop.has_value(), w.hasCrop);
    EXPECT_EQ(o->selected, w.selected);
    // Each row passes an all-zero staff rectangle, which must not be taken as a valid one.
    EXPECT_FALSE(o->rectValid);
  }
}

// A crop object alone is not enough: 1x1 turns the mode on, while a missing height (300x0) or a
// negative width (-3x5) leaves it off.
TEST(KXGalleryOption, CropModeNeedsBothSides) {
  EXPECT_TRUE(KXGalleryOption::optionWithJSON({{"crop", {{"width", 1}, {"height", 1}}}}, {})->isCropMode());
  EXPECT_FALSE(KXGalleryOption::optionWithJSON({{"crop", {{"width", 300}}}}, {})->isCropMode());
  EXPECT_FALSE(KXGalleryOption::optionWithJSON({{"crop", {{"width", -3}, {"height", 5}}}}, {})->isCropMode());
}

// Guards the split between the two classes: quality 80, resize and compress mode 2 come from the
// gallery, not from the base. The base also treats a non-object differently, since parsing one
// sets the default save path that the gallery leaves unset.
TEST(KXGalleryOption, BareBaseDefaultsDifferFromTheGallery) {
  auto base = rt::make<KXBaseOption>();
  EXPECT_FALSE(base->savePath);
  EXPECT_TRUE(base->animation);
  EXPECT_EQ(base->quality, 0);
  EXPECT_FALSE(base->resize);
  EXPECT_EQ(base->compressMode, 0);
  base->parse(Json("not an object"), {});
  EXPECT_EQ(base->savePath, "_doc/gallery_temp/");
}

TEST(KXGalleryOption, MultiplePickIntoAFileNameWritesIntoItsFolder) {
  // Must outlive the parsing below, because "_doc/" paths are resolved through the active
  // application.
  LMRTestApplication t;
  const std::string doc = t.app()->appInfo()->documentPath();
  // A folder with a file-like name proves that the rule asks the file system and does not go by
  // the extension. This call also makes "picks", which the next line needs.
  std::filesystem::create_directories(doc + "/picks/dir.jpg");
  // The temporary stream closes at the end of the statement, so the file is on disk before any row
  // is parsed.
  std::ofstream(doc + "/picks/photo.jpg") << "x";

  struct Row {
    Json options;
    std::string savePath;
  };
  const std::vector<Row> rows = {
      {{{"filename", "_doc/picks/photo.jpg"}, {"multiple", true}}, "_doc/picks/"},
      {{{"filename", "_doc/picks/photo.jpg"}}, "_doc/picks/photo.jpg"},  // single pick keeps it
      {{{"filename", "_doc/picks/dir.jpg"}, {"multiple", true}}, "_doc/picks/dir.jpg"},
      {{{"filename", "_doc/picks/missing.jpg"}, {"multiple", true}}, "_doc/picks/missing.jpg"},
  };
  for (const auto& r : rows) {
    // Rows have no name here, so the options themselves identify the failing one.
    SCOPED_TRACE(r.options.dump());
    EXPECT_EQ(KXGalleryOption::optionWithJSON(r.options, {})->savePath, r.savePath);
  }
}

}  // namespace
