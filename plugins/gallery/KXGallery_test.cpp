/*
 * Runs the gallery's pick action from the page's call to its answer, with a simulated user acting
 * on the alert or picker in between. A pick first passes the permission check, then shows a picker
 * configured from its options; the choice starts exports on background queues, and the answer
 * lists the files in the order they were chosen. Tests tell picks apart by callback id, since
 * several can be pending at once. Error codes are part of what the page relies on: -2 for a
 * cancel, -4 for an empty choice and -5 when no file could be made.
 */
#include "plugins/gallery/testing/GalleryFixture.h"
#include "platform/foundation/testing/HangBound.h"
#include "platform/foundation/testing/HeldQueue.h"

#include <gtest/gtest.h>

namespace {

using namespace vor::gallery::testing;

TEST_F(GalleryTest, PermissionDecidesBetweenPickerAnswerAndAlert) {
  struct Row {
    const char* status;
    const char* prompt;
    bool alert;
    // Answers expected before the user touches anything. An empty list means the pick is still
    // waiting for the user.
    std::vector<int> codes;             // answers at once (error codes)
    std::string shown;                   // what is on screen afterwards
    std::vector<std::string> buttons;    // of the alert
  };
  // Without permissionAlert a denied pick answers 8 and shows nothing; with it, the alert comes on
  // top of that same answer. Limited access is no error: it leads to the picker, or to an alert
  // with a third button when alerts are asked for.
  const std::vector<Row> rows = {
      {"authorized", "allow", false, {}, "photoPicker", {}},
      {"denied", "allow", false, {8}, "none", {}},
      {"denied", "allow", true, {8}, "alert", {"Go to system settings", "Cancel"}},
      {"limited", "allow", false, {}, "photoPicker", {}},
      {"limited", "allow", true, {}, "alert", {"Go to system settings", "Limit Alert Tips", "Cancel"}},
      {"restricted", "allow", false, {8}, "none", {}},
      {"notDetermined", "allow", false, {}, "photoPicker", {}},
      {"notDetermined", "deny", true, {8}, "alert", {"Go to system settings", "Cancel"}},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.status) + " " + r.prompt + (r.alert ? " alert" : ""));
    library(r.status, r.prompt);
    std::string cb = "p" + std::to_string(n++);
    pick(cb, {{"permissionAlert", r.alert}});
    // Read directly, without waiting for an answer, because for several rows the right result at
    // this point is none.
    std::vector<int> codes;
    for (const auto& a : t_.sink().answersFor(cb)) {
      EXPECT_EQ(a.status, 2);
      codes.push_back(a.message.value("code", 0));
    }
    EXPECT_EQ(codes, r.codes);
    EXPECT_EQ(kind(), r.shown);
    if (r.shown == "alert") {
      EXPECT_EQ(top()->simulatedButtonTitles(), r.buttons);
    }
    // Cancel everywhere: the denied pick was answered already and hears nothing more;
    // the limited one hears -2; a picker answers -2.
    if (top()) {
      ASSERT_TRUE(top()->simulateCancel().ok());
    }
    settle();
    auto after = t_.sink().answersFor(cb);
    // One more answer is due only when the dialog itself still had to decide. Denied with an
    // alert: 1 + 0 = 1, as code 8 was the whole answer. Limited with an alert: 0 + 1 = 1, the -2
    // of the cancel. Authorized: 0 + 1 = 1, from the picker.
    size_t expected = r.codes.size() + (r.shown == "none" || (r.shown == "alert" && !r.codes.empty()) ? 0 : 1);
    ASSERT_EQ(after.size(), expected);
    if (after.size() > r.codes.size()) {
      EXPECT_EQ(after.back().message.value("code", 0), -2);
    }
    EXPECT_EQ(kind(), "none");
  }
}

