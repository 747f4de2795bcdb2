/*
 * Drives the photo library through its public functions and checks what comes back. The library is
 * process-wide state, so a fixture empties it around each test; a test then loads a small JSON
 * profile, acts as the application or as the device's user, and reads the outcome. Answers,
 * completions and change reports arrive on another thread, so callbacks put them into a locked
 * inbox on which the test thread waits for a bounded time. The later tests fetch assets from the
 * library and hand them to the image manager to check data, downloads and stills.
 */
#include "platform/photos/PHPhotoLibrary.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vips/vips8>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/SandboxBudget.h"
#include "platform/foundation/testing/HangBound.h"
#include "platform/foundation/testing/TempDir.h"
#include "platform/media/MediaInput.h"
#include "platform/media/testing/MediaFixtures.h"
#include "platform/photos/PHImageManager.h"
#include "platform/photos/PHMediaGenerator.h"
#include "platform/ui/Vips.h"

namespace {

using vor::Json;
namespace fs = std::filesystem;

// Collects what arrives on other threads; waits are bounded.
template <class T>
struct Inbox {
  // Guards `items`: put runs on the delivering thread while the test thread waits or reads.
  std::mutex m;
  std::condition_variable cv;
  std::vector<T> items;
  // Notifies while the lock is still held, so a waiter cannot return and destroy the inbox,
  // usually a local, before the notification is done.
  void put(T v) {
    std::lock_guard g(m);
    items.push_back(std::move(v));
    cv.notify_all();
  }
  // Returns a copy of everything received so far and removes nothing, so a later wait(2) still
  // counts from the first item. After a timeout the copy holds fewer than n items; callers
  // therefore check its size or use at(), which throws and fails the test instead of reading past
  // the end.
  std::vector<T> wait(size_t n = 1) {
    std::unique_lock g(m);
    // The predicate also covers an item that arrived before the wait began, for which no further
    // notification would come.
    cv.wait_for(g, vor::kTestHangBound, [&] { return items.size() >= n; });
    return items;
  }
};

// A 64 by 48 grey photo, as a camera would hand the library one.
std::string smallJpeg() {
  vor::ensureVips();
  // Black plus 90 gives a floating-point image, hence the cast back to 8 bits before the JPEG
  // encoder writes into this buffer.
  void* buf = nullptr;
  size_t len = 0;
  (vips::VImage::black(64, 48, vips::VImage::option()->set("bands", 3)) + 90).cast(VIPS_FORMAT_UCHAR).write_to_buffer(".jpg", &buf, &len);
  // Copied by length, since JPEG data contains zero bytes.
  std::string jpeg(static_cast<char*>(buf), len);
  // The buffer is a GLib allocation handed to the caller, so it goes back through g_free and not
  // free or delete.
  g_free(buf);
  return jpeg;
}

class PhotoLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { PHPhotoLibrary::reset(); }
  // Lets pending deliveries finish before the library is emptied, so that a report belonging to
  // this test does not arrive during the next one.
  void TearDown() override {
    PHPhotoLibrary::waitIdleForTesting();
    PHPhotoLibrary::reset();
  }
  // ASSERT_TRUE needs a function returning void and leaves just this helper: after a refused
  // section the calling test goes on, with the failure recorded.
  static void apply(const Json& section) {
    auto r = PHPhotoLibrary::applyProfile(section);
    ASSERT_TRUE(r.ok()) << r.error().message;
  }
  // Turns the asynchronous request into a blocking call. With a prompt that stays open no answer
  // comes, so the wait runs to its bound and the result is NotDetermined.
  static PHAuthorizationStatus request(PHAccessLevel level) {
    Inbox<PHAuthorizationStatus> in;
    PHPhotoLibrary::requestAuthorizationForAccessLevel(level, [&](PHAuthorizationStatus s) { in.put(s); });
    auto got = in.wait();
    return got.empty() ? PHAuthorizationStatusNotDetermined : got[0];
  }
  // Keeps the order of the fetch, so comparing with a vector checks the order as well as the
  // members.
  static std::vector<std::string> ids(const std::vector<rt::Ref<PHAsset>>& assets) {
    std::vector<std::string> out;
    for (auto& a : assets) out.push_back(a->localIdentifier());
    return out;
  }
};

