// The player over loopback HTTP(S): what is sent, errors, stalls, redirects, HLS,
// certificate checks and a dead server.
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "packages/playback/VLPlayer.h"
#include "packages/playback/testing/PlayerTestSupport.h"
#include "platform/foundation/testing/HangBound.h"
#include "platform/foundation/testing/ScopedTrustedCA.h"
#include "platform/media/MediaInput.h"
#include "platform/media/testing/LoopbackServer.h"

namespace vor::playback::testing {

// Bounds a hang of another thread or process, never a speed: a loaded machine may
// leave one unscheduled for many seconds.
constexpr auto kHangBound = vor::kTestHangBound;
namespace {

using media::testing::Gate;
using media::testing::LoopbackServer;
using namespace std::chrono_literals;

class VLPlayerNetworkTest : public PlayerTest {
 protected:
  // Serves `file` at `path`, sending the first `holdAt` bytes at once; then either
  // holds the rest until `gate` opens (`cut` false) or closes the connection (`cut`
  // true). Later requests are served whole.
  static void serveInterrupted(LoopbackServer& server, const std::string& path, const std::string& file,
                               size_t holdAt, Gate* gate, bool cut) {
    // The handler and its content provider run after this function has returned, so they share
    // ownership of the body and the flag.
    auto body = std::make_shared<std::string>(LoopbackServer::readFile(file));
    auto first = std::make_shared<std::atomic<bool>>(true);
    server.server().Get(path, [=](const httplib::Request&, httplib::Response& res) {
      // The exchange hands true to one request only, even if two arrive on different server
      // threads.
      const bool interrupt = first->exchange(false);
      res.set_content_provider(body->size(), "video/mp4",
                               [=](size_t offset, size_t length, httplib::DataSink& sink) {
                                 if (interrupt && offset >= holdAt) {
                                   // Returning false breaks off the response. With `cut` set the
                                   // gate is not touched and may be null; a gate that stays shut
                                   // past the bound also ends in a cut.
                                   if (cut || !gate->wait(kHangBound)) return false;
                                 }
                                 size_t end = offset + std::min<size_t>(length, 4096);
                                 // Ends a block exactly at the hold: with `holdAt` 10000 the
                                 // writes end at 4096, 8192 and 10000, and the next call starts at
                                 // the hold.
                                 if (interrupt && offset < holdAt) end = std::min(end, holdAt);
                                 return sink.write(body->data() + offset, end - offset);
                               });
    });
  }
};

TEST_F(VLPlayerNetworkTest, SendsTheUserAgentRefererAndCookie) {
  LoopbackServer server;
  server.serveFile("/v.mp4", fixture("h264_aac_faststart.mp4"));
  ASSERT_TRUE(server.start());
  auto p = makePlayer(server.url("/v.mp4"), true, [](VLPlayerOptions& o) {
    // Both spellings are given with different values; the server must see only the second one's.
    o.setFormatOptionValue("user_agent", "Core/1");
    o.setFormatOptionValue("user-agent", "Page/2");
    o.setFormatOptionValue("headers", "Cookie:sid=abc; lang=en\r\nReferer:http://page.example/\r\n");
    o.setFormatOptionIntValue("reconnect", 2);
    o.setFormatOptionValue("dns_cache_clear", "1");
  });
  Recorder r(p.get());
  p->prepareToPlay();
  // Also ends when the player finishes, so a failed open shows at the next assertion instead of
  // waiting for the limit.
  ASSERT_TRUE(pumpUntil([&] { return p->isPreparedToPlay() || r.finished(); })) << r.describe();
  ASSERT_TRUE(p->isPreparedToPlay()) << r.describe();
  auto requests = server.requestsFor("/v.mp4");
  // Without this, a server that saw no request would let the loop below pass without checking
  // anything.
  ASSERT_FALSE(requests.empty());
  for (auto& req : requests) {
    EXPECT_EQ(req.header("User-Agent"), "Page/2");
    EXPECT_EQ(req.header("Referer"), "http://page.example/");
    EXPECT_EQ(req.header("Cookie"), "sid=abc; lang=en");
  }
}

// The source is asked as the input opens, off the creating thread; an answer spanning
// lines is not sent.
TEST_F(VLPlayerNetworkTest, ACookieSourceIsReadWhenTheInputOpens) {
  for (std::string answer : {"sid=late; lang=en", "a=1\r\nX-Injected: 2"}) {
    SCOPED_TRACE(answer);
    LoopbackServer server;
    server.serveFile("/v.mp4", fixture("h264_aac_faststart.mp4"));
    ASSERT_TRUE(server.start());
    // Atomic because the source writes them on another thread while this one reads.
    std::atomic<bool> askedHere{false}, asked{false};
    const auto creator = std::this_thread::get_id();
    auto p = makePlayer(server.url("/v.mp4"), true, [&](VLPlayerOptions& o) {
      o.setCookieSource([&, answer] {
        asked = true;
        askedHere = std::this_thread::get_id() == creator;
        return answer;
      });
    });
    // Creating the player must not ask for the cookie yet; only opening the input does.
    EXPECT_FALSE(asked);
    Recorder r(p.get());
    p->prepareToPlay();
    ASSERT_TRUE(pumpUntil([&] { return p->isPreparedToPlay() || r.finished(); })) << r.describe();
    ASSERT_TRUE(p->isPreparedToPlay()) << r.describe();
    EXPECT_TRUE(asked);
    EXPECT_FALSE(askedHere);
    auto requests = server.requestsFor("/v.mp4");
    ASSERT_FALSE(requests.empty());
    for (auto& req : requests) {
      // An answer with a line break is dropped whole: not even its first part, a=1, may arrive as
      // a cookie.
      EXPECT_EQ(req.header("Cookie"), answer.find('\n') == std::string::npos ? answer : "");
      EXPECT_FALSE(req.headers.count("X-Injected"));
    }
  }
}

TEST_F(VLPlayerNetworkTest, ARedirectToAnotherServerDoesNotCarryTheCookie) {
  LoopbackServer target;
  target.serveFile("/v.mp4", fixture("h264_aac_faststart.mp4"));
  ASSERT_TRUE(target.start());
  // Another port of the same address, and another host name.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    LoopbackServer origin;
    const std::string elsewhere = target.url("/v.mp4", host);
    origin.server().Get("/v.mp4", [&](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(elsewhere);
    });
    ASSERT_TRUE(origin.start());
    // The target serves both rounds, so its count is noted here and only the requests added by
    // this round are checked.
    const size_t seen = target.requests().size();
    auto p = makePlayer(origin.url("/v.mp4"), true,
                        [](VLPlayerOptions& o) { o.setFormatOptionValue("headers", "Cookie:sid=abc\r\n"); });
    Recorder r(p.get());
    p->prepareToPlay();
    ASSERT_TRUE(pumpUntil([&] { return p->isPreparedToPlay() || r.finished(); })) << r.describe();
    ASSERT_TRUE(p->isPreparedToPlay()) << r.describe();
    ASSERT_FALSE(origin.requests().empty());
    // Shows that the cookie was sent at all; otherwise its absence at the target would prove
    // nothing.
    EXPECT_EQ(origin.requests().front().header("Cookie"), "sid=abc");
    auto reached = target.requests();
    // At least one new request must have followed the redirect, or the loop below would have
    // nothing to check.
    ASSERT_GT(reached.size(), seen);
    for (size_t i = seen; i < reached.size(); ++i) EXPECT_FALSE(reached[i].headers.count("Cookie"));
  }
}

TEST_F(VLPlayerNetworkTest, NotFoundFinishesWithAnError) {
  LoopbackServer server;
  ASSERT_TRUE(server.start());
  auto p = makePlayer(server.url("/missing.mp4"));
  Recorder r(p.get());
  p->prepareToPlay();
  // Play is asked for before the outcome is known, so the error must end a player that is already
  // meant to play.
  p->play();
  ASSERT_TRUE(pumpUntil([&] { return r.finished(); })) << r.describe();
  EXPECT_TRUE(r.finished(VLFinishReasonPlaybackError));
  // Opening failed, so preparation must not have been announced on the way to the error.
  EXPECT_EQ(r.count("prepared"), 0);
}

TEST_F(VLPlayerNetworkTest, AStallPostsBitFourAndRecoveryThree) {
  const std::string file = fixture("h264_aac_faststart.mp4");
  Gate gate;
  LoopbackServer server;
  // Enough for the start-up buffer (2 s of 3), then the network goes quiet.
  serveInterrupted(server, "/v.mp4", file, std::filesystem::file_size(file) * 88 / 100, &gate, false);
  ASSERT_TRUE(server.start());
  auto p = makePlayer(server.url("/v.mp4"));
  Recorder r(p.get());
  // At speed 4, two seconds of buffered media play out in half a second, so the stall comes soon.
  p->setPlaybackRate(4);
  p->prepareToPlay();
  p->play();
  ASSERT_TRUE(pumpUntil([&] { return r.sawLoad(VLLoadStateStalled) || r.finished(); })) << r.describe();
  ASSERT_TRUE(r.sawLoad(VLLoadStateStalled)) << r.describe();
  // The gate is still shut, so this state 3 comes from the start-up and not from a recovery.
  EXPECT_TRUE(r.sawLoad(3));
  const size_t stall = r.find("load", 0, [](const Event& e) { return e.loadState & VLLoadStateStalled; });
  // The position holds while stalled.
  const double held = p->currentPlaybackTime();
  // Stopping more than 0.2 s before the end shows that the clock did not run on through the
  // missing part.
  EXPECT_LT(held, p->duration() - 0.2);
  gate.open();
  ASSERT_TRUE(pumpUntil([&] { return r.finished(); })) << r.describe();
  // The search starts after the stall; from the beginning it would find the state 3 of the
  // start-up.
  EXPECT_GE(r.find("load", stall + 1, [](const Event& e) { return e.loadState == 3; }), 0) << r.describe();
  EXPECT_TRUE(r.finished(VLFinishReasonPlaybackEnded)) << r.describe();
}

TEST_F(VLPlayerNetworkTest, AConnectionCutMidFileStallsThenFails) {
  const std::string file = fixture("h264_aac_faststart.mp4");
  LoopbackServer server;
  // The null gate is not used, because a cut returns before the gate is looked at.
  serveInterrupted(server, "/v.mp4", file, std::filesystem::file_size(file) * 88 / 100, nullptr, true);
  ASSERT_TRUE(server.start());
  auto p = makePlayer(server.url("/v.mp4"));
  Recorder r(p.get());
  p->setPlaybackRate(4);
  p->prepareToPlay();
  p->play();
  ASSERT_TRUE(pumpUntil([&] { return r.finished(); })) << r.describe();
  // A negative index means that no stall was recorded. It is kept signed so that the next check
  // can tell, before the order is compared.
  int stall = r.find("load", 0, [](const Event& e) { return e.loadState & VLLoadStateStalled; });
  EXPECT_GE(stall, 0) << r.describe();
  EXPECT_TRUE(r.finished(VLFinishReasonPlaybackError)) << r.describe();
  // The buffered media plays out first, so the stall must be announced before the error is.
  EXPECT_LT(stall, r.find("finished"));
}

// A cut before the start-up buffer has filled, at points before and after the first
// pictures decode, still ends with an error rather than buffering for ever.
TEST_F(VLPlayerNetworkTest, AConnectionCutDuringStartUpFails) {
  const std::string file = fixture("h264_aac_faststart.mp4");
  for (int percent : {6, 12, 30}) {
    SCOPED_TRACE(percent);
    LoopbackServer server;
    // At 6 percent of a file of 100000 bytes, the first response ends after 6000 bytes; later
    // requests get what they ask for.
    serveInterrupted(server, "/v.mp4", file, std::filesystem::file_size(file) * percent / 100, nullptr, true);
    ASSERT_TRUE(server.start());
    // A short I/O time-out, so the cut shows as an error soon.
    auto p = makePlayer(server.url("/v.mp4"), true,
                        [](VLPlayerOptions& o) { o.setFormatOptionIntValue("rw_timeout", 500'000); });
    Recorder r(p.get());
    p->prepareToPlay();
    p->play();
    ASSERT_TRUE(pumpUntil([&] { return r.finished(); })) << r.describe();
    EXPECT_TRUE(r.finished(VLFinishReasonPlaybackError)) << r.describe();
    // A stall is expected here even if no picture was decoded yet, since it outranks the missing
    // first frames in the load state.
    int stall = r.find("load", 0, [](const Event& e) { return e.loadState & VLLoadStateStalled; });
    EXPECT_GE(stall, 0) << r.describe();
    EXPECT_LT(stall, r.find("finished"));
    // Ends this round's player while its server and recorder are still alive.
    p->shutdown();
  }
}

TEST_F(VLPlayerNetworkTest, PlayableDurationIsZeroUntilDataArrives) {
  const std::string file = fixture("h264_aac_faststart.mp4");
  Gate gate;
  LoopbackServer server;
  // A hold at byte 0 keeps back the whole body, so the player has connected but has no media to
  // read.
  serveInterrupted(server, "/v.mp4", file, 0, &gate, false);
  ASSERT_TRUE(server.start());
  auto p = makePlayer(server.url("/v.mp4"));
  EXPECT_EQ(p->playableDuration(), 0);
  p->prepareToPlay();
  p->play();
  // Waits until the request has arrived, so the zeros below are read during the opening and not
  // before it. The next line checks the result.
  pumpUntil([&] { return !server.requests().empty(); });
  ASSERT_FALSE(server.requests().empty());
  EXPECT_EQ(p->playableDuration(), 0);
  EXPECT_EQ(p->currentPlaybackTime(), 0);
  gate.open();
  ASSERT_TRUE(pumpUntil([&] { return p->isPreparedToPlay() && p->playableDuration() > 0; }));
  // Buffered media is counted up to the highest timestamp read, which must not pass the announced
  // duration.
  EXPECT_LE(p->playableDuration(), p->duration());
}

TEST_F(VLPlayerNetworkTest, HlsPlaylists) {
  const std::string playlist = fixture("hls/index.m3u8");
  const auto dir = std::filesystem::path(playlist).parent_path();
  // The same segments as a live playlist: no end marker, so no duration.
  {
    // The inner block closes both streams, so the new playlist is fully written before the server
    // can read it. It lies beside the original, so relative segment names still resolve.
    std::ifstream in(playlist);
    std::ofstream live(dir / "live.m3u8");
    for (std::string line; std::getline(in, line);)
      if (line.find("ENDLIST") == std::string::npos && line.find("PLAYLIST-TYPE") == std::string::npos)
        live << line << "\n";
  }
  LoopbackServer server;
  server.serveDir("/hls", dir.string());
  ASSERT_TRUE(server.start());

  auto vod = makePlayer(server.url("/hls/index.m3u8"));
  Recorder r(vod.get());
  // At speed 8, three seconds of media take under half a second.
  vod->setPlaybackRate(8);
  vod->prepareToPlay();
  vod->play();
  ASSERT_TRUE(pumpUntil([&] { return r.finished(); })) << r.describe();
  EXPECT_TRUE(r.finished(VLFinishReasonPlaybackEnded)) << r.describe();
  EXPECT_NEAR(vod->duration(), 3, 0.25);
  // Reaching the end is not enough: pictures must have been shown on the way.
  EXPECT_GT(vod->statsForTesting().presentedFrames, 0);

  auto live = makePlayer(server.url("/hls/live.m3u8"));
  live->prepareToPlay();
  live->play();
  ASSERT_TRUE(pumpUntil([&] { return live->isPreparedToPlay(); }));
  EXPECT_EQ(live->duration(), 0);
  // Playback must have left the start first, or a seek to 0 could not be told from no seek.
  ASSERT_TRUE(live->waitForTesting([](const EngineStats& s) { return s.position > 0.1; }, kHangBound));
  const double now = live->currentPlaybackTime();
  live->setCurrentPlaybackTime(0);  // a live source does not seek
  // An accepted seek would drop the position towards 0; an ignored one lets it stay or move on.
  EXPECT_GE(live->currentPlaybackTime(), now);
  EXPECT_NE(live->playbackState(), VLPlaybackStateSeekingBackward);
}

TEST_F(VLPlayerNetworkTest, HttpsPlaysOnlyWithTheTrustedAuthority) {
  auto certs = media::testing::TestCertificates::make(media::testing::MediaFixtures::shared().dir() / "tls");
  ASSERT_TRUE(certs.ok());
  LoopbackServer server(certs.serverCertPem, certs.serverKeyPem);
  server.serveFile("/v.mp4", fixture("h264_aac_faststart.mp4"));
  ASSERT_TRUE(server.start());
  for (bool trusted : {false, true}) {
    SCOPED_TRACE(trusted ? "trusted" : "untrusted");
    // Lives for one round, so the trust given in the second does not depend on what the first one
    // left.
    ScopedTrustedCA trust(trusted ? certs.caPem : "");
    // In FFmpeg the value 0 turns certificate checks off. The untrusted round must fail all the
    // same, so this option must not get its way.
    auto p = makePlayer(server.url("/v.mp4"), true,
                        [](VLPlayerOptions& o) { o.setFormatOptionIntValue("tls_verify", 0); });
    Recorder r(p.get());
    p->prepareToPlay();
    ASSERT_TRUE(pumpUntil([&] { return p->isPreparedToPlay() || r.finished(); })) << r.describe();
    // Each round must have exactly one outcome: prepared with the authority trusted, a playback
    // error without it.
    EXPECT_EQ(p->isPreparedToPlay(), trusted);
    EXPECT_EQ(r.finished(VLFinishReasonPlaybackError), !trusted);
  }
}

TEST_F(VLPlayerNetworkTest, ShutdownIsBoundedOnADeadServer) {
  // A port that accepts connections and never answers.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  // The port stays 0, so the system picks a free one, which getsockname reads back after the bind.
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // From here the system completes connections by itself, so the player can connect before accept
  // is called.
  ASSERT_EQ(listen(fd, 4), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/v.mp4";

  // Its reads wait an hour: only the interrupt can end them while the test runs.
  auto p = makePlayer(url, true, [](VLPlayerOptions& o) { o.setFormatOptionIntValue("rw_timeout", 3'600'000'000); });
  Recorder r(p.get());
  p->prepareToPlay();
  p->play();
  pollfd pfd{fd, POLLIN, 0};
  // A listening socket becomes readable when a connection waits, so the shutdown below meets a
  // player that has really connected.
  ASSERT_EQ(poll(&pfd, 1, 180'000), 1);
  int held = accept(fd, nullptr, nullptr);
  p->shutdown();
  // The read thread was interrupted and ended, closing its connection, rather than left
  // blocked behind the shutdown (which would hold it open for the hour).
  // The request it sent comes first; then the end of the connection.
  ssize_t got = 1;
  // Starts at 1 so that the loop runs at least once. It reads past the request until recv gives 0
  // for a closed connection or -1 for an error.
  for (char buf[4096]; got > 0;) {
    pollfd closed{held, POLLIN, 0};
    // The limit is three minutes for each wait, far below the hour of the read time-out, so that
    // time-out cannot be what closes the connection.
    ASSERT_EQ(poll(&closed, 1, 180'000), 1) << "the connection was left open";
    got = recv(held, buf, sizeof buf, 0);
  }
  // Zero is an orderly close; a reset would give -1 and fail here.
  EXPECT_EQ(got, 0);
  // Runs what was posted before the shutdown; those events must be dropped, so the recorder stays
  // empty.
  loop().runUntilIdle();
  EXPECT_TRUE(r.events.empty()) << r.describe();
  close(held);
  close(fd);
}

}  // namespace
}  // namespace vor::playback::testing
