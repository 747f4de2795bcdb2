// Drawing into native views: what the page's calls draw, checked on rendered pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "core/engine/H5CoreTool.h"
#include "core/views/KXNVInputControl.h"
#include "core/views/KXNativeImageSliderView.h"
#include "core/base/QXJSON.h"
#include "platform/foundation/Dispatch.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/TouchDriver.h"
#include "platform/ui/testing/PixelAssert.h"
#include "platform/foundation/testing/HeldQueue.h"
#include "plugins/nativeobj/testing/NativeObjFixture.h"

namespace {

using vor::Json;
using vor::RGBA8;
using vor::testing::pixelNear;

constexpr RGBA8 kRed{255, 0, 0, 255};
constexpr RGBA8 kGreen{0, 255, 0, 255};
constexpr RGBA8 kBlue{0, 0, 255, 255};
constexpr RGBA8 kWhite{255, 255, 255, 255};
constexpr RGBA8 kBlack{0, 0, 0, 255};

class KXNativeObjDrawTest : public NativeObjFixture {
 protected:
  // A shown 100 × 100 view at the top left, with a background.
  rt::Ref<KXNativeView> shownView(const std::string& id, const char* background = "#000000",
                                  const char* type = nullptr) {
    Json args = Json::array({id, id, {{"left", 0}, {"top", 0}, {"width", 100}, {"height", 100},
                                      {"backgroundColor", background}}});
    if (type) {
      args.push_back(nullptr);
      args.push_back(type);
    }
    call("View", args);
    call("show", Json::array({nullptr, id}));
    return view(id);
  }
  // A w × h PNG of one colour in the application's www folder; its page path.
  std::string wwwImage(const std::string& name, RGBA8 color, int w = 20, int h = 20) {
    auto image = UIImage::imageWithBitmap(vor::RGBABitmap(w, h, color));
    EXPECT_TRUE(vor::writePNG(image.get(), t_.appDir() + "/www/" + name).ok());
    return "_www/" + name;
  }
  std::string wwwFile(const std::string& name, const std::string& from) {
    std::filesystem::create_directories(std::filesystem::path(t_.appDir() + "/www/" + name).parent_path());
    std::filesystem::copy_file(from, t_.appDir() + "/www/" + name);
    return "_www/" + name;
  }
  static vor::RGBABitmap pixels(UIView* v) {
    rt::Ref<UIImage> image = vor::renderView(v, 1);
    return image ? image->bitmap() : vor::RGBABitmap();
  }
  // How many pixels of the box are near the colour.
  static int count(const vor::RGBABitmap& px, CGRect box, RGBA8 color) {
    int n = 0;
    for (int y = static_cast<int>(box.origin.y); y < box.origin.y + box.size.height; ++y) {
      for (int x = static_cast<int>(box.origin.x); x < box.origin.x + box.size.width; ++x) {
        RGBA8 p = px.at(x, y);
        n += std::abs(p.r - color.r) <= 40 && std::abs(p.g - color.g) <= 40 && std::abs(p.b - color.b) <= 40 ? 1 : 0;
      }
    }
    return n;
  }
  static Json rect(double l, double t, double w, double h) {
    return {{"left", l}, {"top", t}, {"width", w}, {"height", h}};
  }
  // Drawn files are decoded off the main thread and shown once handed back.
  void settle() {
    ASSERT_TRUE(vor::waitGlobalQueuesIdle(kHangBound));
    t_.loop().runUntilIdle();
  }
  // What the calls say in the system log.
  std::string logOf(const std::function<void()>& calls) {
    testing::internal::CaptureStderr();
    calls();
    return testing::internal::GetCapturedStderr();
  }
};

// Holds places of the drawn images' queue until opened (also when a test fails first).
TEST_F(KXNativeObjDrawTest, DrawItemsAreDrawnByTagInAnyLetterCase) {
  std::string green = wwwImage("green.png", kGreen);
  struct Case {
    const char* name;
    Json item;
    CGPoint inside;
    RGBA8 want;
  } cases[] = {
      {"RECT", {{"tag", "RECT"}, {"position", rect(10, 10, 20, 20)}, {"color", "#FF0000"}}, {20, 20}, kRed},
      {"rect without styles or colour is white",
       {{"tag", "rect"}, {"position", rect(10, 10, 20, 20)}, {"rectStyles", "blue"}}, {20, 20}, kWhite},
      {"rectStyles", {{"tag", "Rect"}, {"position", rect(10, 10, 20, 20)}, {"rectStyles", {{"color", "#00F"}}}},
       {20, 20}, kBlue},
      {"Img", {{"tag", "Img"}, {"src", green}, {"position", rect(40, 40, 20, 20)}}, {50, 50}, kGreen},
      {"no tag is an image", {{"src", green}, {"position", rect(40, 40, 20, 20)}}, {50, 50}, kGreen},
      {"an image's sprite picks part of it", {{"tag", "img"}, {"src", green}, {"sprite", rect(0, 0, 5, 5)},
                                              {"position", rect(40, 40, 20, 20)}}, {59, 59}, kGreen},
  };
  for (const Case& c : cases) {
    rt::Ref<KXNativeView> v = shownView("v");
    call("view_draw", Json::array({nullptr, "v", Json::array({c.item, "not an item", {{"tag", "blink"}}})}));
    settle();
    EXPECT_EQ(v->draws().size(), 1u) << c.name;
    vor::RGBABitmap px = pixels(v.get());
    EXPECT_TRUE(pixelNear(px.at(static_cast<int>(c.inside.x), static_cast<int>(c.inside.y)), c.want, 2)) << c.name;
    EXPECT_TRUE(pixelNear(px.at(90, 90), kBlack, 2)) << c.name;
    call("view_close", Json::array({nullptr, "v"}));
  }
}

TEST_F(KXNativeObjDrawTest, RectanglesAndClearing) {
  rt::Ref<KXNativeView> v = shownView("v");
  call("view_drawRect", Json::array({nullptr, "v", "#FF0000", rect(0, 0, 50, 50), "a"}));
  call("view_drawRect", Json::array({nullptr, "v",
                                     {{"color", "#0000FF"}, {"borderColor", "#00FF00"}, {"borderWidth", 4}},
                                     rect(50, 50, 50, 50), "b"}));
  vor::RGBABitmap px = pixels(v.get());
  EXPECT_TRUE(pixelNear(px.at(25, 25), kRed, 2));
  EXPECT_TRUE(pixelNear(px.at(75, 75), kBlue, 2));
  EXPECT_TRUE(pixelNear(px.at(51, 75), kGreen, 2));  // the border
  EXPECT_TRUE(pixelNear(px.at(75, 25), kBlack, 2));

  // The same draw id replaces the element.
  call("view_drawRect", Json::array({nullptr, "v", "#00FF00", rect(0, 0, 50, 50), "a"}));
  EXPECT_TRUE(pixelNear(pixels(v.get()).at(25, 25), kGreen, 2));
  // Clearing by id takes the element away; by area it erases what was drawn there,
  // not the view's own background.
  call("view_clearRect", Json::array({nullptr, "v", nullptr, "a"}));
  EXPECT_TRUE(pixelNear(pixels(v.get()).at(25, 25), kBlack, 2));
  call("view_clearRect", Json::array({nullptr, "v", rect(50, 50, 25, 50)}));
  px = pixels(v.get());
  EXPECT_TRUE(pixelNear(px.at(60, 75), kBlack, 2));
  EXPECT_TRUE(pixelNear(px.at(90, 75), kBlue, 2));
  // A view that does not exist: nothing happens.
  call("view_drawRect", Json::array({nullptr, "nobody", "#FF0000", rect(0, 0, 50, 50)}));
}

TEST_F(KXNativeObjDrawTest, TextTakesItsColourSizeAndPlace) {
  rt::Ref<KXNativeView> v = shownView("v", "#FFFFFF");
  call("drawText", Json::array({nullptr, "v", "MMMM", rect(0, 0, 100, 40),
                                {{"color", "#FF0000"}, {"size", 30}, {"weight", "bold"}}, "t"}));
  vor::RGBABitmap px = pixels(v.get());
  EXPECT_GT(count(px, CGRectMake(0, 0, 100, 40), kRed), 200);
  EXPECT_EQ(count(px, CGRectMake(0, 40, 100, 60), kRed), 0);

  // Centred in the middle of its box: nothing at the box's top or left.
  call("drawText", Json::array({nullptr, "v", "II", rect(0, 0, 100, 100),
                                {{"color", "#0000FF"}, {"size", 20}, {"align", "center"}, {"verticalAlign", "middle"}},
                                "t"}));
  px = pixels(v.get());
  EXPECT_GT(count(px, CGRectMake(35, 35, 30, 30), kBlue), 20);
  EXPECT_EQ(count(px, CGRectMake(0, 0, 100, 30), kBlue), 0);
  EXPECT_EQ(count(px, CGRectMake(0, 0, 30, 100), kBlue), 0);

  // A page-given font size is capped, never laid out huge: it draws as the largest size.
  auto greenAt = [&](double size) {
    call("drawText", Json::array({nullptr, "v", "W", nullptr,
                                  {{"size", size}, {"color", "#00FF00"}, {"verticalAlign", "bottom"}}, "t"}));
    return pixels(v.get());
  };
  // Boxes too: a huge one is held to the largest side.
  call("drawText", Json::array({nullptr, "v", "W", rect(-1e300, 0, 1e300, 1e12), {{"size", 1e12}}, "t"}));
  EXPECT_EQ(count(pixels(v.get()), CGRectMake(0, 0, 100, 100), kGreen), 0);
  vor::RGBABitmap largest = greenAt(KXNativeView::kMaxFontSize);
  vor::RGBABitmap huge = greenAt(1e12);
  EXPECT_EQ(v->draws().back()["styles"]["size"], 1e12);
  EXPECT_EQ(huge.pixels, largest.pixels);
}

TEST_F(KXNativeObjDrawTest, RichTextDrawsEachRunInItsStyle) {
  rt::Ref<KXNativeView> v = shownView("v", "#FFFFFF");
  call("drawRichText", Json::array({nullptr, "v", "<font color=\"#FF0000\">MM</font><br/><font color='#0000FF'>MM</font>",
                                    rect(0, 0, 100, 100), {{"size", 30}}, "rt"}));
  vor::RGBABitmap px = pixels(v.get());
  EXPECT_GT(count(px, CGRectMake(0, 0, 100, 35), kRed), 100);
  EXPECT_EQ(count(px, CGRectMake(0, 0, 100, 35), kBlue), 0);
  EXPECT_GT(count(px, CGRectMake(0, 35, 100, 40), kBlue), 100);
  // The same markup as plain text shows its tags as text, in one colour.
  call("drawText", Json::array({nullptr, "v", "<font color=\"#FF0000\">MM</font>", rect(0, 0, 100, 100),
                                {{"size", 10}, {"color", "#000000"}}, "rt"}));
  EXPECT_EQ(count(pixels(v.get()), CGRectMake(0, 0, 100, 100), kRed), 0);
}

TEST_F(KXNativeObjDrawTest, StylesAreMarkedWithTheWebViewTheyServe) {
  rt::Ref<KXNativeView> v = shownView("v");
  call("drawText", Json::array({nullptr, "v", "a", nullptr, {{"color", "#FFF"}}, "1"}));
  EXPECT_EQ(v->draws().back()["styles"], Json({{"color", "#FFF"}, {"wid", t_.mainFrameID()}}));
  call("drawText", Json::array({nullptr, "v", "a", nullptr, "bold", "2"}));
  EXPECT_EQ(v->draws().back()["styles"], Json::object());
  call("view_draw", Json::array({nullptr, "v", Json::array({{{"tag", "font"}, {"id", "3"}, {"text", "x"},
                                                             {"textStyles", {{"size", 9}}}}})}));
  EXPECT_EQ(v->draws().back()["styles"], Json({{"size", 9}}));

  call("drawInput", Json::array({nullptr, "v", rect(0, 0, 50, 20), {{"placeholder", "p"}}, "in1"}));
  ASSERT_TRUE(v->getDrawByID("in1"));
  EXPECT_EQ(v->getDrawByID("in1")->style(), Json({{"placeholder", "p"}, {"wid", t_.mainFrameID()}}));
  call("view_draw", Json::array({nullptr, "v", Json::array({{{"tag", "input"}, {"id", "in2"}}})}));
  EXPECT_EQ(v->getDrawByID("in2")->style(), Json({{"wid", t_.mainFrameID()}}));
  // Without a web view in the exec options the input's styles stay unmarked.
  Json items = Json::array({{{"tag", "INPUT"}, {"id", "in3"}, {"inputStyles", {{"value", "v"}}}}});
  rt::Ref<KXNativeView> w = plugin()->createNativeViewById("w", std::nullopt, nullptr, &items, nullptr, Json::object());
  EXPECT_EQ(w->getDrawByID("in3")->style(), Json({{"value", "v"}}));
}

TEST_F(KXNativeObjDrawTest, AFontSourceIsLoadedOncePerPathAndFailuresStillDraw) {
  std::string font = wwwFile("fonts/mono.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
  std::ofstream(t_.appDir() + "/www/fonts/bad.ttf") << "not a font";
  rt::Ref<KXNativeView> v = shownView("v");
  int before = H5CoreTool::loadCountForTesting();
  for (const char* id : {"a", "b"}) {
    call("drawText", Json::array({nullptr, "v", "x", nullptr, {{"fontSrc", font}}, id}));
    EXPECT_EQ(v->draws().back()["styles"]["family"], "DejaVu Sans Mono") << id;
  }
  EXPECT_EQ(H5CoreTool::loadCountForTesting(), before + 1);

  struct Case {
    const char* name;
    std::string src;
    int loads;
  } cases[] = {
      {"missing file", "_www/fonts/none.ttf", 1},
      {"not a font", "_www/fonts/bad.ttf", 1},
      {"outside the readable roots", "/etc/passwd", 0},
      {"another scheme", "http://example.invalid/f.ttf", 0},
  };
  for (const Case& c : cases) {
    before = H5CoreTool::loadCountForTesting();
    size_t drawn = v->draws().size();
    call("drawText", Json::array({nullptr, "v", "x", nullptr, {{"fontSrc", c.src}}}));
    EXPECT_EQ(v->draws().size(), drawn + 1) << c.name;
    EXPECT_FALSE(v->draws().back()["styles"].contains("family")) << c.name;
    EXPECT_EQ(H5CoreTool::loadCountForTesting(), before + c.loads) << c.name;
  }
}

TEST_F(KXNativeObjDrawTest, BitmapSourcesAreFoundWithoutLetterCaseAndReloadAfterRecycling) {
  std::string red = wwwImage("red.png", kRed);
  call("Bitmap", Json::array({"abc", nullptr, red}));
  rt::Ref<KXNativeView> v = shownView("v");
  call("drawBitmap", Json::array({nullptr, "v", {{"__id__", "ABC"}}, nullptr, rect(0, 0, 50, 50), "i"}));
  settle();
  EXPECT_TRUE(pixelNear(pixels(v.get()).at(25, 25), kRed, 2));

  call("bitmapRecycle", Json::array({"abc"}));
  call("drawBitmap", Json::array({nullptr, "v", {{"__id__", "abc"}}, nullptr, rect(50, 50, 50, 50), "j"}));
  settle();
  EXPECT_TRUE(pixelNear(pixels(v.get()).at(75, 75), kRed, 2));

  // No such bitmap, a source of the wrong kind, a path outside the roots: no image, but
  // the element is there (and replaces the one of its id).
  for (Json source : {Json({{"__id__", "nobody"}}), Json(12), Json("/etc/passwd")}) {
    call("drawBitmap", Json::array({nullptr, "v", source, nullptr, rect(0, 0, 50, 50), "i"}));
    EXPECT_TRUE(pixelNear(pixels(v.get()).at(25, 25), kBlack, 2)) << source.dump();
  }
  EXPECT_EQ(v->draws().size(), 2u);
}

// A drawn file, or a bitmap's image read back from its file, is read and decoded in the
// drawn images' queue, never while the view is drawn: with every worker held, the view
// draws without it and nothing is decoded. Past the queue's bound the element shows
// nothing and the system log says why.
TEST_F(KXNativeObjDrawTest, DrawnFilesAreDecodedOffTheMainThreadInABoundedQueue) {
  std::string green = wwwImage("green.png", kGreen);
  std::string blue = wwwImage("blue.png", kBlue);
  // Made with a file, a bitmap reads it when first used.
  call("Bitmap", Json::array({"g", nullptr, green}));
  call("Bitmap", Json::array({"b", nullptr, blue}));
  struct Case {
    const char* name;
    Json shown;
    Json refused;
    const char* said;
  } cases[] = {
      {"a file", green, blue, "/www/blue.png is not drawn: too many drawn image decodes at once: 16 are running"},
      {"a bitmap", {{"__id__", "g"}}, {{"__id__", "b"}},
       "\"v\": an image is not drawn: too many drawn image decodes at once: 16 are running"},
  };
  for (const Case& c : cases) {
    rt::Ref<KXNativeView> v = shownView("v");
    vor::BoundedQueue& q = KXNativeView::imageQueue();
    uint64_t decodes = 0;
    {
      vor::HeldQueue gate(q, std::min(q.width(), q.capacity() - 1));
      decodes = UIImage::decodesForTesting();
      call("drawBitmap", Json::array({nullptr, "v", c.shown, nullptr, rect(0, 0, 50, 50), "g"}));
      vor::RGBABitmap px = pixels(v.get());
      EXPECT_TRUE(pixelNear(px.at(25, 25), kBlack, 2)) << c.name;
      if (q.width() < q.capacity()) EXPECT_EQ(UIImage::decodesForTesting(), decodes) << c.name;

      while (gate.holdOne()) {
      }
      std::string said = logOf([&] {
        call("drawBitmap", Json::array({nullptr, "v", c.refused, nullptr, rect(50, 50, 50, 50), "b"}));
      });
      EXPECT_NE(said.find(c.said), std::string::npos) << c.name << ": " << said;
    }
    settle();
    vor::RGBABitmap px = pixels(v.get());
    EXPECT_TRUE(pixelNear(px.at(25, 25), kGreen, 2)) << c.name;
    EXPECT_TRUE(pixelNear(px.at(75, 75), kBlack, 2)) << c.name;
    EXPECT_EQ(UIImage::decodesForTesting(), decodes + 1) << c.name;
    // Drawn again once there is room, it shows.
    call("drawBitmap", Json::array({nullptr, "v", c.refused, nullptr, rect(50, 50, 50, 50), "b"}));
    settle();
    EXPECT_TRUE(pixelNear(pixels(v.get()).at(75, 75), kBlue, 2)) << c.name;
    call("view_close", Json::array({nullptr, "v"}));
  }
}

// Elements of a view naming one file share one decode and one image, whatever their ids
// and however they were drawn.
TEST_F(KXNativeObjDrawTest, DrawsOfOneFileHoldOneImage) {
  std::string green = wwwImage("green.png", kGreen, 40, 30);
  rt::Ref<KXNativeView> v = shownView("v");
  uint64_t decodes = UIImage::decodesForTesting();
  int64_t pixelsBefore = KXNativeView::drawnPixelsHeld();
  call("view_draw", Json::array({nullptr, "v", Json::array({
      {{"tag", "img"}, {"id", "a"}, {"src", green}, {"position", rect(0, 0, 20, 20)}},
      {{"tag", "img"}, {"id", "b"}, {"src", green}, {"position", rect(40, 0, 20, 20)}},
  })}));
  call("drawBitmap", Json::array({nullptr, "v", green, nullptr, rect(80, 0, 20, 20)}));
  settle();
  EXPECT_EQ(UIImage::decodesForTesting(), decodes + 1);
  EXPECT_EQ(v->heldImagesForTesting(), 1u);
  EXPECT_EQ(KXNativeView::drawnPixelsHeld(), pixelsBefore + 40 * 30);
  vor::RGBABitmap px = pixels(v.get());
  for (int x : {10, 50, 90}) EXPECT_TRUE(pixelNear(px.at(x, 10), kGreen, 2)) << x;
}

// An image goes with the last element that names it: replaced by id, cleared, set aside
// and dropped, or cleared while it still decodes.
TEST_F(KXNativeObjDrawTest, AnImageGoesWithItsLastElement) {
  std::string green = wwwImage("green.png", kGreen, 40, 30);
  call("Bitmap", Json::array({"bmp", nullptr, wwwImage("red.png", kRed, 10, 10)}));
  rt::Ref<KXNativeView> v = shownView("v");
  const int64_t none = KXNativeView::drawnPixelsHeld();
  auto holds = [&](size_t images, int64_t pixels, const char* when) {
    settle();
    EXPECT_EQ(v->heldImagesForTesting(), images) << when;
    EXPECT_EQ(KXNativeView::drawnPixelsHeld(), none + pixels) << when;
  };
  const Json file = Json::array({nullptr, "v", green, nullptr, rect(0, 0, 50, 50), "i"});
  const Json bitmap = Json::array({nullptr, "v", {{"__id__", "bmp"}}, nullptr, rect(0, 0, 50, 50), "i"});
  const Json square = Json::array({nullptr, "v", "#FF0000", rect(0, 0, 50, 50), "i"});

  call("drawBitmap", file);
  holds(1, 1200, "a file drawn");
  call("drawBitmap", file);
  holds(1, 1200, "replaced by the same file");
  call("view_drawRect", square);
  holds(0, 0, "a file's element replaced by a rectangle");
  call("drawBitmap", bitmap);
  holds(1, 100, "a bitmap drawn");
  call("drawBitmap", file);
  holds(1, 1200, "a bitmap's element replaced by a file");
  call("view_clearRect", Json::array({nullptr, "v", nullptr, "i"}));
  holds(0, 0, "cleared by id");

  call("drawBitmap", file);
  call("view_reset", Json::array({nullptr, "v"}));
  holds(1, 1200, "set aside");
  call("view_drawRect", square);
  call("view_reset", Json::array({nullptr, "v"}));
  holds(0, 0, "set aside no more");
  call("drawBitmap", bitmap);
  call("view_restore", Json::array({nullptr, "v"}));
  holds(0, 0, "the drawn ones dropped for the set-aside ones");
  call("drawBitmap", bitmap);
  call("view_clearRect", Json::array({nullptr, "v"}));
  holds(0, 0, "the whole view cleared");

  vor::HeldQueue gate(KXNativeView::imageQueue(), KXNativeView::imageQueue().capacity() - 1);
  ASSERT_EQ(gate.held(), KXNativeView::imageQueue().capacity() - 1);
  call("drawBitmap", file);
  call("view_clearRect", Json::array({nullptr, "v", nullptr, "i"}));
  gate.open();
  holds(0, 0, "cleared while it decoded");
  call("view_close", Json::array({nullptr, "v"}));
}

// What all views' image elements hold is bounded: an image past it is not drawn and the
// system log says why; once one goes there is room again.
TEST_F(KXNativeObjDrawTest, DrawnImagesHoldABoundedNumberOfPixels) {
  std::string small = wwwImage("small.png", kGreen, 20, 20);
  std::string large = wwwImage("large.png", kBlue, 30, 30);
  call("Bitmap", Json::array({"bmp", nullptr, wwwImage("red.png", kRed, 30, 30)}));
  rt::Ref<KXNativeView> v = shownView("v");
  struct Bound {
    ~Bound() { KXNativeView::setMaxDrawnPixelsForTesting(KXNativeView::kMaxDrawnPixels); }
  } restoreAtEnd;
  KXNativeView::setMaxDrawnPixelsForTesting(KXNativeView::drawnPixelsHeld() + 1000);
  call("drawBitmap", Json::array({nullptr, "v", small, nullptr, rect(0, 0, 50, 50), "s"}));
  settle();
  std::string said = logOf([&] {
    call("drawBitmap", Json::array({nullptr, "v", large, nullptr, rect(50, 50, 50, 50), "l"}));
    settle();
    call("drawBitmap", Json::array({nullptr, "v", {{"__id__", "bmp"}}, nullptr, rect(50, 0, 50, 50), "b"}));
    settle();
  });
  EXPECT_NE(said.find("/www/large.png is not drawn: the drawn images would hold more than"), std::string::npos)
      << said;
  EXPECT_NE(said.find("\"v\": an image is not drawn: the drawn images would hold more than"), std::string::npos)
      << said;
  vor::RGBABitmap px = pixels(v.get());
  EXPECT_TRUE(pixelNear(px.at(25, 25), kGreen, 2));
  EXPECT_TRUE(pixelNear(px.at(75, 75), kBlack, 2));
  EXPECT_TRUE(pixelNear(px.at(75, 25), kBlack, 2));
  call("view_clearRect", Json::array({nullptr, "v", nullptr, "s"}));
  call("drawBitmap", Json::array({nullptr, "v", large, nullptr, rect(50, 50, 50, 50), "l"}));
  settle();
  EXPECT_TRUE(pixelNear(pixels(v.get()).at(75, 75), kBlue, 2));
}

// A view holds at most kMaxDrawElements records: a new one past it is not drawn and the
// system log says so once until there is room again; replacing by id still works, and
// clearing makes room.
TEST_F(KXNativeObjDrawTest, AViewHoldsABoundedNumberOfElements) {
  rt::Ref<KXNativeView> v = shownView("v");
  const size_t most = KXNativeView::kMaxDrawElements;
  const Json fill = "#0000FF";
  const Json place = rect(0, 0, 10, 10);
  for (size_t i = 0; i < most; ++i) v->drawRect(&place, &fill, "e" + std::to_string(i));
  auto add = [&](const Json& id) {
    return logOf([&] { call("view_drawRect", Json::array({nullptr, "v", "#FF0000", rect(50, 50, 50, 50), id})); });
  };
  const std::string full = "native view \"v\": an element is not drawn: the view holds 4096 drawn elements";
  std::string said = add("new");
  EXPECT_NE(said.find(full), std::string::npos) << said;
  EXPECT_EQ(add(nullptr), "");
  EXPECT_EQ(v->draws().size(), most);
  EXPECT_TRUE(pixelNear(pixels(v.get()).at(75, 75), kBlack, 2));
  // Replaced by id when full, in its place.
  EXPECT_EQ(add("e7"), "");
  EXPECT_EQ(v->draws()[7]["fill"], "#FF0000");
  EXPECT_TRUE(pixelNear(pixels(v.get()).at(75, 75), kRed, 2));
  // Cleared by id, there is room for one, then it is said again.
  call("view_clearRect", Json::array({nullptr, "v", nullptr, "e7"}));
  EXPECT_EQ(add("new"), "");
  EXPECT_EQ(v->draws().size(), most);
  EXPECT_NE(add("newer").find(full), std::string::npos);
  // The whole view cleared lets every record go.
  call("view_clearRect", Json::array({nullptr, "v"}));
  EXPECT_TRUE(v->draws().empty());
  EXPECT_EQ(add("e1"), "");
  EXPECT_EQ(v->draws().size(), 1u);
}

TEST_F(KXNativeObjDrawTest, InputFieldsAnswerTheirFocusAndValueAndTellThePage) {
  rt::Ref<KXNativeView> v = shownView("v", "#FFFFFF");
  call("drawInput", Json::array({nullptr, "v", rect(10, 10, 80, 30), {{"value", "hi"}}, "name"}));
  call("view_drawRect", Json::array({nullptr, "v", "#FF0000", rect(0, 60, 10, 10), "notInput"}));
  for (const char* event : {"focus", "blur", "input"}) {
    call("addEventListener", Json::array({nullptr, "v", event, std::string("cb-") + event}));
  }
  EXPECT_EQ(sync("getInputValueById", Json::array({nullptr, "v", "name"})), "\"hi\"");
  EXPECT_EQ(sync("getInputFocusById", Json::array({nullptr, "v", "name"})), "false");

  // The focus flag must be a number.
  call("setInputFocusById", Json::array({nullptr, "v", "name", "yes"}));
  EXPECT_EQ(sync("getInputFocusById", Json::array({nullptr, "v", "name"})), "false");
  call("setInputFocusById", Json::array({nullptr, "v", "name", 1}));
  EXPECT_EQ(sync("getInputFocusById", Json::array({nullptr, "v", "name"})), "true");
  auto focus = answers("cb-focus");
  ASSERT_EQ(focus.size(), 1u);
  EXPECT_EQ(focus[0].message, Json({{"type", "focus"}, {"id", "name"}, {"value", "hi"}, {"wid", t_.mainFrameID()}}));
  EXPECT_TRUE(focus[0].keepCallback);

  v->getDrawByID("name")->setText("typed");
  EXPECT_EQ(sync("getInputValueById", Json::array({nullptr, "v", "name"})), "\"typed\"");
  ASSERT_EQ(answers("cb-input").size(), 1u);
  EXPECT_EQ(answers("cb-input")[0].message["value"], "typed");
  call("setInputFocusById", Json::array({nullptr, "v", "name", 0}));
  EXPECT_EQ(sync("getInputFocusById", Json::array({nullptr, "v", "name"})), "false");
  EXPECT_EQ(answers("cb-blur").size(), 1u);

  // A tap on the field focuses it.
  vor::TouchDriver finger(window_.get());
  ASSERT_TRUE(finger.tap(v.get(), CGPointMake(50, 25)));
  EXPECT_EQ(sync("getInputFocusById", Json::array({nullptr, "v", "name"})), "true");

  // Not an input field, or no such view: false for the focus, null for the value.
  for (Json args : {Json::array({nullptr, "v", "notInput"}), Json::array({nullptr, "v", "none"}),
                    Json::array({nullptr, "nobody", "name"}), Json::array({nullptr, "v", 5})}) {
    EXPECT_EQ(sync("getInputFocusById", args), "false") << args.dump();
    EXPECT_EQ(sync("getInputValueById", args), "null") << args.dump();
  }
  // Cleared by its draw id, the field is gone.
  call("view_clearRect", Json::array({nullptr, "v", nullptr, "name"}));
  EXPECT_EQ(sync("getInputValueById", Json::array({nullptr, "v", "name"})), "null");
}

TEST_F(KXNativeObjDrawTest, ImageSlidersPageBySwipes) {
  std::string red = wwwImage("a.png", kRed);
  std::string blue = wwwImage("b.png", kBlue);
  std::string green = wwwImage("c.png", kGreen);
  rt::Ref<KXNativeView> v = shownView("s", "#000000", "ImageSlider");
  auto* slider = rt::cast<KXNativeImageSliderView>(v.get());
  ASSERT_TRUE(slider);
  // A page's image is decoded once it is first painted, off the main thread: painted
  // again once the decode is in.
  auto shown = [&] {
    (void)pixels(v.get());
    settle();
    return pixels(v.get()).at(50, 50);
  };
  call("addEventListener", Json::array({nullptr, "s", "change", "cb-change"}));
  call("setImages", Json::array({nullptr, "s", Json::array({red, {{"src", blue}}, 7})}));
  EXPECT_EQ(slider->imageCount(), 2u);
  EXPECT_EQ(sync("currentImageIndex", Json::array({nullptr, "s"})), "0");
  EXPECT_TRUE(pixelNear(shown(), kRed, 2));

  vor::TouchDriver finger(window_.get());
  // A short swipe stays; a long one to the left turns to the next page, and no further
  // than the last.
  ASSERT_TRUE(finger.drag(v.get(), CGPointMake(60, 50), CGPointMake(50, 50)));
  EXPECT_EQ(sync("currentImageIndex", Json::array({nullptr, "s"})), "0");
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(finger.drag(v.get(), CGPointMake(90, 50), CGPointMake(20, 50)));
  EXPECT_EQ(sync("currentImageIndex", Json::array({nullptr, "s"})), "1");
  EXPECT_TRUE(pixelNear(shown(), kBlue, 2));
  auto changes = answers("cb-change");
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].message, Json({{"index", 1}}));