TEST_F(PhotoLibraryTest, PromptAnswersByAccessLevel) {
  struct Row {
    const char* prompt;
    PHAccessLevel level;
    // `got` is the status of the requested level, `legacy` that of the level-less call, which
    // reads the read-write level. So "limited" on read-write gives Limited but a legacy
    // Authorized, while "limited" on add-only authorizes that level and leaves legacy undecided.
    PHAuthorizationStatus got, legacy;
  };
  const std::vector<Row> rows = {
      {"allow", PHAccessLevelReadWrite, PHAuthorizationStatusAuthorized, PHAuthorizationStatusAuthorized},
      {"limited", PHAccessLevelReadWrite, PHAuthorizationStatusLimited, PHAuthorizationStatusAuthorized},
      {"limited", PHAccessLevelAddOnly, PHAuthorizationStatusAuthorized, PHAuthorizationStatusNotDetermined},
      {"deny", PHAccessLevelReadWrite, PHAuthorizationStatusDenied, PHAuthorizationStatusDenied},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.prompt) + " " + std::to_string(r.level));
    // Applying a profile without "authorization" makes both levels undecided again, so no row
    // inherits the previous answer. The empty asset list keeps the generated default contents out.
    apply({{"prompt", r.prompt}, {"assets", Json::array()}});
    EXPECT_EQ(PHPhotoLibrary::authorizationStatusForAccessLevel(r.level), PHAuthorizationStatusNotDetermined);
    EXPECT_EQ(request(r.level), r.got);
    // The status passed to the handler must also be the one stored.
    EXPECT_EQ(PHPhotoLibrary::authorizationStatusForAccessLevel(r.level), r.got);
    EXPECT_EQ(PHPhotoLibrary::authorizationStatus(), r.legacy);
  }
  // A decided level is not asked again, whatever the prompt would say.
  apply({{"prompt", "allow"}, {"authorization", {{"readWrite", "denied"}}}, {"assets", Json::array()}});
  EXPECT_EQ(request(PHAccessLevelReadWrite), PHAuthorizationStatusDenied);
}

TEST_F(PhotoLibraryTest, OpenPromptWaitsForTheUser) {
  apply({{"prompt", "none"}, {"assets", Json::array()}});
  Inbox<PHAuthorizationStatus> in;
  PHPhotoLibrary::requestAuthorizationForAccessLevel(PHAccessLevelReadWrite, [&](auto s) { in.put(s); });
  // Checked without waiting: the prompt must be open by the time the request returns.
  EXPECT_TRUE(PHPhotoLibrary::promptOpen());
  // Draining the queue gives the empty inbox its meaning, since an answer sent too early would
  // have been delivered by now.
  PHPhotoLibrary::waitIdleForTesting();
  EXPECT_TRUE(in.items.empty());
  ASSERT_TRUE(PHPhotoLibrary::change({{"prompt", "limited"}}).ok());
  EXPECT_EQ(in.wait().at(0), PHAuthorizationStatusLimited);
  EXPECT_FALSE(PHPhotoLibrary::promptOpen());
  EXPECT_FALSE(PHPhotoLibrary::change({{"prompt", "allow"}}).ok());  // nothing left to answer
}

