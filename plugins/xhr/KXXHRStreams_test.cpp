#include "plugins/xhr/testing/XHRFixture.h"

#include <gtest/gtest.h>

namespace {

using namespace vor::xhr::testing;

TEST_F(KXXHRTest, TwoRequestsRunSideBySide) {
  open("one", server_.url("/utf8"));
  open("two", server_.url("/charset/gbk"));
  call("send", Json{"one", "cb1"});
  call("send", Json{"two", "cb2"});
  auto a = waitEnd("cb1");
  auto b = waitEnd("cb2");
  EXPECT_EQ(a[a.size() - 2].message["responseText"], kUtf8Body);
  EXPECT_EQ(b[b.size() - 2].message["responseText"], kGbText);
  EXPECT_EQ(plugin().connectionCountForTesting(), 0u);
}

// A fast body makes few whole-text events (the last one everything), written off the
// main thread, in order.
TEST_F(KXXHRTest, ALargeBodyMakesFewWholeTextEventsBuiltOffTheMainThread) {
  const std::string body = bigBody(size_t{8} << 20);
  open("u", server_.url("/big"));
  auto events = fetch("u", "cb");
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().message["status"], 200);
  EXPECT_EQ(brief(events.back().message), (Json{{"readyState", 4}, {"revSize", body.size()}}));
  std::vector<size_t> sizes;
  for (size_t i = 1; i + 1 < events.size(); ++i) {
    const LMRPageAnswer& a = events[i];
    sizes.push_back(a.message["revSize"].get<size_t>());
    // A large text's event is written on a worker; a small one costs the loop little.
    if (sizes.back() > XHRTransfer::kInlineEventBytes) {
      EXPECT_NE(a.thread, std::this_thread::get_id()) << i;
    }
    ASSERT_TRUE(a.message.contains("responseText"));
    EXPECT_TRUE(a.message["responseText"].get_ref<const std::string&>() == std::string_view(body).substr(0, sizes.back()))
        << i << ": not the body's first " << sizes.back() << " bytes";
  }
  // Doubling allows about a dozen; a loaded machine's pauses add a few (a pause shows
  // what is held), never one per chunk (128 here).
  for (size_t i = 1; i < sizes.size(); ++i) EXPECT_GT(sizes[i], sizes[i - 1]) << i;
  EXPECT_EQ(sizes.back(), body.size());
  EXPECT_LE(sizes.size(), 20u);
}

// A body's text is decoded once and held once, unescaped: every data event of a
// download whose length was announced shares the one text (each up to its own length)
// rather than a copy of it, and reads as the body so far; the text never moves to a
// larger buffer while events hold it, and holds the body's size however dense its
// escapes (a body of control bytes, six bytes each escaped, holds one each).
TEST_F(KXXHRTest, TheEventsOfADownloadShareOneText) {
  std::string sparse = bigBody(size_t{8} << 20);
  for (size_t i = 50; i + 2 < sparse.size(); i += 100) sparse.replace(i, 3, i % 200 == 50 ? "\n\"\\" : "\xc3\xa9!");
  // A JSON-like line: about a fifth of its bytes escaped, one of them as \u00XX.
  std::string dense;
  const std::string line = "{\"name\": \"caf\xc3\xa9\", \"path\": \"C:\\\\data\", \"note\": \"a\tb\x01\"}\n";
  while (dense.size() + line.size() <= (size_t{8} << 20)) dense += line;
  const std::string control(size_t{4} << 20, '\x01');
  for (const std::string* body : std::initializer_list<const std::string*>{&sparse, &dense, &control}) {
    SCOPED_TRACE(body == &sparse ? "sparse escapes" : body == &dense ? "dense escapes" : "control bytes");
    const std::string path = body == &sparse ? "/sparse" : body == &dense ? "/dense" : "/control";
    server_.server().Get(path, [body](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(body->size(), "text/plain; charset=utf-8",
                               [body](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return sink.write(body->data() + offset, std::min<size_t>(length, 64 << 10));
                               });
    });
    struct Sharing : LMRPageSink {
      std::shared_ptr<LMRPageSink> next;
      std::mutex mutex;
      std::set<const char*> buffers;
      size_t shared = 0;
      size_t mostHeld = 0;  // the largest text an event held
      void deliverAnswer(const LMRPageAnswer& a) override {
        if (a.sharedText && !a.sharedText->shared.empty()) {
          std::lock_guard g(mutex);
          buffers.insert(a.sharedText->shared.data());
          ++shared;
          mostHeld = std::max(mostHeld, a.sharedText->shared.size());
        }
        next->deliverAnswer(a);
      }
      void evaluateScript(const std::string&, uint64_t, const std::string&) override {}
    };
    auto sharing = std::make_shared<Sharing>();
    sharing->next = t_->app()->pageSink();
    plugin().setPageReply(sharing);
    t_->sink().clear();
    open("u", server_.url(path));
    auto events = fetch("u", "cb");
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(brief(events.back().message), (Json{{"readyState", 4}, {"revSize", body->size()}}));
    size_t withText = 0;
    for (size_t i = 1; i + 1 < events.size(); ++i) {
      const Json& m = events[i].message;
      size_t size = m["revSize"].get<size_t>();
      if (!m.contains("responseText")) {
        // Only bytes that end inside a character leave the text out (it has none yet);
        // where the reads fall is the network's choice.
        ASSERT_LT(size, body->size()) << i;
        EXPECT_EQ(static_cast<unsigned char>((*body)[size]) & 0xc0, 0x80) << i << ": the text left out at " << size;
        continue;
      }
      ++withText;
      EXPECT_TRUE(m["responseText"].get_ref<const std::string&>() == std::string_view(*body).substr(0, size))
          << i << ": not the body's first " << size << " bytes";
    }
    EXPECT_GE(withText, 2u);
    std::lock_guard g(sharing->mutex);
    EXPECT_EQ(sharing->shared, withText);
    EXPECT_EQ(sharing->buffers.size(), 1u);
    EXPECT_EQ(sharing->mostHeld, body->size());
  }
}