TEST_F(GalleryTest, LimitedAccessAlertButtonsEndWithThePickerOfferingOnlyAllowedPhotos) {
  library("limited", "allow", {"L"});
  // Button 0 leads to the system settings and button 1 is the limit tip. Neither ends the pick:
  // the picker follows in both cases.
  for (int button : {0, 1}) {
    SCOPED_TRACE(button);
    std::string cb = "lim" + std::to_string(button);
    pick(cb, {{"permissionAlert", true}});
    ASSERT_EQ(kind(), "alert");
    ASSERT_TRUE(top()->simulateTap(button).ok());
    settle();
    ASSERT_NE(picker(), nullptr);
    // The refused choice leaves the picker open, which the choice of L right after it depends on.
    EXPECT_FALSE(picker()->simulatePickAssets({"P"}, false).ok());  // not in the user's selection
    choose({"L"});
    auto a = waitAnswers(cb);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].status, 1);
    EXPECT_EQ(a[0].message["files"].size(), 1u);
  }
  // The settings address was the last one the application was asked about.
  EXPECT_EQ(UIApplication::sharedApplication()->canOpenURLQueriesForTesting().back(), UIApplicationOpenSettingsURLString);
}

TEST_F(GalleryTest, PickerIsConfiguredFromTheOptions) {
  struct Row {
    Json options;
    int64_t max;
    bool image, video, gif, original, selectOriginal;
  };
  // The maximum counts only when multiple is on, so the first row gets 1 and not 5. Without a
  // filter videos are left out. A sizeType of original alone preselects the original and takes the
  // choice away, and compressed alone takes it away too. Crop forces a single choice and drops
  // GIFs, whatever multiple and maximum say.
  const std::vector<Row> rows = {
      {{{"multiple", false}, {"maximum", 5}}, 1, true, false, true, true, false},
      {{{"multiple", true}, {"maximum", 5}, {"filter", "none"}}, 5, true, true, true, true, false},
      {{{"multiple", true}, {"maximum", 5}, {"filter", "video"}, {"sizeType", {"original"}}},
       5, false, true, true, false, true},
      {{{"multiple", true}, {"maximum", 3}, {"sizeType", {"compressed"}}}, 3, true, false, true, false, false},
      {{{"multiple", true}, {"maximum", 3}, {"filter", "none"}, {"crop", {{"width", 30}, {"height", 20}}}},
       1, true, true, false, true, false},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.options.dump());
    pick("c" + std::to_string(n++), r.options);
    ASSERT_NE(picker(), nullptr);
    EXPECT_EQ(picker()->maxImagesCount, r.max);
    EXPECT_EQ(picker()->allowPickingImage, r.image);
    EXPECT_EQ(picker()->allowPickingVideo, r.video);
    EXPECT_EQ(picker()->allowPickingGif, r.gif);
    EXPECT_EQ(picker()->allowPickingOriginalPhoto, r.original);
    EXPECT_EQ(picker()->isSelectOriginalPhoto, r.selectOriginal);
    // The picker does not close by itself after a choice. The pick tests look for an empty screen
    // after the answer to see that it was closed all the same.
    EXPECT_FALSE(picker()->autoDismiss);
    // Each picker is cancelled before the next row, so that picker() finds the new one and not a
    // leftover.
    ASSERT_TRUE(picker()->simulateCancel().ok());
    settle();
  }
}

