/*
 * Drives picks that carry a "crop" option from the page call to the answer: choosing a photo opens
 * the editor, a tap on its toolbar confirms or cancels, and the answer is read from the sink under
 * the callback id. The rows of a test run on one plugin and one shared image manager, so the
 * checks at the end of a row also show that the next one starts with no pick pending. Failures are
 * provoked by spoiling the open editor just before the confirm.
 */
#include "plugins/gallery/testing/GalleryFixture.h"

#include <gtest/gtest.h>

namespace {

using namespace vor::gallery::testing;

// The crop editor pushed onto the picker, as the simulated user finds it.
QXPhotoSizeEditController* cropEditor() {
  // The static reference outlives the call, so the raw pointer returned does not depend on a
  // local. The cast gives null when the top dialog is of another kind, which is what the callers
  // assert on.
  static rt::Ref<rt::Object> keep;
  return dynamic_cast<QXPhotoSizeEditController*>(vor::SimulatedUser::topDialog(keep));
}

TEST_F(GalleryTest, ACropPickAnswersTheCroppedPhoto) {
  struct Row {
    const char* name;
    Json crop;
    const char* photo;
    int width, height;  // of the written photo; 0: the crop's ratio at the photo's own pixels
    bool album;
  };
  const Row rows[] = {
      {"fitted to the size", {{"width", 300}, {"height", 200}}, "L", 300, 200, false},
      {"fitted, portrait photo", {{"width", 100}, {"height", 100}}, "P", 100, 100, false},
      {"into the album too", {{"width", 300}, {"height", 200}, {"saveToAlbum", true}}, "L", 300, 200, true},
      {"own pixels", {{"width", 3}, {"height", 2}, {"resize", false}}, "L", 0, 0, false},
      {"low quality", {{"width", 600}, {"height", 400}, {"quality", 5}}, "L", 600, 400, false},
      {"high quality", {{"width", 600}, {"height", 400}, {"quality", 95}}, "L", 600, 400, false},
  };
  std::map<std::string, uintmax_t> sizes;
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Counted anew for each row, because the row with "saveToAlbum" leaves one more asset behind
    // for the rows after it.
    size_t assets = assetCount();
    std::string cb = "crop" + std::to_string(n++);
    pick(cb, {{"crop", r.crop}});
    ASSERT_EQ(kind(), "photoPicker");
    EXPECT_EQ(picker()->maxImagesCount, 1);
    choose({r.photo});
    settle();
    ASSERT_NE(cropEditor(), nullptr) << kind();
    // Choosing the photo only opens the editor; the page must hear nothing until the confirm.
    EXPECT_TRUE(t_.sink().answersFor(cb).empty());
    ASSERT_TRUE(cropEditor()->simulateTap(JWClipToolbar::kConfirm).ok());
    auto answers = waitAnswers(cb);
    // The library has to be idle before the assets are counted below, or an album save still under
    // way could be missed.
    PHPhotoLibrary::waitIdleForTesting();
    settle();
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_EQ(answers[0].status, 1) << answers[0].text;
    EXPECT_EQ(answers[0].message["multiple"], true);
    ASSERT_EQ(answers[0].message["files"].size(), 1u);
    std::string file = filePath(answers[0].message["files"][0]);
    EXPECT_EQ(fs::path(file).extension(), ".jpg");
    std::string bytes = readAll(file);
    // FF D8 are the first two bytes of a JPEG, so this tests the data itself and not just the
    // extension.
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xD8");
    sizes[r.name] = bytes.size();
    auto image = UIImage::imageWithData(bytes);
    ASSERT_NE(image, nullptr);
    if (r.width) {
      EXPECT_NEAR(image->pixelWidth(), r.width, 1);
      EXPECT_NEAR(image->pixelHeight(), r.height, 1);
    } else {
      // With "resize" false the 3 by 2 crop is only a ratio, so the width must stay far above 3
      // pixels.
      EXPECT_GT(image->pixelWidth(), 300);
      // Cross-multiplied 3:2 ratio: 600 by 400 gives 1200 on both sides, and 601 by 400 gives 1202
      // against 1200. The tolerance of 3 covers one pixel of rounding in either dimension.
      EXPECT_NEAR(image->pixelWidth() * 2, image->pixelHeight() * 3, 3);
    }
    // The pick is over: picker gone, nothing pending, the manager holds nothing of it.
    EXPECT_EQ(root_->presentedViewController(), nullptr);
    EXPECT_EQ(plugin()->pendingPicksForTesting(), 0u);
    EXPECT_FALSE(QXRVImageManagerAdditions::shared().cropCancelCallback());
    EXPECT_EQ(assetCount(), assets + (r.album ? 1 : 0));
  }
  // Both rows crop the same photo to 600 by 400 and differ only in quality, 5 against 95, so the
  // file size shows that the option reaches the encoder.
  EXPECT_LT(sizes["low quality"], sizes["high quality"]);
}