// An abort may come while a worker writes a large event and the transfer waits for it:
// the request still ends, its connection is let go, and the uuid starts clean.
TEST_F(KXXHRTest, AnAbortDuringALargeEventEndsTheRequestCleanly) {
  const std::string body = bigBody(size_t{8} << 20);
  for (size_t seen : {2u, 3u, 4u}) {
    const std::string cb = "cb" + std::to_string(seen);
    open("u", server_.url("/big"));
    call("send", Json{"u", cb});
    t_->loop().runUntil([&] { return t_->sink().countFor(cb) >= seen; }, kBound);
    call("abort", Json{"u"});
    ASSERT_TRUE(KWNetConnection::waitIdleForTesting(kBound)) << seen;
    ASSERT_TRUE(vor::waitGlobalQueuesIdle(kBound));
    t_->loop().runUntilIdle();
    // What came is whole (the request may have ended before the abort).
    for (const auto& a : t_->sink().answersFor(cb)) {
      if (!a.keepCallback) {
        EXPECT_EQ(brief(a.message), (Json{{"readyState", 4}, {"revSize", body.size()}}));
      }
      if (a.message.contains("responseText")) {
        const auto& text = a.message["responseText"].get_ref<const std::string&>();
        EXPECT_TRUE(text == std::string_view(body).substr(0, text.size())) << "not the body's first " << text.size() << " bytes";
      }
    }
    open("u", server_.url("/utf8"));
    EXPECT_EQ(fetch("u", "again" + cb).back().message["readyState"], 4);
  }
  EXPECT_EQ(plugin().connectionCountForTesting(), 0u);
}

// However slow a turn of the main loop, each request takes its share of it: with no time
// at all for body work, a large download still arrives whole.
TEST_F(KXXHRTest, ADownloadGoesOnWhenEveryTurnIsOverItsBudget) {
  KWNetConnection::setTurnBudgetForTesting(vor::Duration::zero());
  const std::string body = bigBody(size_t{8} << 20);
  open("u", server_.url("/big"));
  auto events = fetch("u", "cb");
  KWNetConnection::setTurnBudgetForTesting(std::nullopt);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(brief(events.back().message), (Json{{"readyState", 4}, {"revSize", body.size()}}));
}

// Bytes held for size reach the page once the stream pauses, and at its end.
TEST_F(KXXHRTest, APausingStreamShowsWhatItHas) {
  open("u", server_.url("/pauses"));
  call("send", Json{"u", "cb"});
  auto sawText = [&](const std::string& text) {
    return t_->loop().runUntil(
        [&] {
          auto a = t_->sink().answersFor("cb");
          return !a.empty() && a.back().message.value("responseText", "") == text;
        },
        kBound);
  };
  ASSERT_TRUE(sawText("aaaa"));
  hold_.open();
  ASSERT_TRUE(sawText("aaaab"));
  second_.open();
  auto events = waitEnd("cb");
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[3].message["responseText"], "aaaabc");
}

TEST_F(KXXHRTest, ABodyOverTheCapFailsAndSaysWhy) {
  XHRTransfer::setMaxBodyBytesForTesting(size_t{1} << 20);
  open("u", server_.url("/big"));
  auto events = fetch("u", "cb");
  ASSERT_GE(events.size(), 2u);
  const Json& last = events.back().message;
  EXPECT_EQ(last.value("readyState", 0), 4);
  EXPECT_EQ(last.value("status", 0), 200);
  EXPECT_EQ(last.value("error", false), true);
  EXPECT_NE(last.value("errorMessage", "").find("256 MiB"), std::string::npos);
  for (const auto& a : events) EXPECT_LE(a.message.value("revSize", size_t{0}), size_t{1} << 20);
  EXPECT_EQ(plugin().connectionCountForTesting(), 0u);
}