// A plain pick is made on the grid page, the picker's first page: the user's choice goes
// through the grid's own marks, one too many stays marked up to the maximum, and its
// close control cancels.
TEST_F(GalleryTest, APlainPickIsMadeOnTheGridPage) {
  // Gives null when no picker is on top, when it has no page yet, or when its first page is of
  // another class.
  auto gridOf = [] {
    auto* p = picker();
    return p && !p->viewControllers().empty()
               ? rt::Ref<QXRVPhotoPickerController>(rt::cast<QXRVPhotoPickerController>(p->viewControllers()[0].get()))
               : nullptr;
  };
  // The ids come in the order of the grid's marks, which the checks below compare with the order
  // of the choice.
  auto ids = [](const QXRVPhotoPickerController& g) {
    std::vector<std::string> out;
    for (const auto& m : g.selectedModels()) out.push_back(m->asset->localIdentifier());
    return out;
  };

  pick("two", {{"multiple", true}, {"maximum", 2}}, "maxed");
  auto grid = gridOf();
  ASSERT_NE(grid, nullptr);
  // A single page on the stack means the pick opened on the grid, with no album list underneath.
  EXPECT_EQ(picker()->viewControllers().size(), 1u);
  ASSERT_NE(grid->closeButton(), nullptr);
  EXPECT_EQ(grid->closeButton()->superview().get(), picker()->view().get());
  // One too many: the grid marks the first two, tells the page, and stays.
  choose({"S", "L", "P"});
  settle();
  // The answer under the third argument's id reports the excess, while the pick's own id stays
  // silent and the pick goes on.
  EXPECT_EQ(t_.sink().answersFor("maxed").size(), 1u);
  EXPECT_TRUE(t_.sink().answersFor("two").empty());
  // With a maximum of 2, S and L fill the places and P is the one too many.
  EXPECT_EQ(ids(*grid), (std::vector<std::string>{"S", "L"}));
  // Still the same page object: the excess neither closed nor rebuilt the grid.
  ASSERT_EQ(gridOf(), grid);
  // The next choice replaces those marks; the answer keeps its order.
  choose({"P", "S"});
  // Checked before the wait below, while the choice has only just been made. L is gone from the
  // marks, so a new choice does not add to the old one.
  EXPECT_EQ(ids(*grid), (std::vector<std::string>{"P", "S"}));
  auto a = waitAnswers("two");
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(a[0].status, 1) << a[0].text;
  ASSERT_EQ(a[0].message["files"].size(), 2u);
  EXPECT_TRUE(filePath(a[0].message["files"][0]).ends_with("-compressed-IMG_0002.JPG"));
  // S is a PNG in the library. Compression writes it as JPEG, and the ending changes with it,
  // while P keeps its own .JPG.
  EXPECT_TRUE(filePath(a[0].message["files"][1]).ends_with("-compressed-IMG_0003.jpg"));
  EXPECT_EQ(kind(), "none");

  // The close control, tapped: the page hears the cancel, the picker leaves.
  pick("closed", {{"multiple", true}, {"maximum", 2}});
  grid = gridOf();
  ASSERT_NE(grid, nullptr);
  auto close = grid->closeButton();
  ASSERT_NE(close, nullptr);
  // A touch sent through the window, unlike simulateCancel, also shows that the control can be
  // reached where it is drawn.
  vor::TouchDriver touch(window_.get());
  ASSERT_TRUE(touch.tap(close.get(), {22, 22}));
  auto c = waitAnswers("closed");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].status, 2);
  EXPECT_EQ(c[0].message["code"], -2);
  EXPECT_EQ(kind(), "none");
  // A cancelled pick must also leave the plugin's list, or it would stay pending without an answer
  // to come.
  EXPECT_EQ(plugin()->pendingPicksForTesting(), 0u);
}