TEST_F(PhotoLibraryTest, LimitedAccessSeesTheSelectionAndItsOwnAssets) {
  // The status is preset, so no prompt is involved. Just "b" is selected at first; "b" and "c"
  // share the album "Trips", which therefore has one visible member both before and after the
  // selection moves to "c".
  apply({{"authorization", {{"readWrite", "limited"}}},
         {"limitedSelection", {"b"}},
         {"assets",
          {{{"id", "a"}, {"kind", "jpeg"}, {"date", 1}},
           {{"id", "b"}, {"kind", "jpeg"}, {"date", 2}, {"album", "Trips"}},
           {{"id", "c"}, {"kind", "video"}, {"date", 3}, {"album", "Trips"}}}}});
  EXPECT_EQ(ids(PHPhotoLibrary::fetchAssetsWithMediaType(PHAssetMediaTypeUnknown)), std::vector<std::string>{"b"});
  // An asset outside the selection is looked up as if it did not exist.
  EXPECT_FALSE(PHPhotoLibrary::fetchAssetWithLocalIdentifier("a"));

  Inbox<PHChange> changes;
  int token = PHPhotoLibrary::registerChangeObserver([&](const PHChange& c) { changes.put(c); });
  // The new selection replaces the old one. Going from {b} to {c} is reported to the application
  // as "c" inserted and "b" removed, in a single change, although both assets stay on the device.
  ASSERT_TRUE(PHPhotoLibrary::change({{"select", {"c"}}}).ok());
  auto got = changes.wait();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].inserted, std::vector<std::string>{"c"});
  EXPECT_EQ(got[0].removed, std::vector<std::string>{"b"});
  EXPECT_EQ(ids(PHPhotoLibrary::fetchAssetsWithMediaType(PHAssetMediaTypeVideo)), std::vector<std::string>{"c"});
  EXPECT_TRUE(PHPhotoLibrary::fetchAssetsWithMediaType(PHAssetMediaTypeImage).empty());

  // Albums: Recents first, then user albums; an album shows only what may be seen.
  auto albums = PHPhotoLibrary::fetchAssetCollections();
  ASSERT_EQ(albums.size(), 2u);
  EXPECT_EQ(albums[0]->localizedTitle(), "Recents");
  EXPECT_EQ(albums[1]->localizedTitle(), "Trips");
  EXPECT_EQ(ids(PHPhotoLibrary::fetchAssetsInAssetCollection(*albums[1], PHAssetMediaTypeUnknown)),
            std::vector<std::string>{"c"});

  // What the application creates is visible to it, and reported.
  const std::string jpeg = smallJpeg();
  Inbox<std::pair<bool, rt::Ref<NSError>>> done;
  // Written inside the changes function and read after the completion has arrived, by which time
  // the changes function has run.
  std::string created;
  PHPhotoLibrary::performChanges([&](PHAssetChangeRequest& r) { created = r.creationRequestForAssetFromImageData(jpeg); },
                                 [&](bool ok, rt::Ref<NSError> e) { done.put({ok, e}); });
  ASSERT_TRUE(done.wait().at(0).first);
  // Waits for two because the selection's report is still item 0; the creation is item 1.
  EXPECT_EQ(changes.wait(2).at(1).inserted, std::vector<std::string>{created});
  auto mine = PHPhotoLibrary::fetchAssetWithLocalIdentifier(created);
  ASSERT_TRUE(mine);
  // The size comes from the image data, 64 by 48, as the request names none.
  EXPECT_EQ(mine->pixelWidth(), 64);
  EXPECT_EQ(mine->uniformTypeIdentifier(), "public.jpeg");
  // Observers stay until unregistered and this one refers to the local inbox, so it has to go
  // before the test returns.
  PHPhotoLibrary::unregisterChangeObserver(token);

  // Without any access nothing is seen.
  ASSERT_TRUE(PHPhotoLibrary::change({{"authorization", "denied"}}).ok());
  // An event without "level" changes the read-write setting, on which fetches depend. Neither the
  // selected "c" nor the application's own photo remains visible.
  EXPECT_TRUE(PHPhotoLibrary::fetchAssetsWithMediaType(PHAssetMediaTypeUnknown).empty());
  EXPECT_TRUE(PHPhotoLibrary::fetchAssetCollections().empty());
}