  call("addImages", Json::array({nullptr, "s", Json::array({green})}));
  EXPECT_EQ(slider->imageCount(), 3u);
  EXPECT_EQ(sync("currentImageIndex", Json::array({nullptr, "s"})), "1");
  ASSERT_TRUE(finger.drag(v.get(), CGPointMake(10, 50), CGPointMake(80, 50)));
  EXPECT_EQ(sync("currentImageIndex", Json::array({nullptr, "s"})), "0");

  // A list that is no array changes nothing; a plain view is no slider.
  call("setImages", Json::array({nullptr, "s", red}));
  EXPECT_EQ(slider->imageCount(), 3u);
  shownView("plain");
  call("setImages", Json::array({nullptr, "plain", Json::array({red})}));
  EXPECT_EQ(sync("currentImageIndex", Json::array({nullptr, "plain"})), "null");
  EXPECT_EQ(sync("currentImageIndex", Json::array({nullptr, "nobody"})), "null");
  // setImages starts again at the first page.
  call("setImages", Json::array({nullptr, "s", Json::array({green})}));
  EXPECT_EQ(slider->imageCount(), 1u);
  EXPECT_TRUE(pixelNear(shown(), kGreen, 2));
}

// A slider's pages are decoded off the main thread, in the drawn images' bounded queue,
// and it holds the current page's image alone: paging through many holds one.
TEST_F(KXNativeObjDrawTest, AnImageSliderDecodesOffTheMainThreadAndHoldsOnePage) {
  std::string red = wwwImage("a.png", kRed, 40, 30);
  std::string blue = wwwImage("b.png", kBlue, 40, 30);
  rt::Ref<KXNativeView> v = shownView("s", "#000000", "ImageSlider");
  auto* slider = rt::cast<KXNativeImageSliderView>(v.get());
  ASSERT_TRUE(slider);
  const int64_t before = KXNativeView::drawnPixelsHeld();
  const uint64_t decodes = UIImage::decodesForTesting();
  {
    vor::HeldQueue gate(KXNativeView::imageQueue());
    call("setImages", Json::array({nullptr, "s", Json::array({red, blue})}));
    std::string said = logOf([&] { EXPECT_TRUE(pixelNear(pixels(v.get()).at(50, 50), kBlack, 2)); });
    EXPECT_NE(said.find("/www/a.png is not shown: too many drawn image decodes at once"), std::string::npos) << said;
    EXPECT_EQ(UIImage::decodesForTesting(), decodes);
  }
  // Shown anew, it is tried again.
  vor::TouchDriver finger(window_.get());
  for (int page : {1, 0, 1, 0}) {
    SCOPED_TRACE(page);
    if (page == 1) {
      ASSERT_TRUE(finger.drag(v.get(), CGPointMake(90, 50), CGPointMake(20, 50)));
    } else {
      ASSERT_TRUE(finger.drag(v.get(), CGPointMake(10, 50), CGPointMake(80, 50)));
    }
    (void)pixels(v.get());
    settle();
    EXPECT_TRUE(pixelNear(pixels(v.get()).at(50, 50), page == 1 ? kBlue : kRed, 2));
    EXPECT_EQ(KXNativeView::drawnPixelsHeld(), before + 40 * 30);
  }
  // Its image goes with the view.
  call("view_close", Json::array({nullptr, "s"}));
  slider = nullptr;
  v = nullptr;
  settle();
  EXPECT_EQ(KXNativeView::drawnPixelsHeld(), before);
}