TEST_F(GalleryTest, CompressedPickWritesFilesInPickOrderWithTheirRealFormat) {
  pick("cb", {{"multiple", true}, {"maximum", 9}, {"filter", "none"}});
  // One asset of each still kind, in an order that differs from that of the library, so a result
  // sorted by library order would fail.
  choose({"L", "P", "S", "H", "G"});
  auto a = waitAnswers("cb");
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(a[0].status, 1) << a[0].text;
  EXPECT_EQ(a[0].message["multiple"], true);
  const Json& files = a[0].message["files"];
  ASSERT_EQ(files.size(), 5u);
  struct Want {
    const char* ending;
    int format;  // qx_imageFormat
    double w, h;
  };
  // The sizes follow from a shorter side of at most 1080. L is 2160 by 1440, and 1080 / 1440 =
  // 0.75 gives 1620 by 1080. H has a shorter side of 1000 and keeps its 1500 by 1000. The format
  // is 1 for the four JPEG results, HEIC and PNG sources included, and 3 for the GIF.
  const Want want[] = {{"-compressed-IMG_0001.JPG", 1, 1620, 1080},
                       {"-compressed-IMG_0002.JPG", 1, 1080, 1620},
                       {"-compressed-IMG_0003.jpg", 1, 1080, 1620},
                       {"-compressed-IMG_0004.jpg", 1, 1500, 1000},
                       {"-compressed-IMG_0005.GIF", 3, 120, 80}};
  std::string doc = t_.app()->appInfo()->documentPath();
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(files[i].dump());
    std::string path = filePath(files[i]);
    EXPECT_EQ(path.rfind(doc + "/gallery_temp/", 0), 0u);
    EXPECT_TRUE(path.ends_with(want[i].ending));
    std::string bytes = readAll(path);
    // The format is read from the bytes, so a file that merely carries the right ending does not
    // pass.
    EXPECT_EQ(qx_imageFormat(bytes), want[i].format);
    auto image = UIImage::imageWithData(bytes);
    ASSERT_TRUE(image);
    // Upright pixels: the displayed size is the stored size.
    EXPECT_EQ(image->imageOrientation(), UIImageOrientationUp);
    EXPECT_EQ(image->size().width, want[i].w);
    EXPECT_EQ(image->size().height, want[i].h);
  }
  // The GIF is handed over byte for byte; encoding it again could lose its frames.
  EXPECT_EQ(readAll(filePath(files[4])), libraryBytes("G"));
  // The number in front is L's date from the fixture's asset list.
  EXPECT_TRUE(filePath(files[0]).find("/1700000000-compressed-") != std::string::npos);
  EXPECT_EQ(kind(), "none");
  EXPECT_EQ(t_.call("Gallery", "pick", Json::array({"again", Json::object()})).ok(), true);
  EXPECT_TRUE(t_.sink().answersFor("again").empty());  // nothing pending: no code 7 either way
}

// Picks' photo exports past their queue's bound: a photo that finds no room is left out
// (the pick answers as for a photo that could not be made), and nothing waits for it;
// once the queue has room, the same pick is made.
TEST_F(GalleryTest, PhotoExportsPastTheirQueuesBoundAreLeftOut) {
  // The picker has to be open before the queue is held, because pick() settles and would wait for
  // the held work.
  pick("full", {{"filter", "none"}});
  // Held from here: the fixture's waits for every queue to go idle would wait for them.
  vor::HeldQueue held(KXGallery::exportQueue());
  // Shows that the queue really is full; with a free place left, the photo would be exported and
  // the test would prove nothing.
  ASSERT_EQ(held.held(), KXGallery::kMaxQueuedExports);
  choose({"L"});
  // Waits on the answer count alone. waitAnswers() would settle afterwards and so wait for the
  // blocks held here.
  ASSERT_TRUE(t_.loop().runUntil([&] { return t_.sink().countFor("full") > 0; }, vor::kTestHangBound));
  auto a = t_.sink().answersFor("full");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].status, 2);
  // The message is the bare number -5, not an object with a code.
  EXPECT_EQ(a[0].message, -5);
  held.open();
  // The held blocks must have left the queue before the next pick, or its photo could be turned
  // away as well.
  ASSERT_TRUE(vor::waitGlobalQueuesIdle(vor::kTestHangBound));
  pick("room", {{"filter", "none"}});
  choose({"L"});
  auto b = waitAnswers("room");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].status, 1) << b[0].text;
}