TEST_F(PhotoLibraryTest, CreationChecksAccessAndData) {
  apply({{"assets", Json::array()}});
  // Runs one change to its completion and returns (success, error). It blocks, so the
  // authorization must be settled, or be settled by the configured prompt, before it is called.
  auto create = [](std::function<void(PHAssetChangeRequest&)> f) {
    Inbox<std::pair<bool, rt::Ref<NSError>>> done;
    PHPhotoLibrary::performChanges(std::move(f), [&](bool ok, rt::Ref<NSError> e) { done.put({ok, e}); });
    return done.wait().at(0);
  };
  // Denied: refused.
  ASSERT_TRUE(PHPhotoLibrary::change({{"authorization", "denied"}, {"level", "addOnly"}}).ok());
  // Read-write is denied as well, because authorization on either level is enough to create
  // assets.
  ASSERT_TRUE(PHPhotoLibrary::change({{"authorization", "denied"}, {"level", "readWrite"}}).ok());
  // The data is no image either, so the error code shows that access is judged before data.
  auto refused = create([](auto& r) { r.creationRequestForAssetFromImageData("x"); });
  EXPECT_FALSE(refused.first);
  EXPECT_EQ(refused.second->code(), PHPhotosErrorAccessUserDenied);

  ASSERT_TRUE(PHPhotoLibrary::change({{"authorization", "authorized"}, {"level", "addOnly"}}).ok());
  auto notImage = create([](auto& r) { r.creationRequestForAssetFromImageData("not an image"); });
  EXPECT_FALSE(notImage.first);
  EXPECT_EQ(notImage.second->code(), PHPhotosErrorInvalidResource);

  // A still image is not a video, even though FFmpeg's image demuxers read it.
  std::string png = PHPhotoLibrary::storeDirectory() + "/still.png";
  vips::VImage::black(32, 32).cast(VIPS_FORMAT_UCHAR).pngsave(png.c_str());
  // The source is given as a file URL here and as a plain path below; both forms are accepted.
  EXPECT_FALSE(create([&](auto& r) { r.creationRequestForAssetFromVideoAtFileURL("file://" + png); }).first);

  // All or nothing: one bad item leaves the library as it was.
  ASSERT_TRUE(vor::photos::generateMedia(PHAsset::Kind::Video, {{"width", 64}, {"height", 48}, {"seconds", 0.4}},
                                         PHPhotoLibrary::storeDirectory() + "/clip.mov").ok());
  // The valid clip comes first and the junk second, so a library that applied items one by one
  // would be left holding the clip.
  EXPECT_FALSE(create([&](auto& r) {
                 r.creationRequestForAssetFromVideoAtFileURL(PHPhotoLibrary::storeDirectory() + "/clip.mov");
                 r.creationRequestForAssetFromImageData("junk");
               }).first);
  // Fetching needs read-write authorization, and so far just add-only was granted. Without this
  // line the empty result below would prove nothing.
  ASSERT_TRUE(PHPhotoLibrary::change({{"authorization", "authorized"}}).ok());
  EXPECT_TRUE(PHPhotoLibrary::fetchAssetsWithMediaType(PHAssetMediaTypeUnknown).empty());
  std::string id;
  EXPECT_TRUE(create([&](auto& r) {
                // The returned identifier can be used within the same change, before the asset
                // exists. The album is missing at this point and is created along with it.
                id = r.creationRequestForAssetFromVideoAtFileURL(PHPhotoLibrary::storeDirectory() + "/clip.mov");
                r.addAssetToAlbum(id, "Made here");
              }).first);
  auto video = PHPhotoLibrary::fetchAssetWithLocalIdentifier(id);
  ASSERT_TRUE(video);
  EXPECT_EQ(video->mediaType(), PHAssetMediaTypeVideo);
  EXPECT_EQ(video->pixelWidth(), 64);
  // The clip was generated with 0.4 seconds; the tolerance leaves room for rounding to whole
  // frames.
  EXPECT_NEAR(video->duration(), 0.4, 0.1);
  // User albums follow Recents, so the one user album is at the back.
  EXPECT_EQ(PHPhotoLibrary::fetchAssetCollections().back()->localizedTitle(), "Made here");
}

// As on the platform, a change while the user has decided neither level asks (the
// add-only prompt), and is made or refused by the answer.
// The store is the run's own folder (private, of a name nobody could make ahead), and
// what is saved into it counts against the sandbox's disk budget: a save past the
// budget fails with the budget's reason and keeps nothing; `reset` gives the room back.
TEST_F(PhotoLibraryTest, SavesCountAgainstTheDiskBudgetInAPrivateStore) {
  apply({{"assets", Json::array()}});
  // Read-write authorization is enough for saving too, so the undecided add-only level brings up
  // no prompt here.
  ASSERT_TRUE(PHPhotoLibrary::change({{"authorization", "authorized"}}).ok());
  std::string store = PHPhotoLibrary::storeDirectory();
  EXPECT_EQ(fs::path(store).parent_path(), fs::temp_directory_path());
  // rfind with position 0 compares at the start alone, which makes this a prefix test.
  EXPECT_EQ(fs::path(store).filename().string().rfind(PHPhotoLibrary::kStorePrefix, 0), 0u) << store;
  EXPECT_FALSE(fs::is_symlink(store));
  // Exactly mode 0700: full access for the owner, none for group and others.
  EXPECT_EQ(fs::status(store).permissions() & fs::perms::all, fs::perms::owner_all);
  auto files = [&] {
    size_t n = 0;
    // Entries whose name starts with a dot are left out of the count.
    for (const auto& e : fs::directory_iterator(store)) n += e.path().filename().string()[0] != '.';
    return n;
  };

  const std::string jpeg = smallJpeg();
  auto save = [&] {
    Inbox<std::pair<bool, rt::Ref<NSError>>> done;
    PHPhotoLibrary::performChanges([&](PHAssetChangeRequest& r) { r.creationRequestForAssetFromImageData(jpeg); },
                                   [&](bool ok, rt::Ref<NSError> e) { done.put({ok, e}); });
    return done.wait().at(0);
  };
  // Room for one and a half copies. If the JPEG took 1000 bytes, the 1500 would let the first save
  // through and leave 500, too little for the second.
  vor::ScopedDiskBudget room(jpeg.size() + jpeg.size() / 2);
  // Later usage is compared with this value, so the checks hold even when something in the process
  // was counted before.
  const uint64_t before = vor::SandboxBudget::used();
  EXPECT_TRUE(save().first);
  EXPECT_EQ(vor::SandboxBudget::used(), before + jpeg.size());
  EXPECT_EQ(files(), 1u);
  auto refused = save();
  EXPECT_FALSE(refused.first);
  ASSERT_TRUE(refused.second);
  EXPECT_EQ(refused.second->code(), NSFileWriteOutOfSpaceError);
  EXPECT_EQ(refused.second->localizedDescription().rfind("no space: ", 0), 0u) << refused.second->localizedDescription();
  // The refused save leaves neither a file nor a charge behind: both figures are those after the
  // first save.
  EXPECT_EQ(files(), 1u);
  EXPECT_EQ(vor::SandboxBudget::used(), before + jpeg.size());
  PHPhotoLibrary::reset();
  EXPECT_EQ(vor::SandboxBudget::used(), before);
  // Lists the same path again, so `reset` must empty the store's folder and leave the folder
  // itself in place.
  EXPECT_EQ(files(), 0u);
}