// A picture for a person to look at: text, rich text, a rectangle and an image. Written
// to $VOR_RENDER_DIR when set, else inside the test's own folder.
TEST_F(KXNativeObjDrawTest, RendersAViewAPersonCanLookAt) {
  std::string photo = wwwImage("photo.png", {30, 160, 90, 255}, 60, 40);
  call("View", Json::array({"card", "card", {{"left", 0}, {"top", 0}, {"width", 200}, {"height", 150},
                                             {"backgroundColor", "#F4F1E8"}}}));
  call("show", Json::array({nullptr, "card"}));
  call("view_draw", Json::array({nullptr, "card", Json::array({
      {{"tag", "rect"}, {"id", "band"}, {"position", rect(0, 0, 200, 36)},
       {"rectStyles", {{"color", "#2D4F8B"}, {"radius", 0}}}},
      {{"tag", "font"}, {"id", "title"}, {"text", "Vorland"}, {"position", rect(10, 6, 180, 30)},
       {"textStyles", {{"color", "#FFFFFF"}, {"size", 20}, {"weight", "bold"}}}},
      {{"tag", "richtext"}, {"id", "body"},
       {"text", "Native <b>drawing</b>, <font color=\"#C0392B\">rich</font> <i>text</i><br/>and an image:"},
       {"position", rect(10, 42, 180, 44)}, {"textStyles", {{"size", 12}}}},
      {{"tag", "img"}, {"id", "photo"}, {"src", photo}, {"position", rect(10, 92, 60, 40)}},
      {{"tag", "rect"}, {"id", "frame"}, {"position", rect(80, 92, 110, 40)},
       {"rectStyles", {{"color", "#FFFFFF"}, {"borderColor", "#2D4F8B"}, {"borderWidth", 2}, {"radius", 6}}}},
      {{"tag", "font"}, {"id", "caption"}, {"text", "a rectangle"}, {"position", rect(80, 92, 110, 40)},
       {"textStyles", {{"size", 11}, {"color", "#2D4F8B"}, {"align", "center"}, {"verticalAlign", "middle"}}}},
  })}));
  settle();
  rt::Ref<UIImage> image = vor::renderView(view("card").get(), 2);
  ASSERT_TRUE(image);
  vor::TempDir dir;
  const char* out = std::getenv("VOR_RENDER_DIR");
  std::string png = std::string(out ? out : dir.path().c_str()) + "/native-view-drawing.png";
  ASSERT_TRUE(vor::writePNG(image.get(), png).ok());
  const vor::RGBABitmap& px = image->bitmap();
  EXPECT_TRUE(pixelNear(px.at(2, 2), {0x2D, 0x4F, 0x8B, 255}, 2));
  EXPECT_TRUE(pixelNear(px.at(80, 220), {30, 160, 90, 255}, 2));
  EXPECT_TRUE(pixelNear(px.at(175, 200), kWhite, 2));
  EXPECT_TRUE(pixelNear(px.at(390, 290), {0xF4, 0xF1, 0xE8, 255}, 2));
}

}  // namespace