// What all transfers hold at once is bounded: a second download whose bytes would take
// the count past it fails and says why, while the first goes on and ends whole; once the
// transfers end, they hold nothing, and the next download is whole again.
TEST_F(KXXHRTest, DownloadsPastWhatAllTransfersMayHoldFailAndSayWhy) {
  const size_t part = size_t{768} << 10;
  XHRTransfer::setMaxHeldBytesForTesting(size_t{1} << 20);
  struct Restore {
    ~Restore() { XHRTransfer::setMaxHeldBytesForTesting(0); }
  } restore;
  server_.server().Get("/held", [this](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [this](size_t offset, httplib::DataSink& sink) {
      static const std::string bytes(size_t{768} << 10, 'x');
      if (offset == 0) return sink.write(bytes.data(), bytes.size());
      hold_.wait(kHold);
      sink.done();
      return true;
    });
  });
  open("first", server_.url("/held"));
  call("send", Json{"first", "cb1"});
  ASSERT_TRUE(t_->loop().runUntil(
      [&] {
        auto a = t_->sink().answersFor("cb1");
        return !a.empty() && a.back().message.value("revSize", size_t{0}) == part;
      },
      kBound));
  open("second", server_.url("/held"));
  auto second = fetch("second", "cb2");
  ASSERT_FALSE(second.empty());
  const Json& failed = second.back().message;
  EXPECT_EQ(failed.value("readyState", 0), 4);
  EXPECT_EQ(failed.value("error", false), true);
  EXPECT_EQ(failed.value("errorMessage", ""), KXXHRConnection::kTooMuchHeldText);
  hold_.open();
  auto first = waitEnd("cb1");
  EXPECT_EQ(brief(first.back().message), (Json{{"readyState", 4}, {"revSize", part}}));
  ASSERT_TRUE(t_->loop().runUntil([] { return XHRTransfer::heldBytes() == 0; }, kBound));
  open("third", server_.url("/held"));
  auto third = fetch("third", "cb3");
  EXPECT_EQ(brief(third.back().message), (Json{{"readyState", 4}, {"revSize", part}}));
}

// The connection's side of a refused body: bytes an observer paused for come again on
// resume, and refusing them then still ends the request (curl leaves it to us).
struct RefusingObserver : KWNetTransferObserver {
  bool pausedOnce = false;
  void transferResponse(const KWNetResponse&) override {}
  Flow transferData(std::string_view) override {
    if (pausedOnce) return Flow::Stop;
    pausedOnce = true;
    vor::dispatchMain([this] { resumeTransfer(); });
    return Flow::Pause;
  }
  int transferTick() override { return 1000; }
  bool transferDone() override { return true; }
};

struct EndDelegate : KWNetConnectionDelegate {
  void netConnection(KWNetConnection*, const KWNetResponse&) override {}
  void netConnection(KWNetConnection*, std::string_view) override {}
  void netConnectionFinished(KWNetConnection*) override { finished = true; }
  void netConnection(KWNetConnection*, const vor::Error&) override { failed = true; }
  bool finished = false, failed = false;
};

TEST_F(KXXHRTest, BytesRefusedAfterAPauseEndTheRequest) {
  auto connection = rt::make<KWNetConnection>();
  EndDelegate delegate;
  connection->setDelegate(&delegate);
  connection->setTransferObserver(std::make_shared<RefusingObserver>());
  connection->setReqUrl(server_.url("/utf8"));
  connection->setTimeoutInterval(60);
  connection->start();
  EXPECT_TRUE(t_->loop().runUntil([&] { return delegate.failed || delegate.finished; }, kBound));
  EXPECT_TRUE(delegate.failed);
  EXPECT_FALSE(connection->isRunning());
  connection->setDelegate(nullptr);
}

size_t entriesIn(const char* folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

// Slow requests run on the main loop: each costs its connection, not a thread and a
// multi handle's descriptors.
TEST_F(KXXHRTest, ManySlowRequestsCostTheirConnectionsNotThreads) {
  constexpr size_t kRequests = 64;
  size_t threads = entriesIn("/proc/self/task"), fds = entriesIn("/proc/self/fd");
  for (size_t i = 0; i < kRequests; ++i) {
    open("s" + std::to_string(i), server_.url("/stall"));
    call("send", Json{"s" + std::to_string(i), "cb" + std::to_string(i)});
  }
  // Each connection is two descriptors here (the server is in this process too).
  t_->loop().runUntil([&] { return entriesIn("/proc/self/fd") >= fds + 2 * kRequests; }, vor::seconds(5));
  // Not a thread each: the pool, and whatever the machine adds (sanitizers, the server).
  EXPECT_LE(entriesIn("/proc/self/task"), threads + kRequests / 4);
  EXPECT_LE(entriesIn("/proc/self/fd"), fds + 2 * kRequests + 16);
  hold_.open();
  for (size_t i = 0; i < kRequests; ++i) {
    auto events = waitEnd("cb" + std::to_string(i));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().message["readyState"], 4);
  }
}

}  // namespace