TEST_F(PhotoLibraryTest, AChangeWhileUndecidedAsksFirst) {
  vor::ensureVips();
  void* buf = nullptr;
  size_t len = 0;
  vips::VImage::black(16, 16).cast(VIPS_FORMAT_UCHAR).write_to_buffer(".jpg", &buf, &len);
  const std::string jpeg(static_cast<char*>(buf), len);
  g_free(buf);
  struct Case {
    const char* prompt;
    const char* answer;  // given once the prompt waits for the user
    bool made;
    PHAuthorizationStatus addOnly;
  } cases[] = {
      {"allow", nullptr, true, PHAuthorizationStatusAuthorized},
      {"deny", nullptr, false, PHAuthorizationStatusDenied},
      {"none", "allow", true, PHAuthorizationStatusAuthorized},
      {"none", "deny", false, PHAuthorizationStatusDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.prompt) + (c.answer ? std::string(" then ") + c.answer : ""));
    // The previous case decided the add-only level, and a decided level would not be asked again.
    PHPhotoLibrary::reset();
    apply({{"assets", Json::array()}, {"prompt", c.prompt}});
    Inbox<std::pair<bool, rt::Ref<NSError>>> done;
    std::string id;
    PHPhotoLibrary::performChanges([&](PHAssetChangeRequest& r) { id = r.creationRequestForAssetFromImageData(jpeg); },
                                   [&](bool ok, rt::Ref<NSError> e) { done.put({ok, e}); });
    // Cases without an answer are settled by the configured prompt. With "none" the change has to
    // be held back until answerPrompt is called.
    if (c.answer) {
      ASSERT_TRUE(PHPhotoLibrary::promptOpen());
      ASSERT_TRUE(PHPhotoLibrary::waitIdleForTesting());
      {
        // Takes the inbox's own lock because `items` is read directly here, not through wait.
        std::lock_guard g(done.m);
        EXPECT_TRUE(done.items.empty()) << "nothing is changed while the prompt waits";
      }
      ASSERT_TRUE(PHPhotoLibrary::answerPrompt(c.answer));
    }
    auto result = done.wait().at(0);
    EXPECT_EQ(result.first, c.made);
    if (!c.made) {
      EXPECT_EQ(result.second->code(), PHPhotosErrorAccessUserDenied);
    }
    EXPECT_EQ(PHPhotoLibrary::authorizationStatusForAccessLevel(PHAccessLevelAddOnly), c.addOnly);
    // Adding asks for adding only: reading stays undecided.
    EXPECT_EQ(PHPhotoLibrary::authorizationStatusForAccessLevel(PHAccessLevelReadWrite), PHAuthorizationStatusNotDetermined);
    // Asks the device rather than fetching: read-write is still undecided, so a fetch would be
    // empty whether or not the photo was made.
    EXPECT_EQ(PHPhotoLibrary::deviceContents()["assets"].size(), c.made ? 1u : 0u);
  }
}

