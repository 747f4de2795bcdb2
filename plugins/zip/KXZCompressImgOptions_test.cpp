/*
 * Checks the option rules with tables of cases, parsed against a test application whose sandbox
 * resolves "_doc" and "_www" paths. No image is decoded: a source only has to resolve, and the
 * size tests call the second stage themselves with a 1000x500 image size. The measurement reader
 * is tested on its own first, because the size and clip rules build on its results.
 */
#include "plugins/zip/KXZCompressImgOptions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/base/KWParse.h"
#include "core/testing/LMRTestApplication.h"

namespace fs = std::filesystem;

namespace {

class KXZCompressImgOptionsTest : public ::testing::Test {
 protected:
  // Takes the options by value, so a test can pass a braced list and the pointer handed on stays
  // valid for the whole call. The base URL is empty, so sources are written in "_doc" form.
  KXZCompressImgOptions parse(vor::Json options) {
    return KXZCompressImgOptions::parseOptions(&options, t_.app().get(), "");
  }
  std::string doc() const { return t_.app()->appInfo()->documentPath(); }

  LMRTestApplication t_;
};

TEST(KWParseTest, MeasurementsInPixelsAndPercent) {
  struct Case {
    vor::Json value;
    int result;
    double out;
  } cases[] = {
      {200, 0, 200},   {"200", 0, 200},     {" 12.5px ", 0, 12.5}, {"50%", 0, 500}, {-3, 0, -3},
      {"abc", -1, 7},  {"", -1, 7},         {"12em", -1, 7},       {true, -1, 7},   {vor::Json::object(), -1, 7},
      {"inf", -1, 7},  {"0x10", -1, 7},     {".5", 0, 0.5},        {"-", -1, 7},
  };
  for (const auto& c : cases) {
    // Starts at 7 so that a failed reading shows it left the output alone; `parseWidth` relies on
    // that when its sides stay 0. Percentages are of 1000, so "50%" gives 500.
    double out = 7;
    EXPECT_EQ(KW_Parse_GetMeasurement(&c.value, &out, 1000), c.result) << c.value.dump();
    EXPECT_DOUBLE_EQ(out, c.out) << c.value.dump();
  }
  double out = 7;
  // A null value is how an absent side reaches the reader, and it must count as not found.
  EXPECT_EQ(KW_Parse_GetMeasurement(nullptr, &out, 1000), -1);
}

// An unreadable string and a wrong type differ: "abc" is read as the integer 0 and gives 0, while
// an array is skipped and leaves 0.5. 85.7 loses its fraction before the division, hence 0.85.
TEST_F(KXZCompressImgOptionsTest, Quality) {
  struct Case {
    std::optional<vor::Json> quality;
    double expected;
  } cases[] = {
      {150, 1}, {-20, 0.001}, {0, 0}, {85.7, 0.85}, {"85", 0.85}, {std::nullopt, 0.5}, {"abc", 0},
      {vor::Json::array(), 0.5},
  };
  for (const auto& c : cases) {
    vor::Json o{{"src", "_doc/a.jpg"}};
    if (c.quality) o["quality"] = *c.quality;
    EXPECT_DOUBLE_EQ(parse(o).outputQuality, c.expected) << o.dump();
  }
}

// The value is cut to an integer before it is compared, so 180.9 passes as 180. -90 is not taken
// as 270, and an object is skipped.
TEST_F(KXZCompressImgOptionsTest, Rotate) {
  struct Case {
    vor::Json rotate;
    int expected;
  } cases[] = {{45, 0}, {"270", 270}, {90, 90}, {"90abc", 90}, {180.9, 180}, {-90, 0}, {vor::Json::object(), 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(parse({{"src", "_doc/a.jpg"}, {"rotate", c.rotate}}).transform, c.expected) << c.rotate.dump();
  }
}

TEST_F(KXZCompressImgOptionsTest, FormatAndOutputSuffix) {
  struct Case {
    std::string src;
    std::optional<vor::Json> format;
    int expected;
    std::string suffix;
  } cases[] = {
      {"_doc/a.jpg", "PNG", 1, ".png"},        {"_doc/a.PNG", std::nullopt, 1, ".png"},
      {"_doc/a.heic", std::nullopt, 0, ".jpg"}, {"_doc/a.png", 7, 1, ".png"},
      {"_doc/a.png", "JPEG", 0, ".jpg"},        {"_doc/a.jpg", "gif", 0, ".jpg"},
  };
  for (const auto& c : cases) {
    // The trailing slash makes this a folder-form "dst", so the file name is generated and its
    // suffix shows which format was chosen.
    vor::Json o{{"src", c.src}, {"dst", "_doc/out/"}};
    if (c.format) o["format"] = *c.format;
    auto p = parse(o);
    EXPECT_EQ(p.outputFormat, c.expected) << o.dump();
    EXPECT_EQ(fs::path(p.outputPath).extension(), c.suffix) << o.dump();
    // `rfind` from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(fs::path(p.outputPath).filename().string().rfind("compressImg_", 0), 0u) << p.outputPath;
  }
}

// The sources are missing, of the wrong type, outside the sandbox, and climbing out of it. The
// other options all differ from their defaults, so parsing that went on past the source would show
// in a field.
TEST_F(KXZCompressImgOptionsTest, NoUsableSourceLeavesTheRest) {
  for (vor::Json src : {vor::Json(), vor::Json(5), vor::Json("/etc/passwd"), vor::Json("_doc/../../x.png")}) {
    vor::Json o{{"format", "png"}, {"rotate", 90}, {"quality", 10}, {"dst", "_doc/x.png"}};
    if (!src.is_null()) o["src"] = src;
    auto p = parse(o);
    EXPECT_TRUE(p.inputPath.empty()) << src.dump();
    EXPECT_TRUE(p.outputPath.empty());
    EXPECT_EQ(p.outputFormat, 0);
    EXPECT_EQ(p.transform, 0);
    EXPECT_DOUBLE_EQ(p.outputQuality, 0.5);
  }
}

TEST_F(KXZCompressImgOptionsTest, OutputPathForms) {
  // The temporary stream closes at the end of the statement, so the file exists before the options
  // are parsed.
  std::ofstream(doc() + "/old.jpg") << "x";
  // A named existing file keeps its name (overwrite decides later); a folder gets a fresh file.
  auto existing = parse({{"src", "_doc/a.jpg"}, {"dst", "_doc/old.jpg"}});
  EXPECT_EQ(existing.outputPath, fs::canonical(doc() + "/old.jpg").string());
  EXPECT_TRUE(existing.outputExisted);
  auto fresh = parse({{"src", "_doc/a.jpg"}, {"dst", "_doc/new.jpg"}});
  // The flag is settled before the output name is resolved, so a file reserved by that step does
  // not count as one that was there.
  EXPECT_FALSE(fresh.outputExisted);
  EXPECT_EQ(fs::path(fresh.outputPath).filename(), "new.jpg");
  auto www = parse({{"src", "_doc/a.jpg"}, {"dst", "_www/x.jpg"}});
  EXPECT_FALSE(www.outputPath.empty());
  // The path is kept although it cannot be written, so `runImageJob` can answer with its write
  // refusal instead of the code for an empty path.
  EXPECT_FALSE(KWPathUtil::allowsWritePath(www.outputPath, t_.app().get()));
  auto none = parse({{"src", "_doc/a.jpg"}});
  EXPECT_EQ(fs::path(none.outputPath).parent_path(), fs::canonical(doc()));
}

// One given side derives the other: height 100 gives 1000 * 100 / 500 = 200. Two given sides are
// used as they are, even when 300x70 distorts the picture, and "abc" counts as no width.
TEST_F(KXZCompressImgOptionsTest, ScaleSizeOnThousandByFiveHundred) {
  struct Case {
    std::optional<vor::Json> w, h;
    CGSize expected;
  } cases[] = {
      {200, std::nullopt, {200, 100}}, {std::nullopt, 100, {200, 100}}, {std::nullopt, std::nullopt, {1000, 500}},
      {"50%", std::nullopt, {500, 250}}, {300, 70, {300, 70}},           {"abc", std::nullopt, {1000, 500}},
  };
  for (const auto& c : cases) {
    vor::Json o{{"src", "_doc/a.jpg"}};
    if (c.w) o["width"] = *c.w;
    if (c.h) o["height"] = *c.h;
    auto p = parse(o);
    p.parseScaleSize({1000, 500});
    EXPECT_EQ(p.outputSize, c.expected) << o.dump();
  }
}

// A width of 950 fits at left 0 and derives 475, but at left 100 it exceeds the 900 that remain,
// so the whole remainder is taken. Percentages are of the matching side: "10%" is 100 across and
// 50 down.
TEST_F(KXZCompressImgOptionsTest, ClipOnThousandByFiveHundred) {
  struct Case {
    vor::Json clip;
    bool valid;
    CGRect expected;
  } cases[] = {
      {{{"left", 100}, {"top", 50}}, true, {{100, 50}, {900, 450}}},
      {{{"left", 1000}}, false, {{0, 0}, {1000, 500}}},
      {{{"top", -1}}, false, {{0, 0}, {1000, 500}}},
      {{{"width", 950}}, true, {{0, 0}, {950, 475}}},
      {{{"left", 100}, {"width", 950}}, true, {{100, 0}, {900, 500}}},
      // Clamped: the derived height (450) is more than the 100 that remain.
      {{{"top", 400}, {"width", 900}}, true, {{0, 400}, {900, 100}}},
      // Clamped: a width of 0 falls back to the whole width.
      {{{"left", 100}, {"width", 0}}, true, {{100, 0}, {900, 500}}},
      {{{"left", "10%"}, {"top", "10%"}, {"width", 200}, {"height", 100}}, true, {{100, 50}, {200, 100}}},
      {"not a dictionary", true, {{0, 0}, {1000, 500}}},
  };
  for (const auto& c : cases) {
    auto p = parse({{"src", "_doc/a.jpg"}, {"clip", c.clip}});
    p.parseClipSize({1000, 500});
    // An invalid clip still leaves the whole image in `clipRect`, so the rectangle alone does not
    // tell the two outcomes apart.
    EXPECT_EQ(p.isClipValid, c.valid) << c.clip.dump();
    EXPECT_EQ(p.clipRect, c.expected) << c.clip.dump();
  }
}

}  // namespace
