/*
 * Drives the gallery's save action through the hosted application and checks both what the page
 * hears and how many assets the photo library holds afterwards. Every call carries its own
 * callback id, and the answers are looked up under that id. The tests cover three things in turn:
 * which sources are accepted, how the permission state changes the answer, and how a remote image
 * is fetched from a loopback HTTPS server. A refused or failed save must answer once and leave the
 * library as it was.
 */
#include "plugins/gallery/testing/GalleryFixture.h"

#include <gtest/gtest.h>

namespace {

using namespace vor::gallery::testing;

TEST_F(GalleryTest, SaveAddsLocalImagesAndVideosAndRefusesWhatLiesOutside) {
  std::string doc = t_.app()->appInfo()->documentPath();
  fs::create_directories(doc);
  std::ofstream(doc + "/a photo.jpg", std::ios::binary) << libraryBytes("L");
  fs::copy_file(vor::media::testing::MediaFixtures::shared().path("video_only.mp4"), doc + "/clip.mp4");
  std::ofstream(doc + "/note.txt") << "not an image";
  size_t before = assetCount();

  struct Row {
    Json target;
    int status;
    int code;         // error code, or 0
    bool added;
    const char* kind; // of the new asset
  };
  // The first and third rows name one file in two ways. The text file lies in the document folder
  // too, so it gets as far as the library and brings back the library's own error. Paths outside
  // the folder, an empty text, a number and an array are answered with -3.
  const std::vector<Row> rows = {
      {"_doc/a photo.jpg", 1, 0, true, "jpeg"},
      {doc + "/clip.mp4", 1, 0, true, "video"},
      {vor::URL::fileURLWithPath(doc + "/a photo.jpg").toString(), 1, 0, true, "jpeg"},
      {"_doc/note.txt", 2, static_cast<int>(PHPhotosErrorInvalidResource), false, ""},
      {"/etc/hosts", 2, -3, false, ""},
      {"file:///etc/hosts", 2, -3, false, ""},
      {"_doc/../../../etc/hosts", 2, -3, false, ""},
      {"", 2, -3, false, ""},
      {5, 2, -3, false, ""},
      {Json::array({"_doc/a photo.jpg"}), 2, -3, false, ""},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.target.dump());
    std::string cb = "s" + std::to_string(n++);
    // Counted again for each row, because earlier rows have already added to the same library.
    size_t count = assetCount();
    ASSERT_TRUE(t_.call("Gallery", "save", Json::array({r.target, cb})).ok());
    auto a = waitAnswers(cb);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].status, r.status) << a[0].text;
    if (r.code) {
      EXPECT_EQ(a[0].message.value("code", 0), r.code) << a[0].text;
    }
    EXPECT_EQ(assetCount(), count + (r.added ? 1 : 0));
    if (r.added) {
      // rfind from position 0 can match only at the start, so a result of 0 means the path begins
      // with the document folder's file URL.
      EXPECT_EQ(a[0].message["path"].get<std::string>().rfind("file://" + doc, 0), 0u);
      EXPECT_EQ(PHPhotoLibrary::deviceContents()["assets"].back()["kind"], r.kind);
    }
  }
  // Three of the ten rows add an asset. The photo is saved twice, so saving the same file again
  // makes a second asset.
  EXPECT_EQ(assetCount(), before + 3);
}

TEST_F(GalleryTest, SaveAnswersByPermission) {
  std::string doc = t_.app()->appInfo()->documentPath();
  fs::create_directories(doc);
  std::ofstream(doc + "/a.jpg", std::ios::binary) << libraryBytes("L");
  struct Row {
    const char* status;
    const char* prompt;
    int code;  // 0: saved
  };
  // A denied library answers 2 although the prompt is set to allow: the prompt matters only while
  // the status is notDetermined.
  const std::vector<Row> rows = {
      {"denied", "allow", 2}, {"restricted", "allow", 1}, {"limited", "allow", 0},
      {"notDetermined", "allow", 0}, {"notDetermined", "deny", 2},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.status) + " " + r.prompt);
    library(r.status, r.prompt);
    std::string cb = "perm" + std::to_string(n++);
    ASSERT_TRUE(t_.call("Gallery", "save", Json::array({"_doc/a.jpg", cb})).ok());
    auto a = waitAnswers(cb);
    ASSERT_EQ(a.size(), 1u);
    if (r.code) {
      EXPECT_EQ(a[0].status, 2);
      EXPECT_EQ(a[0].message["code"], r.code);
    } else {
      EXPECT_EQ(a[0].status, 1) << a[0].text;
    }
  }
}

TEST_F(GalleryTest, SaveFetchesRemoteImagesOverVerifiedHttps) {
  auto certs = vor::media::testing::TestCertificates::make(fs::path(t_.sandbox()) / "certs");
  ASSERT_TRUE(certs.ok());
  // The test authority is trusted while this object lives, so it has to stay in scope until the
  // last request is answered.
  vor::ScopedTrustedCA trust(certs.caPem);
  std::string png = libraryBytes("S");
  vor::media::testing::LoopbackServer server(certs.serverCertPem, certs.serverKeyPem);
  // The handler keeps its own copy of the bytes, as it runs for the server and not in this
  // function.
  server.server().Get("/a.png", [png](const httplib::Request&, httplib::Response& res) { res.set_content(png, "image/png"); });
  server.server().Get("/gone", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  ASSERT_TRUE(server.start());
  std::string base = "https://127.0.0.1:" + std::to_string(server.port());
  size_t before = assetCount();

  ASSERT_TRUE(t_.call("Gallery", "save", Json::array({base + "/a.png", "remote"})).ok());
  auto a = waitAnswers("remote");
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(a[0].status, 1) << a[0].text;
  // A fetched image is answered with a library address, where a local one is answered with its
  // file URL.
  EXPECT_EQ(a[0].message["path"].get<std::string>().rfind("assets-library://asset/asset.PNG?id=", 0), 0u);
  EXPECT_EQ(assetCount(), before + 1);

  ASSERT_TRUE(t_.call("Gallery", "save", Json::array({base + "/gone", "gone"})).ok());
  auto b = waitAnswers("gone");
  ASSERT_EQ(b.size(), 1u);
  // The server's 404 becomes code -6, and the count below shows that nothing of the response was
  // saved.
  EXPECT_EQ(b[0].message["code"], -6);
  EXPECT_EQ(assetCount(), before + 1);
}

}  // namespace