TEST_F(GalleryTest, OriginalPickKeepsBytesAndConvertsHeicAndPreselectsItsFilesLater) {
  // The closing slash makes the filename a folder, and the plugin names the files in it.
  pick("cb", {{"multiple", true}, {"maximum", 9}, {"filename", "_doc/picks/"}});
  choose({"L", "H"}, true);
  auto a = waitAnswers("cb");
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(a[0].status, 1) << a[0].text;
  const Json files = a[0].message["files"];
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(fs::path(filePath(files[0])).parent_path(), fs::path(t_.app()->appInfo()->documentPath()) / "picks");
  EXPECT_TRUE(filePath(files[0]).ends_with("-origin-IMG_0001.JPG"));
  // An original JPEG is copied unchanged. The HEIC below becomes a JPEG even though the original
  // was asked for.
  EXPECT_EQ(readAll(filePath(files[0])), libraryBytes("L"));
  EXPECT_TRUE(filePath(files[1]).ends_with("-origin-IMG_0004.jpg"));
  EXPECT_EQ(qx_imageFormat(readAll(filePath(files[1]))), 1);

  // The same pick again never overwrites the first files.
  pick("again", {{"multiple", true}, {"maximum", 9}, {"filename", "_doc/picks/"},
                 {"selected", {files[1], "file:///elsewhere/x.jpg", files[0]}}});
  ASSERT_NE(picker(), nullptr);
  // Three addresses go in and two assets come out: the one the plugin does not know is passed
  // over, and the others keep the order of the list.
  ASSERT_EQ(picker()->selectedAssets.size(), 2u);
  EXPECT_EQ(picker()->selectedAssets[0]->localIdentifier(), "H");
  EXPECT_EQ(picker()->selectedAssets[1]->localIdentifier(), "L");
  choose({"L"}, true);
  auto b = waitAnswers("again");
  ASSERT_EQ(b.size(), 1u);
  // The same photo goes to the same folder under a new name, so an address answered earlier still
  // leads to its own bytes.
  EXPECT_NE(b[0].message["files"][0], files[0]);
  EXPECT_EQ(readAll(filePath(files[0])), libraryBytes("L"));
}

TEST_F(GalleryTest, VideosExportInAPickAndAloneAndADeletedOneAnswersAnError) {
  pick("mixed", {{"multiple", true}, {"maximum", 9}, {"filter", "none"}});
  choose({"V", "L"});
  auto a = waitAnswers("mixed");
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(a[0].status, 1) << a[0].text;
  ASSERT_EQ(a[0].message["files"].size(), 2u);
  // The video comes first because it was chosen first, although it is made in another way than the
  // photo beside it.
  EXPECT_TRUE(filePath(a[0].message["files"][0]).ends_with("IMG_0006_origin.mp4"));
  EXPECT_TRUE(fs::file_size(filePath(a[0].message["files"][0])) > 0);

  pick("single", {{"filter", "video"}});
  choose({"V"});
  auto b = waitAnswers("single");
  ASSERT_EQ(b.size(), 1u);
  ASSERT_EQ(b[0].status, 1) << b[0].text;
  // Without the multiple option the answer is marked as single, yet files is still an array.
  EXPECT_EQ(b[0].message["multiple"], false);
  EXPECT_EQ(b[0].message["files"][0].get<std::string>().rfind("file://", 0), 0u);

  pick("gone", {{"filter", "video"}});
  choose({"V"});
  // Removed right after the choice and before the loop is waited on, so the video goes missing
  // while the pick is under way.
  ASSERT_TRUE(PHPhotoLibrary::change({{"remove", "V"}}).ok());
  auto c = waitAnswers("gone");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].status, 2);
  EXPECT_EQ(c[0].message["code"], 1);
  EXPECT_EQ(kind(), "none");
}

TEST_F(GalleryTest, AVideoWhoseDownloadFailsAsksToRetryOrLeaveItOut) {
  // Retry, after the network came back: the video is in the answer, in its place.
  pick("retry", {{"multiple", true}, {"filter", "none"}});
  choose({"F", "L"});
  // Waits for the alert itself. The result is not used here, as the next line fails if the alert
  // never came.
  t_.loop().runUntil([&] { return kind() == "alert"; }, vor::kTestHangBound);
  ASSERT_EQ(kind(), "alert");
  EXPECT_EQ(top()->simulatedButtonTitles(), (std::vector<std::string>{"Cancel", "Retry"}));
  // The pick holds back its whole answer while the user decides, even though the photo L has no
  // trouble.
  EXPECT_TRUE(t_.sink().answersFor("retry").empty());
  // The network has to be back before Retry is tapped; otherwise the second attempt would fail
  // like the first.
  ASSERT_TRUE(PHPhotoLibrary::change({{"cloud", "F"}, {"progress", {1}}, {"fail", false}}).ok());
  // Index 1 is Retry in the button list checked above.
  ASSERT_TRUE(top()->simulateTap(1).ok());
  auto a = waitAnswers("retry");
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(a[0].status, 1) << a[0].text;
  ASSERT_EQ(a[0].message["files"].size(), 2u);
  EXPECT_TRUE(filePath(a[0].message["files"][0]).ends_with("IMG_0007_origin.mp4"));

  // Cancel: left out; as the only item, no file at all.
  ASSERT_TRUE(PHPhotoLibrary::change({{"cloud", "F"}, {"fail", true}}).ok());
  pick("drop", {{"multiple", true}, {"filter", "none"}});
  // F is the only item, so leaving it out leaves no file, and the pick answers -5 instead of an
  // empty list.
  choose({"F"});
  t_.loop().runUntil([&] { return kind() == "alert"; }, vor::kTestHangBound);
  ASSERT_EQ(kind(), "alert");
  ASSERT_TRUE(top()->simulateCancel().ok());
  auto b = waitAnswers("drop");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].status, 2);
  EXPECT_EQ(b[0].message, -5);
  EXPECT_EQ(kind(), "none");
}