// Generated media is kept for later processes: a library made again takes the kept
// file (here one planted in its place) rather than generating it, and one that cannot
// be kept is generated all the same.
TEST_F(PhotoLibraryTest, GeneratedMediaIsKeptForLaterRuns) {
  vor::TempDir dir;
  // The cache folder is a process-wide setting; the old value is put back at the end for the tests
  // that follow.
  const std::string before = vor::photos::mediaCacheDirectory();
  const Json profile = {{"authorization", {{"readWrite", "authorized"}}},
                        {"assets", {{{"id", "g1"}, {"kind", "png"}, {"width", 40}, {"height", 30}}}}};
  // Gives an empty string for a file that cannot be read, so a failed read shows up as a mismatch
  // in the comparisons.
  auto contents = [](const std::string& path) {
    auto bytes = vor::FileManager::defaultManager().contentsAtPath(path);
    return bytes.ok() ? *bytes : std::string();
  };
  // The reset discards the store's copy, so each call has to take the bytes from the cache or
  // generate them again. Asking for the local path is what brings the data into being.
  auto read = [&] {
    PHPhotoLibrary::reset();
    apply(profile);
    auto asset = PHPhotoLibrary::fetchAssetWithLocalIdentifier("g1");
    EXPECT_TRUE(asset);
    auto path = asset ? vor::photos::localDataPath(*asset) : vor::Result<std::string>(vor::Error{-1, "no asset"});
    EXPECT_TRUE(path.ok());
    return path.ok() ? contents(*path) : std::string();
  };

  vor::photos::setMediaCacheDirectoryForTesting(dir.path() + "/cache");
  const std::string made = read();
  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(dir.path() + "/cache")) kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].extension(), ".PNG");
  EXPECT_EQ(contents(kept[0].string()), made);
  // Replaces the kept file with an 8 by 8 picture. The profile asks for 40 by 30, so getting these
  // bytes back proves that the cache was read and nothing generated.
  vips::VImage::black(8, 8).cast(VIPS_FORMAT_UCHAR).pngsave(kept[0].c_str());
  const std::string planted = contents(kept[0].string());
  EXPECT_EQ(read(), planted);

  // Files of earlier builds go, the oldest first, once there are many.
  for (int i = 0; i < 100; ++i) {
    std::string old = dir.path() + "/cache/old" + std::to_string(i) + ".PNG";
    std::ofstream(old) << "x";
    // The ages fall from 1000 hours for old0 to 901 for old99, which makes old0 the first to go; a
    // newly generated file is younger than them all.
    fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(1000 - i));
  }
  // Forces a new generation, after which the old files are expected to be trimmed. Equality with
  // `made` also shows that the same description yields the same bytes.
  fs::remove(kept[0]);
  EXPECT_EQ(read(), made);
  size_t left = 0;
  for (const auto& e : fs::directory_iterator(dir.path() + "/cache")) {
    ++left;
    EXPECT_NE(e.path().filename(), "old0.PNG");
  }
  // There were 100 old files plus the new one, so at least two must be gone. The new file and the
  // youngest old one have to survive.
  EXPECT_LT(left, 100u);
  EXPECT_TRUE(fs::exists(kept[0]));
  EXPECT_TRUE(fs::exists(dir.path() + "/cache/old99.PNG"));

  // A file where the cache's folder would be: generated, not kept.
  std::ofstream(dir.path() + "/blocked") << "x";
  // No folder can be created below a regular file, whatever the process's permissions, so the
  // failure does not depend on who runs the test.
  vor::photos::setMediaCacheDirectoryForTesting(dir.path() + "/blocked/cache");
  EXPECT_EQ(read(), made);
  vor::photos::setMediaCacheDirectoryForTesting(before);
}

TEST_F(PhotoLibraryTest, ProfileRefusesWrongShapes) {
  // One wrong shape each: a section that is no object, assets that are no array, an unknown kind,
  // an unknown status, an unknown prompt answer, and a "cloud" that is no object.
  for (const Json& bad : {Json("x"), Json{{"assets", "none"}}, Json{{"assets", {{{"kind", "raw"}}}}},
                          Json{{"authorization", {{"readWrite", "maybe"}}}}, Json{{"prompt", "later"}},
                          Json{{"assets", {{{"cloud", 1}}}}}}) {
    EXPECT_FALSE(PHPhotoLibrary::applyProfile(bad).ok()) << bad.dump();
  }
}

// --- the image manager ---------------------------------------------------------------------

struct DataResult {
  // Empty when the request brought no data; `info` then tells an asset left in iCloud from a
  // failure or a cancelled request.
  std::optional<std::string> data;
  std::string uti;
  UIImageOrientation orientation;
  PHRequestInfo info;
};

// Blocks until the one result is in. Tests rely on progress calls coming before it, and read what
// their handlers collected after this returns. Options are taken by value, so a caller can alter
// and reuse its own.
DataResult requestData(const rt::Ref<PHAsset>& asset, PHImageRequestOptions options = {}) {
  Inbox<DataResult> in;
  PHImageManager::defaultManager().requestImageDataForAsset(
      asset, std::move(options), [&](auto data, auto uti, auto o, auto info) { in.put({data, uti, o, info}); });
  return in.wait().at(0);
}

