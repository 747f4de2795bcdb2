/*
 * Checks the option parser with one table: each row's JSON goes through optionWithJSON and the
 * resulting fields are compared with an Expect. The initializers of Expect are the camera's
 * defaults, so a row states only what its input changes, and a row ending in {} says that the
 * input is ignored.
 */
#include "plugins/camera/KXCameraOption.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using vor::Json;

TEST(KXCameraOption, OptionsTable) {
  struct Expect {
    // The defaults are written out here and not read from KXCameraOption, so a change to a default
    // there fails nearly the whole table.
    int64_t resolution = 4, cameraDevice = 0, encodingType = 1, compressMode = 1;
    int32_t cropWidth = 0, cropHeight = 0, quality = 80;
    // hasCrop is separate from the two sizes: a crop object holding only quality and flags is
    // kept, yet both sizes stay 0.
    bool resize = true, saveToAlbum = false, videoCompress = true, hasCrop = false, rectValid = false;
    // Empty when there is no "filename", and an empty string in the options has to give the same
    // result.
    std::optional<std::string> savePath;
    // Compared even when rectValid is false, which pins down partial results: with the height
    // missing, the rectangle is {20, 100}, {10, 0}.
    CGRect rect{};
    float duration = 0;
  };
  // Starts from the defaults, lets the row's lambda change what it needs and returns the copy, so
  // a field added to Expect does not touch existing rows.
  auto with = [](auto f) {
    Expect e;
    f(e);
    return e;
  };
  struct Row {
    const char* name;
    Json options;
    Expect want;
  };
  // Besides valid values, the rows hold near misses that must fall back to the default: wrong
  // case, a number for a name, text for a list. Some conversions are accepted on purpose, such as
  // "2" for the index and "200" for the crop height, whereas a popover width given as text
  // invalidates the anchor.
  const std::vector<Row> rows = {
      {"not an object", Json("x"), {}},
      {"absent", Json(), {}},
      {"empty object", Json::object(), {}},
      {"resolution 640", {{"resolution", "640*480"}}, with([](Expect& e) { e.resolution = 3; })},
      {"resolution 960", {{"resolution", "960*540"}}, with([](Expect& e) { e.resolution = 5; })},
      {"resolution high", {{"resolution", "high"}}, with([](Expect& e) { e.resolution = 0; })},
      {"resolution low", {{"resolution", "low"}}, with([](Expect& e) { e.resolution = 2; })},
      {"resolution HIGH is no exact match", {{"resolution", "HIGH"}}, {}},
      {"resolution number", {{"resolution", 1}}, {}},
      {"index string 2", {{"index", "2"}}, with([](Expect& e) { e.cameraDevice = 1; })},
      {"index number 2", {{"index", 2}}, with([](Expect& e) { e.cameraDevice = 1; })},
      {"index 1", {{"index", 1}}, {}},
      {"sizeType both", {{"sizeType", {"original", "compressed"}}}, {}},
      {"sizeType compressed", {{"sizeType", {"compressed"}}}, with([](Expect& e) { e.compressMode = 0; })},
      {"sizeType not a list", {{"sizeType", "compressed"}}, {}},
      {"format png", {{"format", "png"}}, with([](Expect& e) { e.encodingType = 0; })},
      {"format jpg", {{"format", "jpg"}}, {}},
      {"format PNG is no exact match", {{"format", "PNG"}}, {}},
      {"filename", {{"filename", "_doc/shots/"}}, with([](Expect& e) { e.savePath = "_doc/shots/"; })},
      {"empty filename", {{"filename", ""}}, {}},
      {"videoCompress false", {{"videoCompress", false}}, with([](Expect& e) { e.videoCompress = false; })},
      {"duration", {{"videoMaximumDuration", 7.5}}, with([](Expect& e) { e.duration = 7.5f; })},
      {"crop", {{"crop", {{"width", 300}, {"height", "200"}}}},
       with([](Expect& e) { e.cropWidth = 300, e.cropHeight = 200, e.hasCrop = true; })},
      {"crop quality and flags", {{"crop", {{"quality", 55.9}, {"resize", false}, {"saveToAlbum", true}}}},
       with([](Expect& e) { e.quality = 55, e.resize = false, e.saveToAlbum = true, e.hasCrop = true; })},
      {"crop not an object", {{"crop", "300x200"}}, {}},
      {"popover", {{"popover", {{"left", 20}, {"top", 100}, {"width", 10}, {"height", 10}}}},
       with([](Expect& e) { e.rectValid = true, e.rect = {{20, 100}, {10, 10}}; })},
      {"popover fractions", {{"popover", {{"left", 20.9}, {"top", 100.2}, {"width", 10}, {"height", 10}}}},
       with([](Expect& e) { e.rectValid = true, e.rect = {{20, 100}, {10, 10}}; })},
      {"popover width as text", {{"popover", {{"left", 20}, {"top", 100}, {"width", "10"}, {"height", 10}}}},
       with([](Expect& e) { e.rect = {{20, 100}, {0, 10}}; })},
      {"popover member missing", {{"popover", {{"left", 20}, {"top", 100}, {"width", 10}}}},
       with([](Expect& e) { e.rect = {{20, 100}, {10, 0}}; })},
      {"popover negative top", {{"popover", {{"left", 20}, {"top", -100}, {"width", 10}, {"height", 10}}}},
       with([](Expect& e) { e.rect = {{20, 0}, {10, 10}}; })},
      {"popover width not finite",
       {{"popover", {{"left", 20}, {"top", 100}, {"width", std::numeric_limits<double>::infinity()}, {"height", 10}}}},
       with([](Expect& e) { e.rect = {{20, 100}, {0, 10}}; })},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A new object for each row, so no value is carried over from the one before.
    auto o = KXCameraOption::optionWithJSON(r.options);
    const Expect& w = r.want;
    EXPECT_EQ(o->resolution, w.resolution);
    EXPECT_EQ(o->cameraDevice, w.cameraDevice);
    EXPECT_EQ(o->encodingType, w.encodingType);
    EXPECT_EQ(o->compressMode, w.compressMode);
    EXPECT_EQ(o->cropWidth, w.cropWidth);
    EXPECT_EQ(o->cropHeight, w.cropHeight);
    EXPECT_EQ(o->quality, w.quality);
    EXPECT_EQ(o->resize, w.resize);
    EXPECT_EQ(o->saveToAlbum, w.saveToAlbum);
    EXPECT_EQ(o->videoCompress, w.videoCompress);
    EXPECT_EQ(o->crop.has_value(), w.hasCrop);
    EXPECT_EQ(o->savePath, w.savePath);
    EXPECT_EQ(o->rectValid, w.rectValid);
    EXPECT_EQ(o->rect, w.rect);
    EXPECT_FLOAT_EQ(o->videoMaximumDuration, w.duration);
    // Derived from the expected sizes and not listed per row: 300 and 200 want the crop flow,
    // while the crop with only quality and flags has 0 and 0 and does not.
    EXPECT_EQ(o->wantsCropFlow(), w.cropWidth >= 1 && w.cropHeight >= 1);
  }
}

}  // namespace
