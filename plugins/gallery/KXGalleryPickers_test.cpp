/*
 * Covers the two presentations that depend on the core's system version: at 0 the system's library
 * picker, which takes a single item, and at 1 or 2 on a pad the photo picker inside a popover. The
 * version is global state that must be set before the pick starts, and destructors set it back to
 * 3 even when an assertion leaves a test early. Within a test the rows share one plugin, so each
 * row checks that its pick was answered and closed before the next begins.
 */
#include "plugins/gallery/testing/GalleryFixture.h"

#include <gtest/gtest.h>

namespace {

using namespace vor::gallery::testing;

// The library file of a video asset, as the system picker hands it over.
std::string videoFile(const std::string& id) {
  // The promise is shared because std::function needs a copyable handler and a promise can only be
  // moved; the handler's copy also keeps it alive until the value is set.
  auto got = std::make_shared<std::promise<std::string>>();
  PHImageManager::defaultManager().requestAVAssetForVideo(
      PHPhotoLibrary::fetchAssetWithLocalIdentifier(id), {}, [got](rt::Ref<AVAsset> a, PHRequestInfo) {
        auto file = rt::cast<AVURLAsset>(a.get());
        // An asset that is not backed by a file still sets a value, an empty path, so that the
        // wait below ends.
        got->set_value(file ? file->path() : "");
      });
  return got->get_future().get();
}

TEST_F(GalleryTest, TheSystemPickerWritesTheChosenItem) {
  // A guard object, so the version goes back to 3 on every way out of the test, including a failed
  // ASSERT, which returns at once.
  struct SystemVersion {
    SystemVersion() { KWDeviceOSInfo::setSystemVersion(0); }
    ~SystemVersion() { KWDeviceOSInfo::setSystemVersion(3); }
  } version;
  std::vector<std::string> out;
  // The channel plays the simulated user's side: lines are fed in and its replies are collected in
  // `out`, which is declared first so that it outlives this local reference.
  auto channel = std::make_shared<LMRPageChannel>([&](const std::string& line) { out.push_back(line); });
  struct Row {
    const char* name;
    const char* filter;
    Json line;                 // the simulated user's photos line
    std::vector<std::string> mediaTypes;
    const char* refusal;       // the line's error, when refused (the pick is then cancelled)
    const char* prefix;        // of the written file; "" when the pick answers an error
    const char* ext;
    int code;                  // the error answered
  };
  const Row rows[] = {
      {"photo, upright", "image", {{"pick", {"P"}}}, {kUTTypeImage}, "", "photo_", ".png", 0},
      {"movie", "video", {{"pick", {"V"}}}, {kUTTypeMovie}, "", "video_", ".mov", 0},
      {"either kind", "none", {{"pick", {"L"}}}, {kUTTypeMovie, kUTTypeImage}, "", "photo_", ".png", 0},
      {"a movie where photos are asked", "image", {{"pick", {"V"}}}, {kUTTypeImage}, "the picker does not offer public.movie",
       "", "", -2},
      {"two items", "none", {{"pick", {"L", "S"}}}, {kUTTypeMovie, kUTTypeImage}, "the system photo picker takes one asset",
       "", "", -2},
      {"cancel", "image", {{"cancel", true}}, {kUTTypeImage}, "", "", "", -2},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string cb = "system" + std::to_string(n++);
    // Every row asks for several items and a crop, yet the answers below hold one file with
    // "multiple" false, and the photo keeps its full size instead of 30 by 20: neither option
    // takes effect with the system picker.
    pick(cb, {{"filter", r.filter}, {"multiple", true}, {"crop", {{"width", 30}, {"height", 20}}}});
    auto* system = dynamic_cast<UIImagePickerController*>(top());
    ASSERT_NE(system, nullptr) << kind();
    EXPECT_EQ(kind(), "photoPicker");
    EXPECT_EQ(system->sourceType, UIImagePickerControllerSourceTypePhotoLibrary);
    // The comparison includes the order: with the filter "none" the movie type comes before the
    // image type.
    EXPECT_EQ(system->mediaTypes, r.mediaTypes);
    // Drops what the previous row left, so that the count of one below refers to this row's
    // refusal alone.
    out.clear();
    Json line = r.line;
    line["world"] = "photos";
    // `n` was already advanced for the callback id, so the first row's line has id 1.
    line["id"] = n;
    channel->feedLine(line.dump());
    settle();
    // A refused choice leaves the picker open and the pick unanswered, so the row has to cancel it
    // to get its -2.
    if (*r.refusal) {
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(Json::parse(out[0]).value("error", ""), r.refusal);
      ASSERT_TRUE(system->simulateCancel().ok());
    }
    auto answers = waitAnswers(cb);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(root_->presentedViewController(), nullptr);
    EXPECT_EQ(plugin()->pendingPicksForTesting(), 0u);
    // An empty prefix marks the rows that end in an error; they have no file to look at.
    if (!*r.prefix) {
      EXPECT_EQ(answers[0].status, 2);
      EXPECT_EQ(answers[0].message.value("code", 0), r.code);
      continue;
    }
    ASSERT_EQ(answers[0].status, 1) << answers[0].text;
    EXPECT_EQ(answers[0].message["multiple"], false);
    ASSERT_EQ(answers[0].message["files"].size(), 1u);
    std::string file = filePath(answers[0].message["files"][0]);
    // rfind limited to position 0 is a starts-with test: it gives 0 for "photo_1.png" with the
    // prefix "photo_", and npos for a name that has it further in.
    EXPECT_EQ(fs::path(file).filename().string().rfind(r.prefix, 0), 0u) << file;
    EXPECT_EQ(fs::path(file).extension(), r.ext);
    std::string id = r.line["pick"][0];
    if (std::string(r.ext) == ".mov") {
      // A movie must arrive byte for byte as the library holds it, whereas a photo is encoded
      // again and is compared by its pixels.
      EXPECT_EQ(readAll(file), readAll(videoFile(id)));
      continue;
    }
    std::string bytes = readAll(file);
    // A PNG signature has the letters "PNG" in bytes 1 to 3, after a first byte that is not ASCII.
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
    auto written = UIImage::imageWithData(bytes);
    auto shown = UIImage::imageWithData(libraryBytes(id));
    ASSERT_NE(written, nullptr);
    ASSERT_NE(shown, nullptr);
    // Upright: the stored pixels turned as the photo is shown.
    EXPECT_EQ(written->imageOrientation(), UIImageOrientationUp);
    // pixelWidth counts stored pixels, while size() follows the orientation. A photo stored as 400
    // by 300 with a quarter turn is shown as 300 by 400, so the written file must be 300 pixels
    // wide.
    EXPECT_EQ(written->pixelWidth(), shown->size().width);
    EXPECT_EQ(written->pixelHeight(), shown->size().height);
  }
}

// --- the pad's popover ----------------------------------------------------------------

class GalleryPopoverTest : public GalleryTest {
 protected:
  // A pad-sized screen with the calling frame filling the window.
  void onA(UIUserInterfaceIdiom idiom, int systemVersion) {
    // Goes from the outside in, since each frame is taken from the one around it: screen, window,
    // root view, then the calling frame. The popover's position is worked out from that last
    // frame, so all of this must come before the pick.
    UIDevice::currentDevice()->setUserInterfaceIdiomForTesting(idiom);
    UIScreen::mainScreen()->setBoundsForTesting({{0, 0}, {768, 1024}});
    window_->setFrame(UIScreen::mainScreen()->bounds());
    root_->view()->setFrame(window_->bounds());
    rt::Ref<LMRCoreAppFrame> frame = t_.app()->mainFrame();
    root_->view()->addSubview(frame.get());
    frame->setFrame({{0, 0}, {768, 1024}});
    KWDeviceOSInfo::setSystemVersion(systemVersion);
  }
  ~GalleryPopoverTest() override { KWDeviceOSInfo::setSystemVersion(3); }
  static CGRect onScreen(UIViewController* c) {
    // A null target view means window coordinates, and the window starts at the screen's origin,
    // so the result can be compared with screen positions.
    rt::Ref<UIView> v = c->view();
    return v->convertRectToView(v->bounds(), nullptr);
  }
};

// The spot is at y = 512 - 240 = 272, and the picker's view starts 14 points below it at 286. Its
// x range, 224.5 to 544.5, has its middle at 384.5, half a point from the frame's centre. All the
// popover rows expect this same rectangle, whatever their "popover" option says.
TEST_F(GalleryPopoverTest, APadShowsThePickerInAPopoverThatATapOutsideCancels) {
  // Pointing up at 240 points above the frame's centre (384, 512): the bubble hangs below.
  const CGRect bubble{{224.5, 286}, {320, 600}};
  struct Row {
    const char* name;
    UIUserInterfaceIdiom idiom;
    int systemVersion;
    Json options;
    bool inPopover;
    bool withoutPopoverClass = false;
  };
  const auto pad = UIUserInterfaceIdiomPad;
  const Json anchor = {{"left", 20}, {"top", 100}, {"width", 10}, {"height", 10}};
  const Row rows[] = {
      {"no popover option", pad, 2, Json::object(), true},
      {"a page's rectangle is no anchor here", pad, 2, {{"popover", anchor}}, true},
      {"malformed popover option", pad, 2, {{"popover", {{"left", "x"}, {"top", -1}}}}, true},
      {"legacy library status", pad, 1, {{"multiple", true}}, true},
      {"a phone ignores it", UIUserInterfaceIdiomPhone, 2, {{"popover", anchor}}, false},
      {"a newer core shows it full screen", pad, 3, {{"popover", anchor}}, false},
      {"no popover on the platform", pad, 2, Json::object(), false, true},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    onA(r.idiom, r.systemVersion);
    // Looked up before the class is unregistered, because this pointer is needed to put it back.
    rt::ClassInfo* popoverClass = rt::getClass("UIPopoverController");
    if (r.withoutPopoverClass) rt::unregisterClassForTesting("UIPopoverController");
    std::string cb = "pop" + std::to_string(n++);
    pick(cb, r.options);
    // Restored right after the pick and before the first ASSERT, so a failing row cannot leave
    // later tests without the class. The choice between popover and full screen therefore has to
    // fall while pick() runs.
    if (r.withoutPopoverClass) rt::restoreClassForTesting(popoverClass);
    // An owning reference, because the picker is used again after its popover has gone, for the
    // second tap.
    rt::Ref<QXRVImagePickerController> p(picker());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->presentingViewController(), root_);
    if (r.inPopover) {
      EXPECT_NE(root_->presentedViewController(), p) << "the picker is inside the popover";
      EXPECT_EQ(onScreen(p.get()), bubble);
      ASSERT_TRUE(p->simulateBackdropTap().ok());
      EXPECT_FALSE(p->simulateBackdropTap().ok()) << "a second tap finds no popover";
      settle();
      auto answers = t_.sink().answersFor(cb);
      ASSERT_EQ(answers.size(), 1u);
      EXPECT_EQ(answers[0].status, 2);
      EXPECT_EQ(answers[0].message["code"], -2);
    } else {
      EXPECT_EQ(root_->presentedViewController(), p);
      EXPECT_EQ(onScreen(p.get()), window_->bounds());
      EXPECT_FALSE(p->simulateBackdropTap().ok()) << "no popover to tap outside of";
      ASSERT_TRUE(p->simulateCancel().ok());
      settle();
      ASSERT_EQ(t_.sink().answersFor(cb).size(), 1u);
    }
    EXPECT_EQ(root_->presentedViewController(), nullptr);
    EXPECT_EQ(plugin()->pendingPicksForTesting(), 0u);
    EXPECT_EQ(top(), nullptr);
    // One more round of the loop gives a late second answer the chance to show up before the count
    // is repeated.
    settle();
    EXPECT_EQ(t_.sink().answersFor(cb).size(), 1u) << "answered once";
  }
}

TEST_F(GalleryPopoverTest, APickInAPopoverAnswersItsFilesAndTakesThePopoverAway) {
  onA(UIUserInterfaceIdiomPad, 2);
  pick("chosen", {{"multiple", true}});
  // Shows that something was presented before the choice, so that the null check at the end proves
  // it was taken away.
  ASSERT_NE(root_->presentedViewController(), nullptr);
  choose({"L", "P"});
  auto answers = waitAnswers("chosen");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 1) << answers[0].text;
  // Both photos come back in a single answer, although finishing also closes the popover, which on
  // its own would count as a cancel.
  EXPECT_EQ(answers[0].message["files"].size(), 2u);
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  EXPECT_EQ(plugin()->pendingPicksForTesting(), 0u);
}

}  // namespace
