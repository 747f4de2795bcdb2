#include "platform/media/MediaInput.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <set>

#include "platform/foundation/SandboxFolder.h"
#include "platform/foundation/testing/HangBound.h"
#include "platform/foundation/testing/ScopedTrustedCA.h"
#include "platform/media/testing/LoopbackServer.h"
#include "platform/media/testing/MediaFixtures.h"

namespace vor::media {

// Bounds a hang of another thread or process, never a speed: a loaded machine may
// leave one unscheduled for many seconds.
constexpr auto kHangBound = vor::kTestHangBound;
namespace {

using testing::fixture;
using testing::LoopbackServer;
using namespace std::chrono_literals;

class MediaInputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { av_log_set_level(AV_LOG_QUIET); }
};

struct Expect {
  const char* name;
  const char* videoCodec;  // "" when the file has no video
  const char* audioCodec;
  double duration;
};

TEST_F(MediaInputTest, ProbesEveryFixtureKind) {
  const Expect cases[] = {
      {"h264_aac.mp4", "h264", "aac", 3.0},
      {"h264_aac_faststart.mp4", "h264", "aac", 3.0},
      {"flv1_mp3.flv", "flv1", "mp3", 2.0},
      {"hevc_aac.ts", "hevc", "aac", 2.0},
      {"audio.mp3", "", "mp3", 2.0},
      {"audio.aac", "", "aac", 2.0},
      {"video_only.mp4", "h264", "", 2.0},
  };
  for (const Expect& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = probeMediaInfo(fixture(c.name));
    ASSERT_TRUE(info.ok()) << info.error().message;
    EXPECT_EQ(info->hasVideo, *c.videoCodec != 0);
    EXPECT_EQ(info->hasAudio, *c.audioCodec != 0);
    EXPECT_EQ(info->videoCodec, c.videoCodec);
    EXPECT_EQ(info->audioCodec, c.audioCodec);
    EXPECT_NEAR(info->duration, c.duration, 0.25);
    if (info->hasVideo) {
      EXPECT_EQ(info->width, 160);
      EXPECT_EQ(info->height, 120);
      EXPECT_NEAR(info->frameRate, 25, 0.01);
    }
  }
}

TEST_F(MediaInputTest, ReportsRotationFromTheDisplayMatrix) {
  std::string out = (testing::MediaFixtures::shared().dir() / "rotated.mp4").string();
  ASSERT_TRUE(testing::MediaFixtures::ffmpeg("-i '" + fixture("video_only.mp4") +
                                             "' -c copy -metadata:s:v rotate=90 '" + out + "'"));
  // This FFmpeg's muxer stores the tag as a matrix turning the picture 90° counter-
  // clockwise, which is 270° clockwise for display.
  auto info = probeMediaInfo(out);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->rotation, 270);
}

// A still is the stream's first picture as stored, with the turn its display matrix
// asks for; a source without pictures gives none.
TEST_F(MediaInputTest, FirstStillIsTheFirstPictureWithItsTurn) {
  auto red = firstVideoStill(fixture("red.mp4"));
  ASSERT_TRUE(red.ok()) << red.error().message;
  EXPECT_EQ(red->pixels.width, 160);
  EXPECT_EQ(red->pixels.height, 120);
  EXPECT_EQ(red->rotation, 0);
  RGBA8 centre = red->pixels.at(80, 60);
  EXPECT_GT(centre.r, 200);
  EXPECT_LT(centre.g, 60);
  EXPECT_LT(centre.b, 60);
  EXPECT_EQ(centre.a, 255);

  std::string out = (testing::MediaFixtures::shared().dir() / "still-rotated.mp4").string();
  ASSERT_TRUE(testing::MediaFixtures::ffmpeg("-i '" + fixture("video_only.mp4") +
                                             "' -c copy -metadata:s:v rotate=90 '" + out + "'"));
  auto turned = firstVideoStill(out);
  ASSERT_TRUE(turned.ok()) << turned.error().message;
  EXPECT_EQ(turned->pixels.width, 160);
  EXPECT_EQ(turned->rotation, 270);

  for (const char* none : {"audio.mp3", "garbage.mp4"}) {
    auto still = firstVideoStill(fixture(none));
    ASSERT_FALSE(still.ok()) << none;
    EXPECT_LT(still.error().code, 0) << none;
  }
}

