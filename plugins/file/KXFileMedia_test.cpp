// Media information on media generated here with the ffmpeg command and libvips.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vips/vips8>

#include "core/net/LMRImageLoader.h"
#include "core/data/QXVideoInfoModel.h"
#include "platform/media/testing/LoopbackServer.h"
#include "platform/media/testing/MediaFixtures.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/testing/HeldQueue.h"
#include "platform/ui/UIImage.h"
#include "plugins/file/KXFile.h"
#include "plugins/file/testing/FileTestApp.h"

namespace fs = std::filesystem;
using vor::media::testing::LoopbackServer;
using vor::media::testing::MediaFixtures;

namespace {

// The first line a command prints (trailing newline dropped).
std::string commandOutput(const std::string& command) {
  // pclose as the deleter also waits for the command to end, so no child process is left behind.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return "";
  // A line longer than 511 characters would be cut here; the digests and bit rates asked for are
  // far shorter.
  std::array<char, 512> buf{};
  std::string out;
  if (fgets(buf.data(), buf.size(), pipe.get())) out = buf.data();
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Keeps spaces and shell characters in a path literal. The text itself must hold no single quote,
// which would end the quoting early.
std::string shellQuoted(const std::string& s) { return "'" + s + "'"; }

// Drives the page's actions from call to answer. Both helpers run the main loop until the callback
// has been answered, then check that it was answered exactly once, so every test using them also
// checks against lost and doubled answers.
class KXFileMediaTest : public FileTestApp {
 protected:
  // Generates `name` in the private documents with ffmpeg `args` (output appended).
  std::string make(const std::string& name, const std::string& args) {
    std::string out = doc_ + "/" + name;
    fs::create_directories(fs::path(out).parent_path());
    // A failed ffmpeg run is recorded but does not stop the test, so the checks on the missing
    // file will fail after it.
    EXPECT_TRUE(MediaFixtures::ffmpeg(args + " " + shellQuoted(out))) << args;
    return out;
  }
  LMRPageAnswer info(const std::string& action, const std::string& pagePath) {
    return call(action, vor::Json{{"filePath", pagePath}});
  }
  // `call` puts the options into params; these actions read them from position 1.
  LMRPageAnswer call(const std::string& action, const vor::Json& options) {
    // A fresh id for each call keeps answers apart; the prefix differs from the one in imageInfo,
    // though both share the counter.
    std::string cb = "m" + std::to_string(++calls_);
    auto r = t_.call("File", action, vor::Json::array({cb, options}));
    EXPECT_TRUE(r.ok()) << r.error().message;
    // The work is done in a queue and answered through the main loop, so the loop must run here.
    // The bound turns a lost answer into a failure instead of a hang.
    t_.loop().runUntil([&] { return t_.sink().countFor(cb) > 0; }, kHangBound);
    // A late second answer would show here.
    t_.loop().runUntilIdle();
    auto answers = t_.sink().answersFor(cb);
    EXPECT_EQ(answers.size(), 1u) << action << " " << options.dump();
    // With no answer an empty one is returned, so the caller's own checks fail rather than reading
    // past the end.
    return answers.empty() ? LMRPageAnswer{} : answers[0];
  }
  // Here the arguments follow the callback id one by one, source first and then the save path,
  // where `call` passes one options object.
  LMRPageAnswer imageInfo(const vor::Json& args) {
    std::string cb = "i" + std::to_string(++calls_);
    vor::Json all = vor::Json::array({cb});
    for (const auto& a : args) all.push_back(a);
    auto r = t_.call("File", "getImageInfo", all);
    EXPECT_TRUE(r.ok()) << r.error().message;
    t_.loop().runUntil([&] { return t_.sink().countFor(cb) > 0; }, kHangBound);
    t_.loop().runUntilIdle();
    auto answers = t_.sink().answersFor(cb);
    EXPECT_EQ(answers.size(), 1u) << all.dump();
    return answers.empty() ? LMRPageAnswer{} : answers[0];
  }
};

TEST_F(KXFileMediaTest, DigestsMatchTheSystemToolsForEveryAlgorithmSpelling) {
  // The empty file ends the read loop on its first pass, before any data has reached the digest.
  put(doc_ + "/empty.bin", "");
  std::string thousand;
  // The length is no multiple of the 256-byte reads: three full ones make 768 bytes and the last
  // brings 232. The values wrap around, so zero bytes and high bytes occur too.
  for (int i = 0; i < 1000; ++i) thousand += static_cast<char>(i * 7 + 3);
  put(doc_ + "/k.bin", thousand);
  // An unset `algorithm` leaves the option out altogether. The "sha256" case pins the fallback: an
  // unknown name is answered with MD5.
  struct Case {
    const char* file;
    std::optional<std::string> algorithm;
    bool sha1;
  } cases[] = {
      {"empty.bin", std::nullopt, false}, {"empty.bin", "sha1", true}, {"k.bin", "SHA1", true},
      {"k.bin", "Sha1", true},            {"k.bin", "md5", false},     {"k.bin", "sha256", false},
      {"k.bin", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.algorithm.value_or("(none)"));
    vor::Json options{{"filePath", std::string("_doc/") + c.file}};
    if (c.algorithm) options["digestAlgorithm"] = *c.algorithm;
    auto a = call("getFileInfo", options);
    ASSERT_EQ(a.status, 1) << a.text;
    std::string tool = c.sha1 ? "sha1sum " : "md5sum ";
    // The tools print the digest and then the file name, so only the first 40 or 32 characters are
    // compared.
    std::string expected = commandOutput(tool + shellQuoted(doc_ + "/" + c.file)).substr(0, c.sha1 ? 40 : 32);
    EXPECT_EQ(a.message["digest"], expected);
    EXPECT_EQ(a.message["size"], fs::file_size(doc_ + "/" + c.file));
  }
  // The well-known digests of nothing.
  EXPECT_EQ(call("getFileInfo", {{"filePath", "_doc/empty.bin"}}).message["digest"], "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(call("getFileInfo", {{"filePath", "_doc/empty.bin"}, {"digestAlgorithm", "SHA1"}}).message["digest"],
            "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST_F(KXFileMediaTest, DigestFailuresAnswerOnceWithThePlatformsError) {
  // The target exists and is readable, so the link case can only fail because of the link, not
  // because nothing is there.
  put(outside_ / "secret.txt", "secret");
  fs::create_directories(doc_ + "/folder");
  fs::create_symlink(outside_ / "secret.txt", doc_ + "/link.txt");
  // Code 4 is the missing-file error and 256 the unknown read error. Everything the page may not
  // reach must give 4, the same as a file that does not exist, while a folder it may reach gives
  // 256.
  struct Case {
    const char* name;
    vor::Json options;
    int code;
  } cases[] = {
      {"missing file", {{"filePath", "_doc/none.txt"}}, 4},
      {"a link leading out", {{"filePath", "_doc/link.txt"}}, 4},
      {"outside the roots", {{"filePath", outside_ / "secret.txt"}}, 4},
      {"climbing out", {{"filePath", "_doc/../../../secret.txt"}}, 4},
      {"a path that is no text", {{"filePath", 42}}, 4},
      {"no options", vor::Json(), 4},
      {"a folder has no digest", {{"filePath", "_doc/folder"}}, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = call("getFileInfo", c.options);
    // Status 2 is the error answer; the successful calls in these tests answer 1.
    EXPECT_EQ(a.status, 2);
    EXPECT_EQ(code(a), c.code) << a.text;
  }
}

// Audio of several codecs and sample rates: the duration is rounded up, the size is the
// file's, metadata comes under the container's format, and no video key appears.
TEST_F(KXFileMediaTest, AudioFilesAnswerDurationSizeAndMetadata) {
  // The durations show the rounding up: 3.2 seconds answer 4, 2.5 answer 3, and exactly 1 stays 1.
  // The codecs and sample rates differ so that the result does not hang on one container.
  struct Case {
    const char* name;
    std::string args;
    double duration;
    std::optional<std::string> format;  // metadata format expected
  } cases[] = {
      {"a.m4a", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=3.2 -c:a aac -b:a 64k "
                "-metadata title=Song -metadata artist=Ann -metadata album=First",
       4, "com.apple.itunes"},
      {"a.mp3", "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=2.5 -c:a libmp3lame -b:a 32k "
                "-metadata title=Song -metadata artist=Ann -metadata album=First",
       3, "org.id3"},
      {"a.wav", "-f lavfi -i sine=frequency=440:sample_rate=8000:duration=1 -c:a pcm_s16le", 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = make(c.name, c.args);
    auto a = info("getAudioInfo", std::string("_doc/") + c.name);
    ASSERT_EQ(a.status, 1) << a.text;
    EXPECT_EQ(a.message["duration"], c.duration);
    EXPECT_EQ(a.message["size"], fs::file_size(file));
    // These keys are written only when the file has a video track, so they must be absent, not
    // zero or empty.
    for (const char* key : {"orientation", "width", "height", "type", "bps", "fps", "resolution"}) {
      EXPECT_FALSE(a.message.contains(key)) << key;
    }
    // The WAV case is made without tags and expects no format, so its metadata is not looked at.
    if (c.format) {
      ASSERT_TRUE(a.message.contains(*c.format)) << a.text;
      EXPECT_EQ(a.message[*c.format]["title"], "Song");
      EXPECT_EQ(a.message[*c.format]["artist"], "Ann");
      EXPECT_EQ(a.message[*c.format]["album"], "First");
    }
  }
}

// The display matrix as stored: rotate=270 is a portrait phone video's (0, 1, -1, 0).
TEST_F(KXFileMediaTest, VideoOrientationSizesRatesAndResolution) {
  // The 2.2 seconds answer as 3 in every case below, since the turned copies keep the length of
  // this file.
  std::string plain = make("plain.mp4",
                           "-f lavfi -i testsrc=size=160x120:rate=25:duration=2.2 "
                           "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -b:v 200k");
  // `width` and `height` are the sizes as shown, so they trade places for the two quarter turns
  // and stay for the half turn. A null `rotate` uses the plain file itself.
  struct Case {
    const char* rotate;
    const char* orientation;
    double width, height;
  } cases[] = {
      {nullptr, "up", 160, 120}, {"270", "right", 120, 160}, {"90", "left", 120, 160}, {"180", "down", 160, 120}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation);
    std::string name = std::string("v_") + c.orientation + ".mp4";
    // Copying the stream without encoding it again changes only the stored rotation, so any
    // difference in the answers comes from the matrix.
    std::string file = c.rotate ? make(name, "-i " + shellQuoted(plain) + " -c copy -metadata:s:v:0 rotate=" + c.rotate)
                                : plain;
    std::string page = "_doc/" + fs::path(file).filename().string();
    auto a = info("getVideoInfo", page);
    ASSERT_EQ(a.status, 1) << a.text;
    EXPECT_EQ(a.message["orientation"], c.orientation);
    EXPECT_EQ(a.message["width"], c.width);
    EXPECT_EQ(a.message["height"], c.height);
    // The stored size, the same for all four cases, even where width and height above are swapped.
    EXPECT_EQ(a.message["resolution"], "160*120");
    EXPECT_EQ(a.message["type"], "video/mp4");
    EXPECT_EQ(a.message["duration"], 3.0);
    EXPECT_EQ(a.message["size"], fs::file_size(file));
    EXPECT_FLOAT_EQ(a.message["fps"].get<float>(), 25.0f);
    // ffprobe gives the rate of the video stream alone. If it printed nothing, stol would throw
    // and the test would fail here.
    long streamRate = std::stol(commandOutput("ffprobe -v error -select_streams v:0 -show_entries stream=bit_rate "
                                              "-of default=nw=1:nk=1 " + shellQuoted(file)));
    // Whole-number division matches the answer's own: both drop the remainder and do not round it.
    EXPECT_EQ(a.message["bps"], streamRate / 1000);
    // The muxer's own tag comes out under "software". It goes on with a version, so only its
    // beginning is compared.
    EXPECT_EQ(a.message["com.apple.itunes"]["software"].get<std::string>().rfind("Lavf", 0), 0u) << a.text;
  }
  // Audio and video together: the same keys, from the video track.
  fs::copy_file(MediaFixtures::shared().path("h264_aac.mp4"), doc_ + "/av.mp4");
  auto both = info("getAudioInfo", "_doc/av.mp4");
  ASSERT_EQ(both.status, 1) << both.text;
  EXPECT_EQ(both.message["resolution"], "160*120");
  EXPECT_EQ(both.message["duration"], 3.0);
}

TEST_F(KXFileMediaTest, WhatIsNoMediaAnswersTheErrorOnce) {
  put(doc_ + "/text.mp4", "this is no video, only text\n");
  put(doc_ + "/empty.mp3", "");
  // A real video behind the link, so the link case would succeed if links were followed.
  put(outside_ / "real.mp4", LoopbackServer::readFile(MediaFixtures::shared().path("video_only.mp4")));
  fs::create_symlink(outside_ / "real.mp4", doc_ + "/link.mp4");
  // The last page path is empty, which must be answered like the others and not leave the callback
  // waiting.
  for (const char* page : {"_doc/text.mp4", "_doc/empty.mp3", "_doc/none.mp4", "_doc/link.mp4", ""}) {
    SCOPED_TRACE(page);
    auto a = info("getVideoInfo", page);
    EXPECT_EQ(a.status, 2) << a.text;
  }
  // Damaged media is a case apart from plain text: the file comes from the shared fixtures and
  // must still end in an error answer.
  fs::copy_file(MediaFixtures::shared().path("garbage.mp4"), doc_ + "/garbage.mp4");
  EXPECT_EQ(info("getAudioInfo", "_doc/garbage.mp4").status, 2);
}

// FFmpeg's tags → the platform's common keys.
TEST(QXVideoInfoModelTags, CommonKeysAndFormats) {
  // An unset `key` means the tag has no common key. Matching ignores case, as "TITLE" shows, and
  // several tags may share one key: "encoder" and "encoded_by" both give "software".
  struct Case {
    const char* tag;
    std::optional<std::string> key;
  } cases[] = {{"title", "title"},         {"TITLE", "title"},          {"artist", "artist"},
               {"album", "album"},         {"composer", "creator"},     {"author", "author"},
               {"genre", "type"},          {"date", "creationDate"},    {"creation_time", "creationDate"},
               {"comment", "description"}, {"description", "description"}, {"copyright", "copyrights"},
               {"publisher", "publisher"}, {"encoder", "software"},     {"encoded_by", "software"},
               {"language", "language"},   {"location", "location"},    {"make", "make"},
               {"model", "model"},         {"major_brand", std::nullopt}, {"track", std::nullopt},
               {"", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(QXVideoInfoModel::commonKeyForTag(c.tag), c.key) << c.tag;
  // FFmpeg names this container by a comma-separated list of everything its reader handles, and
  // the whole list is passed as it stands.
  EXPECT_EQ(QXVideoInfoModel::metadataFormatFor("mov,mp4,m4a,3gp,3g2,mj2"), "com.apple.itunes");
  EXPECT_EQ(QXVideoInfoModel::metadataFormatFor("mp3"), "org.id3");
  EXPECT_EQ(QXVideoInfoModel::metadataFormatFor("ogg"), "org.xiph.vorbis-comment");
  // A container without a known metadata format gives nothing, not an empty name.
  EXPECT_EQ(QXVideoInfoModel::metadataFormatFor("mpegts"), std::nullopt);
}

// --- images ------------------------------------------------------------------------

std::string encoded(int width, int height, const char* suffix, int orientation = 0) {
  // Three bands of mid grey. The addition leaves libvips with floating-point pixels, hence the
  // cast back to bytes before encoding.
  vips::VImage image = vips::VImage::black(width, height, vips::VImage::option()->set("bands", 3)) + 128;
  image = image.cast(VIPS_FORMAT_UCHAR);
  // 0 leaves the tag out, so the encoder is given no explicit orientation.
  if (orientation) image.set("orientation", orientation);
  void* buf = nullptr;
  size_t size = 0;
  // The suffix chooses the encoder. libvips throws when it cannot write that format, which the
  // HEIC case below relies on.
  image.write_to_buffer(suffix, &buf, &size);
  // The bytes are copied first, because the buffer belongs to libvips' allocator and must be given
  // back with g_free.
  std::string out(static_cast<char*>(buf), size);
  g_free(buf);
  return out;
}

TEST_F(KXFileMediaTest, LocalImagesAnswerSizeOrientationTypeAndPath) {
  // `width` and `height` are as shown. The 40 by 20 picture with orientation 6 answers 20 by 40,
  // while orientation 3, a half turn, keeps 40 by 20.
  struct Case {
    const char* name;
    std::string bytes;
    double width, height;
    const char* orientation;
    const char* type;
  };
  std::vector<Case> cases = {
      {"a.png", encoded(40, 20, ".png"), 40, 20, "up", "png"},
      {"a.gif", encoded(40, 20, ".gif"), 40, 20, "up", "gif"},
      {"a.jpg", encoded(40, 20, ".jpg"), 40, 20, "up", "jpeg"},
      // EXIF 6: stored landscape, shown turned clockwise.
      {"turned.jpg", encoded(40, 20, ".jpg", 6), 20, 40, "right", "jpeg"},
      {"down.jpg", encoded(40, 20, ".jpg", 3), 40, 20, "down", "jpeg"},
  };
  try {
    // Added separately because encoding happens while the case is built: a throw inside the list
    // above would lose all the cases, where here the others still run.
    cases.push_back({"a.heic", encoded(32, 16, ".heic"), 32, 16, "up", "heic"});
  } catch (const vips::VError& e) {
    ADD_FAILURE() << "libvips cannot write HEIC here: " << e.what();
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(doc_ + "/" + c.name, c.bytes);
    auto a = imageInfo(vor::Json::array({std::string("_doc/") + c.name}));
    ASSERT_EQ(a.status, 1) << a.text;
    EXPECT_EQ(a.message["width"], c.width);
    EXPECT_EQ(a.message["height"], c.height);
    EXPECT_EQ(a.message["orientation"], c.orientation);
    EXPECT_EQ(a.message["type"], c.type);
    // The page gets a file URL of the real path, not the "_doc/" path it asked with.
    EXPECT_EQ(a.message["path"], "file://" + doc_ + "/" + c.name);
  }
}

// A PNG of `width` by `height` pixels whose data holds none of them: only a reading of
// its header can measure it.
std::string pngHeaderOnly(uint32_t width, uint32_t height) {
  // PNG numbers are big-endian: 10000, which is 0x2710, is written as the bytes 00 00 27 10.
  auto be = [](std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
  };
  // The CRC-32 that PNG puts after each chunk, worked out bit by bit without a table, which is
  // fast enough for a few bytes.
  auto crc = [](std::string_view bytes) {
    uint32_t c = 0xffffffffu;
    for (unsigned char b : bytes) {
      c ^= b;
      // The bracket is all ones when the lowest bit is set and zero otherwise, so the polynomial
      // is applied only for a set bit, without a branch.
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
  };
  // The type is kept in front of the data because the checksum covers both, while the length field
  // does not count the type.
  std::string chunk = "IHDR";
  be(chunk, width);
  be(chunk, height);
  // The explicit length is needed: the text holds zero bytes, and the first would otherwise end
  // it.
  chunk += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, no interlace
  std::string out = "\x89PNG\r\n\x1a\n";
  auto add = [&](const std::string& typed) {
    // Less the four letters of the type: the header chunk is 17 bytes here and is written with
    // length 13.
    be(out, static_cast<uint32_t>(typed.size() - 4));
    out += typed;
    be(out, crc(typed));
  };
  add(chunk);
  // Four letters of type and eight bytes of stream; the count is given because the stream has zero
  // bytes in it.
  add(std::string("IDAT\x78\x9c\x03\x00\x00\x00\x00\x01", 12));  // a stream of no bytes
  add("IEND");
  return out;
}

// An image's information is read from its header alone, off the main thread in the image
// readings' own queue: a 10000 by 10000 image is measured without a decode while a
// synchronous call answers meanwhile, one past the pixel limit is refused with why, and
// a burst past the queue's bound is refused at once.
TEST_F(KXFileMediaTest, ImageInfoReadsOnlyTheHeaderInItsOwnQueue) {
  // 10000 by 10000 is 100000000 pixels, exactly the limit, and must still be accepted. The second
  // file has 200000000 and must not.
  put(doc_ + "/huge.png", pngHeaderOnly(10000, 10000));
  put(doc_ + "/over.png", pngHeaderOnly(20000, 10000));
  // Taken before the call so that the later comparison shows no decode happened, whatever earlier
  // tests did.
  const uint64_t decodes = UIImage::decodesForTesting();
  auto huge = imageInfo(vor::Json::array({"_doc/huge.png"}));
  ASSERT_EQ(huge.status, 1) << huge.text;
  EXPECT_EQ(huge.message["width"], 10000);
  EXPECT_EQ(huge.message["height"], 10000);
  EXPECT_EQ(huge.message["type"], "png");
  EXPECT_EQ(UIImage::decodesForTesting(), decodes);
  auto over = imageInfo(vor::Json::array({"_doc/over.png"}));
  EXPECT_EQ(over.status, 2);
  // The whole message is compared, so the page is shown to learn both the size and the limit.
  EXPECT_EQ(over.message, (vor::Json{{"code", -1},
                                      {"message", "Failed to read picture information: the image is 20000 by 10000 "
                                                  "pixels, more than the 100000000 an image may have"}}));

  // With every runner of the queue held and one place left: the call takes it and waits
  // there, and the main thread answers a synchronous call meanwhile; the next is refused.
  vor::BoundedQueue& queue = KXFile::imageQueue();
  vor::HeldQueue held(queue, queue.capacity() - 1);
  // The rest of the test needs exactly one free place; with more, the second call would not be
  // refused.
  ASSERT_EQ(held.held(), queue.capacity() - 1);
  // Success here means only that the call was accepted. Its answer cannot come before the queue is
  // opened again.
  ASSERT_TRUE(t_.call("File", "getImageInfo", vor::Json::array({"held", "_doc/huge.png"})).ok());
  // The final `true` asks for a synchronous call, whose value comes back directly and not through
  // the sink.
  auto sync = t_.call("File", "convertAbsoluteFileSystem", vor::Json::array({doc_ + "/huge.png"}), true);
  ASSERT_TRUE(sync.ok() && sync.value());
  EXPECT_EQ(*sync.value(), "\"_doc/huge.png\"");
  // Still unanswered, so the synchronous call really was served while this one waited.
  EXPECT_EQ(t_.sink().countFor("held"), 0u);
  ASSERT_TRUE(t_.call("File", "getImageInfo", vor::Json::array({"refused", "_doc/huge.png"})).ok());
  // Read without running the loop: the refusal must already be there when the call returns.
  auto refused = t_.sink().answersFor("refused");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].message.value("message", ""), "Execution error: " + queue.refusal());
  // The queue has to be opened before the loop is run, or the waiting call would never be
  // answered.
  held.open();
  ASSERT_TRUE(t_.loop().runUntil([&] { return t_.sink().countFor("held") > 0; }, kHangBound));
  EXPECT_EQ(t_.sink().answersFor("held")[0].message["width"], 10000);
}

TEST_F(KXFileMediaTest, WhatIsNoImageAnswersMinusOne) {
  put(doc_ + "/note.txt", "hello");
  // A proper image outside the roots, so the two cases that lead to it would succeed if the path
  // were not refused.
  put(outside_ / "x.png", encoded(4, 4, ".png"));
  fs::create_symlink(outside_ / "x.png", doc_ + "/link.png");
  // An image's header, then more than an image file may hold (sparse: nothing written).
  put(doc_ + "/vast.png", pngHeaderOnly(10, 10));
  // One byte past the cap. The header at the front is good and small, so only the size of the file
  // can make this case fail.
  fs::resize_file(doc_ + "/vast.png", UIImage::kMaxFileBytes + 1);
  // The causes differ, yet the page must see the same code and text for each, with nothing added
  // about the cause.
  struct Case {
    const char* name;
    vor::Json args;
  } cases[] = {
      {"a text file", vor::Json::array({"_doc/note.txt"})},
      {"a missing file", vor::Json::array({"_doc/none.png"})},
      {"a link leading out", vor::Json::array({"_doc/link.png"})},
      {"past the image-file cap", vor::Json::array({"_doc/vast.png"})},
      {"outside the roots", vor::Json::array({outside_ / "x.png"})},
      {"no source", vor::Json::array()},
      {"a number", vor::Json::array({7})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = imageInfo(c.args);
    EXPECT_EQ(a.status, 2);
    EXPECT_EQ(a.message, (vor::Json{{"code", -1}, {"message", "Failed to read picture information"}})) << a.text;
  }
}

TEST_F(KXFileMediaTest, DownloadedImagesAreSavedOnlyWhereThePageMayWrite) {
  LoopbackServer server;
  std::string png = encoded(30, 10, ".png");
  server.server().Get("/a.png", [png](const httplib::Request&, httplib::Response& res) { res.set_content(png, "image/png"); });
  server.server().Get("/note", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
  server.server().Get("/gone", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  // 4096 bytes, four times the cap of 1024 set further down, so this download must be broken off
  // or refused.
  server.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(4096, 'x'), "image/png");
  });
  ASSERT_TRUE(server.start());

  // Nothing in this test makes the "got" folder, so saving into it also needs the folder to be
  // created.
  auto saved = imageInfo(vor::Json::array({server.url("/a.png"), "_doc/got/a.png"}));
  ASSERT_EQ(saved.status, 1) << saved.text;
  EXPECT_EQ(saved.message["path"], "file://" + doc_ + "/got/a.png");
  EXPECT_EQ(saved.message["width"], 30.0);
  EXPECT_EQ(saved.message["type"], "png");
  EXPECT_EQ(contents(doc_ + "/got/a.png"), png);

  // Without a save path the image is still measured, but there is no file to name and the path is
  // empty.
  auto unsaved = imageInfo(vor::Json::array({server.url("/a.png")}));
  ASSERT_EQ(unsaved.status, 1) << unsaved.text;
  EXPECT_EQ(unsaved.message["path"], "");

  const vor::Json downloadFailed{{"code", -1}, {"message", "Failed to download image"}};
  put(www_ + "/keep.png", "mine");
  put(outside_ / "keep.png", "theirs");
  fs::create_directories(doc_ + "/d");
  // The link lies in a folder the page may write to and leads to one it may not, so checking the
  // written path alone would let the file through.
  fs::create_symlink(outside_.path(), doc_ + "/d/out");
  // Set after the two good downloads, and needed by the "larger than the cap" case.
  LMRImageLoader::shared().setMaxBytesForTesting(1024);
  // `answer` separates two failures: most cases fail as a download, while "/note" arrives complete
  // and fails only when its text is read as an image.
  struct Case {
    const char* name;
    vor::Json args;
    vor::Json answer;
  } cases[] = {
      {"over the application's own files", vor::Json::array({server.url("/a.png"), "_www/keep.png"}), downloadFailed},
      {"outside the sandbox", vor::Json::array({server.url("/a.png"), outside_ / "keep.png"}), downloadFailed},
      {"through a link", vor::Json::array({server.url("/a.png"), "_doc/d/out/keep.png"}), downloadFailed},
      {"a root itself", vor::Json::array({server.url("/a.png"), "_doc"}), downloadFailed},
      {"not found", vor::Json::array({server.url("/gone")}), downloadFailed},
      {"larger than the cap", vor::Json::array({server.url("/big")}), downloadFailed},
      {"no image", vor::Json::array({server.url("/note")}),
       vor::Json{{"code", -1}, {"message", "Failed to read picture information"}}},
      {"a closed port", vor::Json::array({"http://127.0.0.1:1/a.png"}), downloadFailed},
      {"another scheme", vor::Json::array({"httpx://127.0.0.1/a.png"}), downloadFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = imageInfo(c.args);
    EXPECT_EQ(a.status, 2);
    EXPECT_EQ(a.message, c.answer) << a.text;
  }
  // The loader is shared by the whole process, so the small cap must not stay behind for other
  // tests.
  LMRImageLoader::shared().setMaxBytesForTesting(0);
  // The answers alone would not show a file overwritten before the refusal, so both targets are
  // read again.
  EXPECT_EQ(contents(www_ + "/keep.png"), "mine");
  EXPECT_EQ(contents(outside_ / "keep.png"), "theirs");
  // Failed downloads must leave the loader's list as well, not only answer their callbacks.
  EXPECT_EQ(LMRImageLoader::shared().pendingForTesting(), 0u);
}

}  // namespace