TEST_F(GalleryTest, CancelOverMaxAndSeveralPendingPicksEachAnswerTheirOwnCallback) {
  pick("first", {{"multiple", true}, {"maximum", 2}}, "max1");
  auto* one = picker();
  ASSERT_NE(one, nullptr);
  // Three items against a maximum of 2, three times over: each attempt is reported and none of
  // them ends the pick.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(one->simulatePickAssets({"L", "P", "S"}, false).ok());
  settle();
  auto maxed = t_.sink().answersFor("max1");
  ASSERT_EQ(maxed.size(), 3u);
  for (const auto& m : maxed) {
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(m.message, 0);
    // The callback is kept because the same id is answered again on the next attempt.
    EXPECT_TRUE(m.keepCallback);
  }

  pick("second", {{"multiple", true}, {"maximum", 2}});
  auto* two = picker();
  ASSERT_NE(two, one);
  EXPECT_TRUE(t_.sink().answersFor("second").empty());  // authorized: no code 7
  // The older picker is cancelled while the newer one is open. Its -2 must go to first and leave
  // second untouched.
  ASSERT_TRUE(one->simulateCancel().ok());
  settle();
  ASSERT_TRUE(two->simulatePickAssets({"L"}, false).ok());
  auto first = waitAnswers("first");
  auto second = waitAnswers("second");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].status, 2);
  EXPECT_EQ(first[0].message["code"], -2);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].status, 1);
  EXPECT_EQ(second[0].message["files"].size(), 1u);

  // A picker finishing with nothing answers -4, once.
  pick("empty");
  ASSERT_NE(picker(), nullptr);
  // Holds the picker through the direct call and the settling after it, in which the plugin may
  // let go of it.
  rt::Ref<QXRVImagePickerController> p(picker());
  auto plugin = rt::cast<KXGallery>(t_.app()->feature()->pluginFor("Gallery", t_.mainFrameID()).value());
  ASSERT_TRUE(plugin);
  // Called on the plugin directly with empty lists, to reach the case where a picker finishes
  // without any item.
  plugin->imagePickerControllerDidFinishPickingPhotos(p.get(), {}, {}, false);
  settle();
  auto e = t_.sink().answersFor("empty");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].status, 2);
  EXPECT_EQ(e[0].message, -4);
  EXPECT_EQ(plugin->pendingPicksForTesting(), 0u);
}

// Needs no application, as the check is a static function on the text alone. The scheme ignores
// case and may hold an underscore but not begin with a digit. One space anywhere is enough to
// fail, which is what matching the whole text means.
TEST(GalleryUrls, IsValidUrlMatchesTheWholeText) {
  const std::vector<std::pair<std::string, bool>> rows = {
      {"http://a", true},     {"HTTPS://a", true},  {"a_b://x", true},
      {"http://a b", false},  {"/abs/path", false}, {"_doc/a.jpg", false},
      {"file:///x", true},    {"1http://a", false},
  };
  for (const auto& [text, valid] : rows) EXPECT_EQ(KXGallery::isValidUrl(text), valid) << text;
}

}  // namespace