TEST_F(MediaInputTest, UnreadableSourcesFailWithACause) {
  for (const char* url : {"garbage.mp4", "truncated.mp4"}) {
    SCOPED_TRACE(url);
    auto in = MediaInput::open(classifySource(fixture(url)), {});
    ASSERT_FALSE(in.ok());
    EXPECT_LT(in.error().code, 0);
    EXPECT_FALSE(in.error().message.empty());
  }
  auto missing = MediaInput::open(classifySource("/nonexistent/v.mp4"), {});
  EXPECT_EQ(missing.ok() ? 0 : missing.error().code, AVERROR(ENOENT));
  EXPECT_FALSE(MediaInput::open(classifySource("concat:/etc/hostname"), {}).ok());
}

TEST_F(MediaInputTest, SendsOnlyWellFormedHeadersAndRefusesProtectedKeys) {
  LoopbackServer server;
  server.serveFile("/v.mp4", fixture("h264_aac_faststart.mp4"));
  ASSERT_TRUE(server.start());
  InputOptions opts;
  opts.format = {
      {"headers", "X-Good: 1\r\nX-Cr: 2\rInjected: 1\r\nX-Lf: 3\nInjected2: 1\r\nNo colon\r\n"},
      {"user_agent", "UA/1"},
      {"referer", "http://page.example/\r\nInjected3: 1"},
      {"tls_verify", "0"},
      {"protocol_whitelist", "file,http,tcp"},
      {"no_such_option", "1"},
  };
  auto in = MediaInput::open(classifySource(server.url("/v.mp4")), opts);
  ASSERT_TRUE(in.ok()) << in.error().message;
  auto reqs = server.requestsFor("/v.mp4");
  ASSERT_FALSE(reqs.empty());
  for (auto& r : reqs) {
    EXPECT_EQ(r.header("X-Good"), "1");
    EXPECT_EQ(r.header("User-Agent"), "UA/1");
    EXPECT_EQ(r.header("Referer"), "");
    for (const char* h : {"X-Cr", "X-Lf", "Injected", "Injected2", "Injected3"})
      EXPECT_FALSE(r.headers.count(h)) << h;
  }
  auto refused = (*in)->refusedOptions();
  for (const char* k : {"headers", "referer", "tls_verify", "protocol_whitelist"})
    EXPECT_NE(std::find(refused.begin(), refused.end(), k), refused.end()) << k;
  auto unused = (*in)->unusedOptions();
  EXPECT_NE(std::find(unused.begin(), unused.end(), "no_such_option"), unused.end());
}

TEST_F(MediaInputTest, PageHeadersStayWithTheSourcesServer) {
  const std::string playlist = fixture("hls/index.m3u8");
  const auto dir = std::filesystem::path(playlist).parent_path();
  LoopbackServer source, other;
  source.serveDir("/hls", dir.string());
  other.serveDir("/hls", dir.string());
  ASSERT_TRUE(source.start());
  ASSERT_TRUE(other.start());
  // The same playlist, its segments named on the other server.
  std::string text;
  {
    std::ifstream in(playlist);
    for (std::string line; std::getline(in, line);)
      text += (line.empty() || line[0] == '#' ? line : other.url("/hls/" + line)) + "\n";
  }
  source.server().Get("/elsewhere.m3u8", [text](const httplib::Request&, httplib::Response& res) {
    res.set_content(text, "application/vnd.apple.mpegurl");
  });
  for (const char* path : {"/hls/index.m3u8", "/elsewhere.m3u8"}) {
    SCOPED_TRACE(path);
    InputOptions opts;
    opts.format = {{"headers", "X-Token: t\r\n"}};
    auto in = MediaInput::open(classifySource(source.url(path)), opts);
    ASSERT_TRUE(in.ok()) << in.error().message;
  }
  size_t segmentsHere = 0;
  for (auto& r : source.requests()) {
    EXPECT_EQ(r.header("X-Token"), "t") << r.path;
    segmentsHere += r.path.find(".ts") != std::string::npos;
  }
  EXPECT_GT(segmentsHere, 0u);
  ASSERT_FALSE(other.requests().empty());
  for (auto& r : other.requests()) EXPECT_FALSE(r.headers.count("X-Token")) << r.path;
}