TEST_F(PhotoLibraryTest, DefaultLibraryHoldsGeneratedPhotosAndAClip) {
  // Leaving out "assets" gives the generated contents; an empty array, as in other tests, gives an
  // empty library.
  apply({{"authorization", {{"readWrite", "authorized"}}}});
  auto all = PHPhotoLibrary::fetchAssetsWithMediaType(PHAssetMediaTypeUnknown);
  ASSERT_EQ(all.size(), 5u);
  struct Row {
    const char* id;
    const char* uti;
    const char* loader;
    // Right stands for EXIF orientation 6: IMG_0002 is stored 1600 by 1200 and shown 1200 by 1600.
    UIImageOrientation orientation;
    int width, height;  // displayed
  };
  const std::vector<Row> rows = {
      {"IMG_0001", "public.jpeg", "jpegload_buffer", UIImageOrientationUp, 1600, 1200},
      {"IMG_0002", "public.jpeg", "jpegload_buffer", UIImageOrientationRight, 1200, 1600},
      {"IMG_0003", "public.heic", "heifload_buffer", UIImageOrientationUp, 1280, 960},
      {"IMG_0004", "com.compuserve.gif", "gifload_buffer", UIImageOrientationUp, 240, 160},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.id);
    auto asset = PHPhotoLibrary::fetchAssetWithLocalIdentifier(r.id);
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->pixelWidth(), r.width);
    EXPECT_EQ(asset->pixelHeight(), r.height);
    // The counter runs on through the process, so it is read anew in each row and compared before
    // this row's own decode below.
    uint64_t decodes = UIImage::decodesForTesting();
    auto got = requestData(asset);
    ASSERT_TRUE(got.data) << (got.info.error ? got.info.error->description() : std::string("no error"));
    EXPECT_EQ(got.uti, r.uti);
    EXPECT_EQ(got.orientation, r.orientation);
    EXPECT_EQ(UIImage::decodesForTesting(), decodes) << "the data's header gives the orientation";
    auto image = vips::VImage::new_from_buffer(got.data->data(), got.data->size(), "");
    // libvips records which loader recognised the bytes, so this checks the format of the data
    // itself and not just its declared type.
    EXPECT_EQ(image.get_string("vips-loader"), std::string(r.loader));
    auto decoded = UIImage::imageWithData(*got.data);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->size().width, r.width);
    EXPECT_EQ(decoded->size().height, r.height);
  }
  auto clip = PHPhotoLibrary::fetchAssetWithLocalIdentifier("IMG_0005");
  ASSERT_TRUE(clip);
  Inbox<rt::Ref<AVAsset>> in;
  PHImageManager::defaultManager().requestAVAssetForVideo(clip, {}, [&](auto a, auto) { in.put(a); });
  // An unedited video comes as a file-backed asset; for another kind the cast gives null. The raw
  // pointer outlives the vector returned by wait because the inbox still holds a reference.
  auto* file = dynamic_cast<AVURLAsset*>(in.wait().at(0).get());
  ASSERT_TRUE(file);
  auto info = vor::media::probeMediaInfo(file->path());
  ASSERT_TRUE(info.ok());
  EXPECT_TRUE(info->hasVideo && info->hasAudio);
  EXPECT_EQ(info->width, 320);
  EXPECT_NEAR(info->duration, 2.0, 0.1);
}