TEST_F(GalleryTest, ACropCancelGoesBackToThePickerAndAFailureAnswersOnce) {
  pick("back", {{"crop", {{"width", 30}, {"height", 20}}}});
  choose({"L"});
  settle();
  ASSERT_NE(cropEditor(), nullptr);
  ASSERT_TRUE(cropEditor()->simulateTap(JWClipToolbar::kCancel).ok());
  settle();
  // Back on the picker, the pick still open: another photo is cropped and answered.
  EXPECT_EQ(kind(), "photoPicker");
  EXPECT_TRUE(t_.sink().answersFor("back").empty());
  EXPECT_EQ(plugin()->pendingPicksForTesting(), 1u);
  choose({"S"});
  settle();
  ASSERT_NE(cropEditor(), nullptr);
  ASSERT_TRUE(cropEditor()->simulateTap(JWClipToolbar::kConfirm).ok());
  auto answers = waitAnswers("back");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 1);
  auto image = UIImage::imageWithData(readAll(filePath(answers[0].message["files"][0])));
  ASSERT_NE(image, nullptr);
  // The crop size given with the pick still applies to the second photo after the first edit was
  // cancelled.
  EXPECT_EQ(image->pixelWidth(), 30);

  // A crop that cannot finish (no edit to hand over, or a photo that cannot be drawn):
  // the error -5 once, the picker gone, the pick closed.
  struct Failure {
    const char* name;
    // Runs on the open editor before the confirm, so the pick gets as far as a normal one and
    // fails only when the result is made.
    std::function<void(QXPhotoSizeEditController&)> spoil;
  } failures[] = {
      {"no edit", [](QXPhotoSizeEditController& e) { e.editingView()->discardEditDataForTesting(); }},
      {"nothing to draw", [](QXPhotoSizeEditController& e) { e.editingView()->setImage(rt::make<UIImage>()); }},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    std::string cb = std::string("failed ") + f.name;
    pick(cb, {{"crop", {{"width", 30}, {"height", 20}}}});
    choose({"L"});
    settle();
    ASSERT_NE(cropEditor(), nullptr);
    f.spoil(*cropEditor());
    ASSERT_TRUE(cropEditor()->simulateTap(JWClipToolbar::kConfirm).ok());
    answers = waitAnswers(cb);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 2);
    // The default 0 stands in for an absent code, so an answer without one fails the comparison.
    EXPECT_EQ(answers[0].message.value("code", 0), -5);
    EXPECT_EQ(root_->presentedViewController(), nullptr);
    EXPECT_EQ(plugin()->pendingPicksForTesting(), 0u);
  }

  // Cancelling the picker of a crop pick: -2, and the manager lets go of its callbacks.
  pick("gone", {{"crop", {{"width", 30}, {"height", 20}}}});
  // The callbacks are in place as soon as the picker is up, before a photo is chosen. Without this
  // check the two expectations at the end would also pass if they had never been installed.
  EXPECT_TRUE(QXRVImageManagerAdditions::shared().cropSuccessCallback());
  ASSERT_TRUE(picker()->simulateCancel().ok());
  answers = waitAnswers("gone");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].message.value("code", 0), -2);
  EXPECT_FALSE(QXRVImageManagerAdditions::shared().cropSuccessCallback());
  EXPECT_FALSE(QXRVImageManagerAdditions::shared().cropCancelCallback());
}

}  // namespace