TEST_F(MediaInputTest, PageHeadersAndCookiesDoNotFollowARedirect) {
  const std::string clip = fixture("h264_aac_faststart.mp4");
  const std::string auth = "Authorization: Bearer t\r\n";
  struct Case {
    const char* path;
    std::vector<std::pair<std::string, std::string>> format;
  };
  const Case cases[] = {
      {"/away", {{"headers", auth}}},
      {"/away", {{"cookies", ""}}},
      {"/here", {{"headers", auth}, {"cookies", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    LoopbackServer source, other;
    source.serveFile("/v.mp4", clip);
    other.serveFile("/v.mp4", clip);
    source.server().Get("/away", [&other](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(other.url("/v.mp4"), 302);
    });
    source.server().Get("/here", [&source](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(source.url("/v.mp4"), 301);
    });
    ASSERT_TRUE(source.start());
    ASSERT_TRUE(other.start());
    InputOptions opts;
    opts.format = c.format;
    // Scoped to the source's host and port, as the player scopes a page's cookie.
    for (auto& [key, value] : opts.format) {
      if (key == "cookies") value = "sid=secret; path=/; domain=127.0.0.1:" + std::to_string(source.port()) + "\n";
    }
    auto in = MediaInput::open(classifySource(source.url(c.path)), opts);
    // The redirected source still opens, without what belonged to the first request.
    ASSERT_TRUE(in.ok()) << in.error().message;
    EXPECT_GE((*in)->bestStream(AVMEDIA_TYPE_VIDEO), 0);
    auto first = source.requestsFor(c.path);
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(first.front().headers.count("Authorization") || first.front().headers.count("Cookie"));
    std::vector<LoopbackServer::Request> after = other.requests();
    for (auto& r : source.requestsFor("/v.mp4")) after.push_back(r);
    ASSERT_FALSE(after.empty());
    for (auto& r : after) {
      EXPECT_FALSE(r.headers.count("Authorization")) << r.path;
      EXPECT_FALSE(r.headers.count("Cookie")) << r.path;
    }
  }
}

TEST_F(MediaInputTest, AFileSourceCannotReachTheNetworkThroughAPlaylist) {
  LoopbackServer server;
  server.serveFile("/seg.ts", fixture("hevc_aac.ts"));
  ASSERT_TRUE(server.start());
  auto playlist = testing::MediaFixtures::shared().dir() / "remote.m3u8";
  std::ofstream(playlist) << "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n"
                          << server.url("/seg.ts") << "\n#EXT-X-ENDLIST\n";
  auto in = MediaInput::open(classifySource(playlist.string()), {});
  if (in.ok()) {
    AVPacket* pkt = av_packet_alloc();
    EXPECT_LT(av_read_frame((*in)->context(), pkt), 0);
    av_packet_free(&pkt);
  }
  EXPECT_TRUE(server.requests().empty());
}

// A local playlist names files its caller never judged: another folder's recording, or
// one beside it through a name. None is opened, whoever asks: information, a still, a
// player's input; the playlist fails and says what it named. The file itself opens.
TEST_F(MediaInputTest, ALocalFileOpensNothingItNames) {
  auto dir = testing::MediaFixtures::shared().dir();
  std::filesystem::create_directories(dir / "elsewhere");
  std::filesystem::copy_file(fixture("hevc_aac.ts"), dir / "elsewhere" / "secret.ts",
                             std::filesystem::copy_options::overwrite_existing);
  for (const std::string& entry : {(dir / "elsewhere" / "secret.ts").string(), std::string("elsewhere/secret.ts"),
                                  "file://" + (dir / "elsewhere" / "secret.ts").string()}) {
    SCOPED_TRACE(entry);
    auto playlist = dir / "local.m3u8";
    std::ofstream(playlist) << "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n" << entry << "\n#EXT-X-ENDLIST\n";
    auto info = probeMediaInfo(playlist.string());
    ASSERT_FALSE(info.ok()) << "a playlist's entry was read: " << info->duration << " s";
    EXPECT_NE(info.error().message.find("a local media file is read alone"), std::string::npos) << info.error().message;
    EXPECT_FALSE(firstVideoStill(playlist.string()).ok());
    InputOptions noProbe;
    noProbe.findStreamInfo = false;
    auto in = MediaInput::open(classifySource("file://" + playlist.string()), noProbe);
    if (in.ok()) {
      AVPacket* pkt = av_packet_alloc();
      EXPECT_LT(av_read_frame((*in)->context(), pkt), 0);
      av_packet_free(&pkt);
    }
  }
  EXPECT_TRUE(probeMediaInfo((dir / "elsewhere" / "secret.ts").string()).ok());
}

// Every demuxer of the linked FFmpeg is judged for a local file: only those that read
// the one file they are given may open it. A playlist, manifest, list, sequence or
// session description names other files or opens sockets: a new FFmpeg's new demuxer
// fails this test until it is judged.
TEST_F(MediaInputTest, OnlyDemuxersThatReadOneFileOpenALocalFile) {
  const std::set<std::string> oneFile = {
      "mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm", "avi", "flv", "mpegts", "mpeg", "mp3", "aac", "wav", "ogg",
      "flac", "amr", "amrnb", "amrwb", "caf", "gif", "png_pipe", "jpeg_pipe", "webp_pipe"};
  void* it = nullptr;
  std::set<std::string> allowed;
  while (const AVInputFormat* f = av_demuxer_iterate(&it)) {
    if (isLocalFormat(f->name)) allowed.insert(f->name);
  }
  EXPECT_EQ(allowed, oneFile);
  for (const char* many : {"hls", "dash", "imf", "concat", "image2", "sdp", "rtsp", "webm_dash_manifest", "ffmetadata"}) {
    EXPECT_FALSE(isLocalFormat(many)) << many;
  }
}

// Each of these files names an outside file (or a socket): refused by its format, said
// with its format's name, before a demuxer reads it; nothing of the outside file is read.
TEST_F(MediaInputTest, AFileOfAFormatThatNamesOtherFilesIsRefusedByItsFormat) {
  auto dir = testing::MediaFixtures::shared().dir() / "hostile";
  std::filesystem::create_directories(dir);
  const std::string secret = fixture("h264_aac.mp4");
  std::ifstream png(fixture("frame.png"), std::ios::binary);
  const std::string pngBytes((std::istreambuf_iterator<char>(png)), std::istreambuf_iterator<char>());
  struct Case {
    const char* name;
    std::string text;
    const char* format;
  };
  const Case cases[] = {
      {"live.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:8\n#EXTINF:8,\nlive.m3u8\n#EXTINF:8,\nlive.m3u8\n", "hls"},
      {"d.mpd",
       "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
       "mediaPresentationDuration=\"PT3S\" profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\">\n"
       "<Period><AdaptationSet mimeType=\"video/mp4\"><Representation id=\"1\" bandwidth=\"100000\" "
       "width=\"160\" height=\"120\"><BaseURL>file://" + secret + "</BaseURL></Representation>"
       "</AdaptationSet></Period></MPD>\n",
       "dash"},
      // FFmpeg built without its IMF demuxer reads this as no media: refused all the same.
      {"cpl.xml", "<?xml version=\"1.0\"?>\n<CompositionPlaylist xmlns=\"http://www.smpte-ra.org/schemas/2067-3/2016\">"
                  "<ContentTitle>x</ContentTitle></CompositionPlaylist>\n", nullptr},
      {"list.ffconcat", "ffconcat version 1.0\nfile " + secret + "\n", "concat"},
      {"frame%d.png", pngBytes, "image2"},
      {"s.sdp", "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\nm=video 5004 RTP/AVP 96\n"
                "a=rtpmap:96 H264/90000\n", "sdp"},
      {"meta.txt", ";FFMETADATA1\ntitle=x\n", "ffmetadata"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir / c.name).string();
    std::ofstream(path, std::ios::binary) << c.text;
    auto info = probeMediaInfo(path);
    ASSERT_FALSE(info.ok()) << "opened as " << info->format << ", " << info->duration << " s";
    EXPECT_EQ(info.error().code, AVERROR_INVALIDDATA);
    if (c.format) {
      EXPECT_NE(info.error().message.find(std::string("(") + c.format + ")"), std::string::npos) << info.error().message;
      EXPECT_NE(info.error().message.find("a local media file is read alone"), std::string::npos) << info.error().message;
    }
    EXPECT_FALSE(firstVideoStill(path).ok());
  }
}

// Every format a local file may be still opens, read by its descriptor as the features
// hand it over, and named as the caller names it.
TEST_F(MediaInputTest, EverySingleFileFormatOpensByItsDescriptor) {
  auto dir = testing::MediaFixtures::shared().dir() / "formats";
  std::filesystem::create_directories(dir);
  const std::string v = "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 ";
  const std::string a = "-f lavfi -i sine=frequency=440:sample_rate=8000:duration=1 ";
  const std::pair<const char*, std::string> made[] = {
      {"a.wav", a + "-c:a pcm_s16le"},
      {"a.ogg", a + "-c:a libvorbis"},
      {"a.flac", a + "-c:a flac"},
      {"a.caf", a + "-c:a pcm_s16le"},
      {"a.amr", ""},
      {"v.mkv", v + "-c:v mpeg4"},
      {"v.avi", v + "-c:v mpeg4"},
      {"v.mpg", v + "-c:v mpeg2video -f vob"},
      {"v.gif", v + "-frames:v 3"},
      {"v.png", v + "-frames:v 1"},
      {"v.jpg", v + "-frames:v 1"},
  };
  // FFmpeg has no AMR encoder here: frames that carry no speech.
  std::ofstream(dir / "a.amr", std::ios::binary) << "#!AMR\n" << std::string(200, '\x7c');
  for (const auto& [name, args] : made) {
    SCOPED_TRACE(name);
    const std::string path = (dir / name).string();
    if (!args.empty()) ASSERT_TRUE(testing::MediaFixtures::ffmpeg(args + " '" + path + "'"));
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    InputOptions named;
    named.name = std::string("_doc/") + name;
    auto info = probeMediaInfo("/proc/self/fd/" + std::to_string(fd.get()), named);
    EXPECT_TRUE(info.ok()) << info.error().message;
  }
  for (const char* kept : {"h264_aac.mp4", "flv1_mp3.flv", "hevc_aac.ts", "audio.mp3", "audio.aac"}) {
    EXPECT_TRUE(probeMediaInfo(fixture(kept)).ok()) << kept;
  }
  // A refusal names the file as its caller does, never the descriptor.
  const std::string list = (dir / "x.m3u8").string();
  std::ofstream(list) << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nv.avi\n#EXT-X-ENDLIST\n";
  FileDescriptor fd(::open(list.c_str(), O_RDONLY | O_CLOEXEC));
  InputOptions named;
  named.name = "_doc/x.m3u8";
  auto refused = probeMediaInfo("/proc/self/fd/" + std::to_string(fd.get()), named);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("_doc/x.m3u8"), std::string::npos) << refused.error().message;
  EXPECT_EQ(refused.error().message.find("/proc/"), std::string::npos) << refused.error().message;
}

// A FIFO, a device or a link named as a media file is refused at once: nothing waits
// for a writer that never comes.
TEST_F(MediaInputTest, OnlyARegularFileIsOpened) {
  auto dir = testing::MediaFixtures::shared().dir() / "special";
  std::filesystem::create_directories(dir);
  const std::string fifo = (dir / "fifo.mp4").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = (dir / "link.mp4").string();
  std::filesystem::create_symlink(fixture("h264_aac.mp4"), link);
  for (const std::string& path : {fifo, std::string("/dev/zero"), link, dir.string()}) {
    SCOPED_TRACE(path);
    auto pending = std::async(std::launch::async, [&] { return probeMediaInfo(path); });
    ASSERT_EQ(pending.wait_for(kHangBound), std::future_status::ready);
    auto info = pending.get();
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error().code, AVERROR(EACCES)) << info.error().message;
  }
  EXPECT_EQ(probeMediaInfo((dir / "missing.mp4").string()).error().code, AVERROR(ENOENT));
}

// Whatever a format does, a local file's open ends by its deadline: here a live playlist
// (let in for the test) whose entries are refused, which FFmpeg reloads for ever.
TEST_F(MediaInputTest, ALocalOpenEndsByItsDeadline) {
  const auto list = testing::MediaFixtures::shared().dir() / "endless.m3u8";
  std::ofstream(list) << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nelsewhere.ts\n";
  std::atomic<bool> giveUp{false};
  InputOptions opts;
  opts.localFormatsForTesting = "hls";
  opts.localDeadline = 500ms;
  opts.interrupted = [&] { return giveUp.load(); };
  auto pending = std::async(std::launch::async, [&] { return MediaInput::open(classifySource(list.string()), opts); });
  const bool ended = pending.wait_for(kHangBound) == std::future_status::ready;
  giveUp = true;
  ASSERT_TRUE(ended) << "the open outlived its deadline";
  auto in = pending.get();
  ASSERT_FALSE(in.ok());
  EXPECT_EQ(in.error().code, AVERROR(ETIMEDOUT)) << in.error().message;
}

// A page may not listen to the error answer of a refused playlist: the refusal is said
// on standard error, once for the file however often it is opened.
TEST_F(MediaInputTest, ARefusedLocalPlaylistIsSaidOncePerFile) {
  auto dir = testing::MediaFixtures::shared().dir();
  auto playlist = dir / "said-once.m3u8";
  std::ofstream(playlist) << "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nother.ts\n#EXT-X-ENDLIST\n";
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(probeMediaInfo(playlist.string()).ok());
  std::string said = ::testing::internal::GetCapturedStderr();
  std::string line = "vorland: cannot open " + playlist.string() + ": it is ";
  size_t first = said.find(line);
  ASSERT_NE(first, std::string::npos) << said;
  EXPECT_NE(said.find("(hls)", first), std::string::npos) << said;
  EXPECT_EQ(said.find(line, first + 1), std::string::npos) << said;
}

// A concat list opens its entries in inputs of its own, outside the rules above (no
// certificate check, no time-out): such a list is not opened, its entries not fetched.
TEST_F(MediaInputTest, AConcatListIsNotOpened) {
  LoopbackServer server;
  server.serveFile("/seg.ts", fixture("hevc_aac.ts"));
  auto list = testing::MediaFixtures::shared().dir() / "list.ffconcat";
  std::ofstream(list) << "ffconcat version 1.0\nfile seg.ts\n";
  server.serveFile("/list.ffconcat", list.string());
  ASSERT_TRUE(server.start());
  EXPECT_FALSE(MediaInput::open(classifySource(server.url("/list.ffconcat")), {}).ok());
  EXPECT_TRUE(server.requestsFor("/seg.ts").empty());
  // The list's format cannot be let back in through the options.
  InputOptions opts;
  opts.format = {{"format_whitelist", "concat,mpegts"}};
  EXPECT_FALSE(MediaInput::open(classifySource(server.url("/list.ffconcat")), opts).ok());
  EXPECT_TRUE(server.requestsFor("/seg.ts").empty());
}

// A TCP port that accepts connections into its backlog and never answers.
class DeadServer {
 public:
  DeadServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 8);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~DeadServer() { close(fd_); }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Accepts one connection (and keeps it open, silent); false after `limit`.
  bool acceptOne(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
    held_.push_back(accept(fd_, nullptr, nullptr));
    return true;
  }
  void closeHeld() {
    for (int c : held_) close(c);
    held_.clear();
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> held_;
};

TEST_F(MediaInputTest, InterruptEndsABlockedOpen) {
  DeadServer dead;
  std::atomic<bool> abort{false};
  InputOptions opts;
  opts.interrupted = [&] { return abort.load(); };
  opts.ioTimeout = 60s;
  auto pending = std::async(std::launch::async, [&] {
    auto r = MediaInput::open(classifySource(dead.url("/v.mp4")), opts);
    return r.ok() ? 0 : r.error().code;
  });
  ASSERT_TRUE(dead.acceptOne(kHangBound));
  abort = true;
  ASSERT_EQ(pending.wait_for(kHangBound), std::future_status::ready);
  EXPECT_EQ(pending.get(), AVERROR_EXIT);
  dead.closeHeld();
}

TEST_F(MediaInputTest, IoTimeoutEndsAnOpenOnASilentServer) {
  DeadServer dead;
  InputOptions opts;
  opts.ioTimeout = 300ms;
  auto pending = std::async(std::launch::async, [&] {
    return MediaInput::open(classifySource(dead.url("/v.mp4")), opts).ok();
  });
  ASSERT_EQ(pending.wait_for(kHangBound), std::future_status::ready);
  EXPECT_FALSE(pending.get());
}

// A loopback port nobody listens on.
int closedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Options that would turn the open into a server waiting for any peer are refused:
// the open connects, finds nobody and fails at once instead of waiting.
TEST_F(MediaInputTest, OptionsCannotMakeAStreamSourceListen) {
  struct Case {
    const char* scheme;
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"rtmp", "listen", "1"},          {"rtmp", "rtmp_listen", "1"},
      {"rtmp", "timeout", "60"},        {"rtsp", "rtsp_flags", "listen"},
      {"rtsp", "rtsp_flags", "+listen"}, {"rtsp", "rtsp_flags", "2"},
      {"rtsp", "listen_timeout", "60"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scheme) + " " + c.key + "=" + c.value);
    const std::string url = std::string(c.scheme) + "://127.0.0.1:" + std::to_string(closedPort()) + "/app/s";
    std::atomic<bool> abort{false};
    InputOptions opts;
    opts.format = {{c.key, c.value}};
    opts.interrupted = [&] { return abort.load(); };
    auto pending = std::async(std::launch::async, [&] {
      auto r = MediaInput::open(classifySource(url), opts);
      return r.ok() ? 0 : r.error().code;
    });
    const bool ended = pending.wait_for(kHangBound) == std::future_status::ready;
    abort = true;
    EXPECT_TRUE(ended) << "the open is waiting for a peer";
    const int code = pending.get();
    EXPECT_LT(code, 0);
    EXPECT_NE(code, AVERROR_EXIT);
  }
}

TEST_F(MediaInputTest, HttpsVerifiesAgainstTheTrustedAuthorities) {
  auto certs = testing::TestCertificates::make(testing::MediaFixtures::shared().dir() / "tls");
  ASSERT_TRUE(certs.ok());
  LoopbackServer server(certs.serverCertPem, certs.serverKeyPem);
  server.serveFile("/v.mp4", fixture("h264_aac_faststart.mp4"));
  ASSERT_TRUE(server.start());
  InputOptions insecure;
  insecure.format = {{"tls_verify", "0"}};
  ScopedTrustedCA trust;
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    trust.trust("");
    EXPECT_FALSE(MediaInput::open(classifySource(server.url("/v.mp4", host)), insecure).ok());
    trust.trust(certs.caPem);
    auto in = MediaInput::open(classifySource(server.url("/v.mp4", host)), {});
    EXPECT_TRUE(in.ok()) << (in.ok() ? "" : in.error().message);
  }
}

}  // namespace
}  // namespace vor::media