TEST_F(PhotoLibraryTest, ICloudDownloadsFollowTheirScript) {
  apply({{"authorization", {{"readWrite", "authorized"}}},
         {"assets",
          {{{"id", "ok"}, {"kind", "jpeg"}, {"width", 64}, {"height", 64}, {"cloud", {{"progress", {0.2, 0.7, 1}}}}},
           {{"id", "bad"}, {"kind", "jpeg"}, {"width", 64}, {"height", 64},
            {"cloud", {{"progress", {0.4}}, {"fail", true}}}},
           {{"id", "clip"}, {"kind", "edited"}, {"width", 64}, {"height", 48}, {"seconds", 0.4},
            {"cloud", {{"progress", {1}}}}}}}});
  // This reference is kept through the whole test, so the later isCloudOnly checks also show that
  // it follows the asset's current state.
  auto ok = PHPhotoLibrary::fetchAssetWithLocalIdentifier("ok");
  // Without network access: nothing, marked as in iCloud.
  auto offline = requestData(ok);
  // Default options do not allow network access, so the request ends at once without data instead
  // of downloading.
  EXPECT_FALSE(offline.data);
  EXPECT_TRUE(offline.info.inCloud);

  std::vector<double> steps;
  PHImageRequestOptions net;
  net.networkAccessAllowed = true;
  net.progressHandler = [&](double p, rt::Ref<NSError> e, bool&) {
    EXPECT_FALSE(e);
    steps.push_back(p);
  };
  auto online = requestData(ok, net);
  EXPECT_TRUE(online.data);
  EXPECT_FALSE(online.info.inCloud);
  // Exact comparison works because the profile's progress values are passed on unchanged.
  EXPECT_EQ(steps, (std::vector<double>{0.2, 0.7, 1}));
  EXPECT_FALSE(ok->isCloudOnly());

  std::vector<long> errors;
  net.progressHandler = [&](double, rt::Ref<NSError> e, bool&) {
    if (e) errors.push_back(e->code());
  };
  auto failed = requestData(PHPhotoLibrary::fetchAssetWithLocalIdentifier("bad"), net);
  EXPECT_FALSE(failed.data);
  ASSERT_TRUE(failed.info.error);
  EXPECT_EQ(failed.info.error->domain(), CloudPhotoLibraryErrorDomain);
  // A failed download is told twice: once to the progress handler, and again in the final result's
  // info.
  EXPECT_EQ(errors, std::vector<long>{81});

  // Stopping from the progress handler ends the request as cancelled.
  ASSERT_TRUE(PHPhotoLibrary::change({{"cloud", "ok"}, {"progress", {0.1, 0.5}}}).ok());
  net.progressHandler = [](double, rt::Ref<NSError>, bool& stop) { stop = true; };
  auto stopped = requestData(ok, net);
  EXPECT_FALSE(stopped.data);
  EXPECT_TRUE(stopped.info.cancelled);
  // A stopped download keeps nothing, so the asset still has to be fetched from iCloud.
  EXPECT_TRUE(ok->isCloudOnly());

  // An edited video comes as a composition once downloaded.
  Inbox<rt::Ref<AVAsset>> in;
  // The handler left from the previous step would stop this download too.
  net.progressHandler = nullptr;
  PHImageManager::defaultManager().requestAVAssetForVideo(PHPhotoLibrary::fetchAssetWithLocalIdentifier("clip"), net,
                                                          [&](auto a, auto) { in.put(a); });
  auto* composition = dynamic_cast<AVComposition*>(in.wait().at(0).get());
  ASSERT_TRUE(composition);
  EXPECT_TRUE(vor::media::probeMediaInfo(composition->sourcePath()).ok());
}

// A video's image is its first picture, upright: what the picker shows and hands on as
// the video's still.
TEST_F(PhotoLibraryTest, AVideosImageIsItsFirstPictureUpright) {
  namespace fx = vor::media::testing;
  std::string turned = (fx::MediaFixtures::shared().dir() / "library-turned.mp4").string();
  // The stream is copied without encoding it again, so the pictures stay as stored and the turn
  // exists as metadata that the reader has to apply.
  ASSERT_TRUE(fx::MediaFixtures::ffmpeg("-i '" + fx::fixture("video_only.mp4") + "' -c copy -metadata:s:v rotate=90 '" +
                                        turned + "'"));
  apply({{"authorization", {{"readWrite", "authorized"}}},
         {"assets",
          {{{"id", "clip"}, {"kind", "video"}, {"width", 64}, {"height", 48}, {"seconds", 0.4}},
           {{"id", "turned"}, {"kind", "video"}, {"width", 120}, {"height", 160}, {"file", turned}}}}});
  struct Row {
    const char* id;
    CGSize target;
    CGSize still;
  };
  // The still fits inside the target, keeps its proportions and is not enlarged. 64 by 48 stays as
  // it is in 1000 by 1000; in 32 by 32 the scale is the smaller of 32/64 and 32/48, so 0.5, giving
  // 32 by 24.
  const std::vector<Row> rows = {
      {"clip", {1000, 1000}, {64, 48}},
      {"clip", {32, 32}, {32, 24}},
      {"turned", {1000, 1000}, {120, 160}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.id) + " in " + std::to_string(r.target.width));
    Inbox<rt::Ref<UIImage>> in;
    PHImageManager::defaultManager().requestImageForAsset(PHPhotoLibrary::fetchAssetWithLocalIdentifier(r.id), r.target,
                                                          {}, [&](auto image, auto) { in.put(image); });
    rt::Ref<UIImage> still = in.wait().at(0);
    ASSERT_TRUE(still);
    // Together with the size below this shows that the turn was made in the pixels: "turned" is
    // 120 by 160 with no orientation left to apply.
    EXPECT_EQ(still->imageOrientation(), UIImageOrientationUp);
    EXPECT_EQ(still->size().width, r.still.width);
    EXPECT_EQ(still->size().height, r.still.height);
  }
}

}  // namespace
