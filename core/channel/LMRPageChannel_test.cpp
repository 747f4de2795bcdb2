#include "core/channel/LMRPageChannel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include "core/app/LMRAppWindow.h"
#include "core/base/KXPluginParamHelper.h"
#include "core/base/LMRPluginResult.h"
#include "core/base/QXJSON.h"
#include "core/net/KWNetConnection.h"
#include "core/testing/LMRTestApplication.h"
#include "core/web/LMRCoreAppFrame.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/ThreadCheck.h"
#include "platform/foundation/testing/HangBound.h"
#include "platform/media/testing/LoopbackServer.h"
#include "runtime/Boxing.h"

namespace {

// Bounds a hang of another thread or process, never a speed: a loaded machine may
// leave one unscheduled for many seconds.
constexpr auto kHangBound = vor::kTestHangBound;

using Clock = std::chrono::steady_clock;

class ChannelPlugin : public KXPlugin {
  RT_DECLARE(ChannelPlugin)
  void ping(KXMethod* m) { toSucessCallbackWithString(callbackIdOf(m->getArgumentAtIndex(0)), "pong"); }
  rt::Ref<rt::Object> peek(KXMethod* m) {
    const vor::Json* v = m->getArgumentAtIndex(0);
    return v ? LMRPluginResult::resultWithJSON(*v) : nullptr;
  }
  void onMessage(rt::Object* message) { lastMessage = rt::unbox(message); }
  void strict(KXMethod* m) { (void)KXPluginParamHelper::getIntValue(m->getArgumentAtIndex(0), 0); }
  // Asynchronous: where it ran, and how much work the main loop held meanwhile.
  void where(KXMethod*) {
    ranOnMain.push_back(vor::isMainThread());
    maxPending = std::max(maxPending, vor::RunLoop::main().pendingCountForTesting());
    if (hook) hook();
  }
  // [callback id, seconds]: on the background runner, answers "done" after the time,
  // or "cut" as soon as the program cuts work in flight.
  void slow(KXMethod* m) {
    std::string cb = callbackIdOf(m->getArgumentAtIndex(0));
    double seconds = m->getArgumentAtIndex(1)->get<double>();
    rt::Ref<ChannelPlugin> self(this);
    LMRCore::runInBackgroud([self, cb, seconds] {
      auto until = Clock::now() + std::chrono::duration<double>(seconds);
      while (Clock::now() < until && !LMRCore::workIsCut()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::string how = LMRCore::workIsCut() ? "cut" : "done";
      LMRCore::runInMainThread([self, cb, how] { self->toSucessCallbackWithString(cb, how); });
    });
  }
  // [callback id, address]: a download that answers "done <bytes>" once it finished, or
  // "failed: <why>".
  void fetch(KXMethod* m) {
    auto download = std::make_shared<Download>();
    download->plugin = this;
    download->callbackId = callbackIdOf(m->getArgumentAtIndex(0));
    download->connection = rt::make<KWNetConnection>();
    download->connection->setDelegate(download.get());
    download->connection->setReqUrl(m->getArgumentAtIndex(1)->get<std::string>());
    download->connection->start();
    downloads.push_back(download);
  }
  struct Download : KWNetConnectionDelegate {
    rt::WeakRef<ChannelPlugin> plugin;
    std::string callbackId;
    rt::Ref<KWNetConnection> connection;
    size_t bytes = 0;
    void answer(const std::string& text) {
      if (auto p = plugin.lock()) p->toSucessCallbackWithString(callbackId, text);
    }
    void netConnection(KWNetConnection*, const KWNetResponse&) override {}
    void netConnection(KWNetConnection*, std::string_view data) override { bytes += data.size(); }
    void netConnectionFinished(KWNetConnection*) override { answer("done " + std::to_string(bytes)); }
    void netConnection(KWNetConnection*, const vor::Error& error) override { answer("failed: " + error.message); }
  };
  std::vector<std::shared_ptr<Download>> downloads;
  static inline std::function<void()> hook;
  static inline vor::Json lastMessage;
  static inline std::vector<bool> ranOnMain;
  static inline size_t maxPending = 0;
};

RT_DEFINE(ChannelPlugin, KXPlugin, [](auto& b) {
  b.template method<&ChannelPlugin::ping>("ping:")
      .template method<&ChannelPlugin::peek>("peek:")
      .template method<&ChannelPlugin::where>("where:")
      .template method<&ChannelPlugin::slow>("slow:")
      .template method<&ChannelPlugin::fetch>("fetch:")
      .template method<&ChannelPlugin::strict>("strict:")
      .template method<&ChannelPlugin::onMessage>("onMessage:");
})

class LMRPageChannelTest : public ::testing::Test {
 protected:
  LMRPageChannelTest()
      : t_(vor::Json{{"features", {{"Plain", "CoreTestNothing"}, {"Chan", "ChannelPlugin"}}}}),
        channel_(std::make_shared<LMRPageChannel>([this](const std::string& line) { out_.push_back(vor::Json::parse(line)); })) {
    t_.app()->setPageSink(channel_);
    t_.app()->mainFrame();
  }
  ~LMRPageChannelTest() override {
    LMRPageChannel::setSystemEventHandler(nullptr);
  }
  // Handles lines on this (the main) thread, then runs what they queued.
  std::vector<vor::Json> feed(std::initializer_list<std::string> lines) {
    out_.clear();
    for (const auto& l : lines) channel_->handleLine(l);
    t_.loop().runUntilIdle();
    return out_;
  }
  // `work` on a page thread while this thread runs the main loop, as in the program.
  std::vector<vor::Json> onPageThread(const std::function<void()>& work) {
    out_.clear();
    std::atomic<bool> done{false};
    std::thread page([&] {
      work();
      done = true;
    });
    EXPECT_TRUE(t_.loop().runUntil([&] { return done.load(); }, vor::kTestHangBound));
    page.join();
    t_.loop().runUntilIdle();
    return out_;
  }
  std::vector<vor::Json> serve(const std::vector<std::string>& lines) {
    return onPageThread([&] {
      for (const auto& l : lines) channel_->feedLine(l);
    });
  }

  LMRTestApplication t_;
  std::vector<vor::Json> out_;
  std::shared_ptr<LMRPageChannel> channel_;
};

TEST_F(LMRPageChannelTest, CallsAnswersAndSynchronousResults) {
  auto out = feed({R"({"id":1,"feature":"Chan","action":"ping","args":["cb"]})",
                   R"({"id":2,"feature":"Chan","action":"peek","args":[{"a":[1,2]}],"sync":true})",
                   R"({"id":3,"feature":"Chan","action":"peek","sync":true})",
                   R"({"id":4,"feature":"Chan","action":"peek","args":[null],"sync":true})"});
  ASSERT_EQ(out.size(), 4u);
  // The synchronous ones ran on the reading thread; their results keep input order, so
  // they follow the earlier call, which runs on the loop.
  EXPECT_EQ(out[0], vor::Json::parse(
                        R"({"webview":"testapp","callback":"cb","status":1,"message":"pong","keepCallback":false})"));
  EXPECT_EQ(out[1], vor::Json::parse(R"({"id":2,"result":"{\"a\":[1,2]}"})"));
  EXPECT_EQ(out[2], vor::Json::parse(R"({"id":3,"result":null})"));
  EXPECT_EQ(out[3], vor::Json::parse(R"({"id":4,"result":"null"})"));
}

TEST_F(LMRPageChannelTest, MalformedLinesAreRefused) {
  ChannelPlugin::lastMessage = nullptr;
  struct Case {
    const char* line;
    const char* error;
  } cases[] = {
      {"[1,2]", "a line must be a JSON object, not an array"},
      {R"("text")", "a line must be a JSON object, not a string"},
      {"not json", "not JSON at byte 2: invalid literal"},
      {R"({"id":1,"feature":"Chan")", "not JSON at byte 25: unexpected end of input; expected '}'"},
      {"{\"id\":1,\"m\":\"\xff\"}", "invalid UTF-8 at byte 14"},
      {R"({"id":1,"feature":"Chan","action":"peek","args":[1e400]})", "number out of range at byte 54"},
      {R"({"id":1,"feature":"Chan","action":"peek","await":7})", "\"await\" must be a callback id or a list of them"},
      {R"({"id":1,"feature":"Chan","action":"peek","await":["a",2]})", "\"await\" must be a callback id or a list of them"},
      // Registered for the core's console messages, not for pages.
      {R"({"id":1,"feature":"Chan","action":"onMessage","args":[{"l":"x","m":"y"}]})", "feature \"Chan\" has no action \"onMessage\""},
      {R"({"id":1})", "a line must name a \"feature\", a \"module\", an \"element\", a \"system\" or \"world\" event, a \"console\" message or a \"scriptId\""},
      {R"({"id":1,"feature":3,"action":"x"})", "\"feature\" must be a string"},
      {R"({"id":1,"feature":"Chan"})", "\"action\" must be a non-empty string"},
      {R"({"id":1,"feature":"Chan","action":"ping","args":"cb"})", "\"args\" must be an array"},
      {R"({"id":1,"feature":"Chan","action":"ping","webview":7})", "\"webview\" must be a string"},
      {R"({"id":1,"feature":"Chan","action":"ping","sync":"yes"})", "\"sync\" must be true or false"},
      {R"({"id":1,"feature":"Plain","action":"ping","args":[]})", "class \"CoreTestNothing\" of feature \"Plain\" is not a plugin"},
      {R"({"id":1,"world":"camera"})", "unknown world event \"camera\""},
      {R"({"id":1,"system":"state"})", "system events are not handled here"},
      {R"({"id":1,"scriptId":"7"})", "\"scriptId\" must be a script id"},
  };
  for (const Case& c : cases) {
    auto out = feed({c.line});
    ASSERT_EQ(out.size(), 1u) << c.line;
    EXPECT_EQ(out[0].value("error", ""), c.error) << c.line;
    // Every refusal carries the id of a line that has one where it could be read.
    EXPECT_EQ(out[0].contains("id"), std::string(c.line).find("\"id\":1") != std::string::npos) << c.line;
  }
  EXPECT_TRUE(t_.app()->feature()->allPlugins().empty());
  EXPECT_TRUE(ChannelPlugin::lastMessage.is_null());
}

// Copying or writing a value recurses once per level: a line nested deeply enough would
// exhaust the stack, so it is refused whole and the channel goes on.
TEST_F(LMRPageChannelTest, DeeplyNestedLinesAreRefused) {
  auto nested = [](size_t depth) {
    return R"({"id":1,"feature":"Chan","action":"peek","sync":true,"args":[)" + std::string(depth, '[') +
           std::string(depth, ']') + "]}";
  };
  auto out = feed({nested(200000), R"({"id":2,"feature":"Chan","action":"ping","args":["cb"]})"});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], vor::Json::parse(R"({"id":1,"error":"nesting deeper than 512 levels"})"));
  EXPECT_EQ(out[1].value("message", ""), "pong");

  // Ordinary nesting is kept, brackets inside strings do not count.
  out = feed({nested(100), R"({"id":3,"feature":"Chan","action":"peek","sync":true,"args":["[[[[[[\"{{{{"]})"});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].value("id", 0), 1);
  EXPECT_TRUE(out[0].contains("result"));
  EXPECT_EQ(out[1].value("result", ""), R"("[[[[[[\"{{{{")");
}

TEST_F(LMRPageChannelTest, SystemWorldAndConsoleLinesRunOnTheMainThread) {
  std::vector<std::string> seen;
  LMRPageChannel::setSystemEventHandler([&](const vor::Json& line) -> std::optional<std::string> {
    seen.push_back("system " + line.value("system", "") + (vor::isMainThread() ? " on main" : ""));
    if (line.value("system", "") == "bad") return std::string("refused");
    return std::nullopt;
  });
  LMRPageChannel::registerWorldEvent("fix", [&](const vor::Json& line) -> std::optional<std::string> {
    seen.push_back("world " + line.at("lat").dump());
    return std::nullopt;
  });
  auto out = feed({R"({"system":"state","value":"inactive"})", R"({"world":"fix","lat":1.5})",
                   R"({"id":9,"system":"bad"})", R"({"console":{"l":"warn","m":"disk low"}})"});
  EXPECT_EQ(seen, (std::vector<std::string>{"system state on main", "world 1.5", "system bad on main"}));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], vor::Json::parse(R"({"id":9,"error":"refused"})"));
  EXPECT_EQ(ChannelPlugin::lastMessage, vor::Json::parse(R"({"l":"warn","m":"disk low"})"));
}

// The shell's "terminate" closes the channel on the main thread: the reader must not
// have gone on to the next line meanwhile (it would be answered by no application).
TEST_F(LMRPageChannelTest, TheLineAfterAnEventIsReadOnceTheEventWasHandled) {
  LMRPageChannel::setSystemEventHandler([&](const vor::Json& line) -> std::optional<std::string> {
    if (line.value("system", "") == "terminate") channel_->close();
    return std::nullopt;
  });
  for (int i = 0; i < 20; ++i) {
    ChannelPlugin::ranOnMain.clear();
    auto out = onPageThread([&] {
      channel_->feedLine(R"({"id":1,"feature":"Chan","action":"where","args":[]})");
      channel_->feedLine(R"({"system":"terminate"})");
      channel_->feedLine(R"({"id":2,"feature":"Chan","action":"where","args":[]})");
      channel_->feedLine(R"({"id":3,"feature":"Chan","action":"peek","args":[1],"sync":true})");
    });
    EXPECT_EQ(ChannelPlugin::ranOnMain.size(), 1u);
    EXPECT_TRUE(out.empty()) << out.front().dump();
    channel_ = std::make_shared<LMRPageChannel>([this](const std::string& line) { out_.push_back(vor::Json::parse(line)); });
    t_.app()->setPageSink(channel_);
  }
}

// An event whose answer comes later (the browser's picture of the window) keeps its place:
// the reader waits for it, the main thread goes on answering other calls, and the answer
// is written once, however it is given.
TEST_F(LMRPageChannelTest, ADeferredEventAnswerKeepsItsPlaceWhileTheMainThreadGoesOn) {
  struct Case {
    const char* name;
    std::function<void(LMRPageChannel::Answer&)> give;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"an error", [](LMRPageChannel::Answer& a) { a("no picture"); }, "no picture"},
      {"success", [](LMRPageChannel::Answer& a) { a(std::nullopt); }, std::nullopt},
      {"given twice", [](LMRPageChannel::Answer& a) { a("first"); a("second"); }, "first"},
      {"dropped", [](LMRPageChannel::Answer& a) { a = nullptr; }, std::nullopt},
      {"from another thread", [](LMRPageChannel::Answer& a) { std::thread([&] { a("elsewhere"); }).join(); },
       "elsewhere"},
  };
  EXPECT_FALSE(LMRPageChannel::deferAnswer()) << "outside a handler";
  LMRPageChannel::Answer held;
  LMRPageChannel::setSystemEventHandler([&](const vor::Json&) -> std::optional<std::string> {
    held = LMRPageChannel::deferAnswer();
    EXPECT_FALSE(LMRPageChannel::deferAnswer()) << "a line's answer is taken once";
    return std::string("not this one");
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    held = nullptr;
    ChannelPlugin::ranOnMain.clear();
    out_.clear();
    std::atomic<bool> done{false};
    std::thread page([&] {
      channel_->feedLine(R"({"id":1,"system":"picture"})");
      channel_->feedLine(R"({"id":2,"feature":"Chan","action":"where","args":[]})");
      channel_->feedLine(R"({"id":3,"feature":"Chan","action":"peek","args":[3],"sync":true})");
      done = true;
    });
    ASSERT_TRUE(t_.loop().runUntil([&] { return bool(held); }, kHangBound));
    t_.loop().runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(ChannelPlugin::ranOnMain.empty()) << "the next line was read before the answer";
    EXPECT_FALSE(done.load());
    ASSERT_TRUE(t_.call("Chan", "ping", vor::Json::array({"meanwhile"})));
    c.give(held);
    EXPECT_TRUE(t_.loop().runUntil([&] { return done.load(); }, kHangBound));
    page.join();
    t_.loop().runUntilIdle();
    held = nullptr;
    t_.loop().runUntilIdle();
    EXPECT_EQ(ChannelPlugin::ranOnMain.size(), 1u);
    std::vector<vor::Json> expected{vor::Json::parse(R"({"webview":"testapp","callback":"meanwhile","status":1,"message":"pong","keepCallback":false})")};
    if (c.error) expected.push_back({{"id", 1}, {"error", *c.error}});
    expected.push_back(vor::Json::parse(R"({"id":3,"result":"3"})"));
    EXPECT_EQ(out_, expected);
  }
}

TEST_F(LMRPageChannelTest, ScriptsGoOutAndTheirAnswersComeBack) {
  rt::Ref<LMRCoreAppFrame> frame = t_.app()->mainFrame();
  std::vector<std::string> results;
  out_.clear();
  frame->evaluateJavaScript("document.title", [&](const vor::Json& r, const std::optional<std::string>& err) {
    results.push_back(r.dump() + (err ? " error " + *err : ""));
  });
  frame->evaluateJavaScript("never answered", [&](const vor::Json&, const std::optional<std::string>&) {
    results.push_back("unexpected");
  });
  ASSERT_EQ(out_.size(), 2u);
  EXPECT_EQ(out_[0].value("webview", ""), "testapp");
  EXPECT_EQ(out_[0].value("script", ""), "document.title");
  uint64_t id = out_[0].at("scriptId").get<uint64_t>();
  auto out = feed({vor::Json{{"scriptId", id}, {"result", "Test page"}}.dump(),
                   vor::Json{{"id", 5}, {"scriptId", id}, {"result", 1}}.dump()});
  EXPECT_EQ(results, (std::vector<std::string>{"\"Test page\""}));
  ASSERT_EQ(out.size(), 1u);  // answered once; a second answer finds nothing waiting
  EXPECT_EQ(out[0].value("error", ""), "no script " + std::to_string(id) + " is waiting");
  EXPECT_EQ(frame->webEngine()->evaluatedScripts(), (std::vector<std::string>{"document.title", "never answered"}));
}

// One limit for the whole line: ids that never come are reported together when it runs
// out, an answered one is not.
TEST_F(LMRPageChannelTest, AnAwaitedCallbackThatNeverComesIsReported) {
  const auto limit = std::chrono::milliseconds(400);
  channel_->setAwaitLimit(limit);
  auto started = Clock::now();
  auto out = serve({R"({"id":1,"feature":"Chan","action":"ping","args":["cb"],"await":["cb","a","b","c","d"]})"});
  auto took = Clock::now() - started;
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0].value("callback", ""), "cb");
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(out[i + 1], (vor::Json{{"id", 1}, {"notice", "timeout"}, {"callback", std::string(1, char('a' + i))}}));
  }
  EXPECT_GE(took, limit);
}

// A line without an id is named by its number in the input (blank and comment lines
// counted) in its refusal and its notices; a page call names its line, and its id, in
// what is said about its arguments, which counts as a page error.
TEST_F(LMRPageChannelTest, OutputOfALineWithoutAnIdNamesItsLineNumber) {
  LMRPageChannel::registerWorldEvent("tell", [](const vor::Json&) { return std::optional<std::string>("not now"); });
  channel_->setAwaitLimit(std::chrono::milliseconds(200));
  const std::string text =
      "# setup\n"
      "\n"
      R"({"feature":"Nope","action":"x"})" "\n"
      R"({"feature":"Chan","action":"ping","args":["cb"],"await":["cb","never"]})" "\n"
      R"({"id":9,"feature":"Chan","action":"strict","args":[[1]]})" "\n"
      R"({"world":"tell"})" "\n"
      "not json";
  testing::internal::CaptureStderr();
  auto out = onPageThread([&] {
    channel_->feedText(text);
    channel_->finishText();
  });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, (std::vector<vor::Json>{
                     vor::Json::parse(R"({"line":3,"error":"feature \"Nope\" is not configured"})"),
                     vor::Json::parse(R"({"webview":"testapp","callback":"cb","status":1,"message":"pong","keepCallback":false})"),
                     vor::Json::parse(R"({"line":4,"notice":"timeout","callback":"never"})"),
                     vor::Json::parse(R"({"line":6,"error":"not now"})"),
                     vor::Json::parse(R"({"line":7,"error":"not JSON at byte 2: invalid literal"})"),
                 }));
  EXPECT_NE(err.find("vorland: [testapp] Chan.strict (line 5, id 9): argument 1 must be a number, not a list; 0 is used"),
            std::string::npos)
      << err;
  EXPECT_EQ(channel_->pageErrorCount(), 1u);
  LMRPageChannel::registerWorldEvent("tell", nullptr);
}

// A world line whose kind is not ready waits for it (the page shows its dialog later),
// is refused at once when malformed, and says what it waited for when it runs out.
TEST_F(LMRPageChannelTest, AWorldLineWaitsForWhatItDrives) {
  int turns = 0;
  std::vector<std::string> handled;
  auto handler = [&](const vor::Json& line) -> std::optional<std::string> {
    if (!line.contains("tap")) return std::string("a knock line needs \"tap\"");
    if (turns < 5) return std::string("no door");
    handled.push_back(line.at("tap").dump());
    return std::nullopt;
  };
  LMRPageChannel::registerWorldEvent(
      "knock", handler, LMRPageChannel::waitsFor([&] { return ++turns >= 5; }, handler, "no door", "a door"));
  // Five turns of a loaded machine can outlast a short limit: only the line that must
  // run out is given one.
  channel_->setAwaitLimit(kHangBound);
  auto out = serve({R"({"id":1,"world":"knock","tap":1})", R"({"id":2,"world":"knock"})"});
  EXPECT_EQ(handled, (std::vector<std::string>{"1"}));
  EXPECT_EQ(out, (std::vector<vor::Json>{vor::Json::parse(R"({"id":2,"error":"a knock line needs \"tap\""})")}));
  EXPECT_EQ(channel_->timeoutCount(), 0u);

  turns = -1000000;
  channel_->setAwaitLimit(std::chrono::milliseconds(400));
  auto started = Clock::now();
  out = serve({R"({"id":3,"world":"knock","tap":2})"});
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(400));
  EXPECT_EQ(out, (std::vector<vor::Json>{
                     vor::Json::parse(R"({"id":3,"notice":"timeout","world":"knock","waited":"a door"})")}));
  EXPECT_EQ(handled.size(), 1u) << "a line that ran out does not act";
  EXPECT_EQ(channel_->timeoutCount(), 1u);
  LMRPageChannel::registerWorldEvent("knock", nullptr);
}

// A refused line has nothing to wait for, whether the reading thread or the main thread
// refused it.
TEST_F(LMRPageChannelTest, ARefusedLineDoesNotWaitForWhatItAwaited) {
  // A line that waited would end with a time-out notice.
  channel_->setAwaitLimit(std::chrono::seconds(30));
  auto out = serve({R"({"id":1,"feature":"Chan","action":"nothing","args":["a"],"await":"a"})",
                    R"({"id":2,"feature":"Chan","action":"ping","args":["b"],"webview":"nowhere","await":"b"})"});
  EXPECT_EQ(out, (std::vector<vor::Json>{
                     vor::Json::parse(R"({"id":1,"error":"feature \"Chan\" has no action \"nothing\""})"),
                     vor::Json::parse(R"({"id":2,"error":"no web view \"nowhere\""})"),
                 }));
}

// At the input's end, work a line started is waited for (longer than a plain wait's ten
// seconds) and answers; work still running at the limit is cut, answers, and the
// standard error says so.
TEST_F(LMRPageChannelTest, AtTheInputsEndWorkInFlightFinishesOrIsCut) {
  struct Reset {
    ~Reset() { LMRCore::setWorkCut(false); }
  } reset;
  auto run = [&](const std::string& line) {
    std::thread input([&] {
      channel_->pushInput(line + "\n");
      channel_->endInput();
    });
    auto out = onPageThread([&] { channel_->serveInput(); });
    input.join();
    return out;
  };
  auto started = Clock::now();
  auto out = run(R"({"id":1,"feature":"Chan","action":"slow","args":["long",11]})");
  EXPECT_GE(Clock::now() - started, std::chrono::seconds(11));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].value("message", ""), "done");
  EXPECT_FALSE(LMRCore::workIsCut());

  channel_ = std::make_shared<LMRPageChannel>([this](const std::string& line) { out_.push_back(vor::Json::parse(line)); });
  t_.app()->setPageSink(channel_);
  channel_->setEndOfInputWorkLimit(std::chrono::milliseconds(500));
  testing::internal::CaptureStderr();
  out = run(R"({"id":2,"feature":"Chan","action":"slow","args":["endless",600]})");
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].value("message", ""), "cut");
  EXPECT_NE(err.find("work still running 500 ms after the input ended is cut"), std::string::npos) << err;
}

// A download in flight when the input ends is waited for as any work is: it finishes and
// answers; one still running at the limit is cut, and answers its failure.
TEST_F(LMRPageChannelTest, AtTheInputsEndATransferInFlightFinishesOrIsCut) {
  struct Reset {
    ~Reset() { LMRCore::setWorkCut(false); }
  } reset;
  vor::media::testing::Gate endless;
  vor::media::testing::LoopbackServer server;
  struct Release {
    vor::media::testing::Gate& gate;
    ~Release() { gate.open(); }
  } release{endless};
  server.server().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
      sink.write("first", 5);
      std::this_thread::sleep_for(std::chrono::seconds(2));
      sink.write("second", 6);
      sink.done();
      return true;
    });
  });
  server.server().Get("/endless", [&endless](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&endless](size_t, httplib::DataSink& sink) {
      sink.write("first", 5);
      endless.wait(std::chrono::minutes(2));
      sink.done();
      return true;
    });
  });
  ASSERT_TRUE(server.start());
  struct Case {
    const char* path;
    std::chrono::milliseconds limit;
    const char* answer;
  } cases[] = {
      {"/slow", LMRPageChannel::kEndOfInputWorkLimit, "done 11"},
      {"/endless", std::chrono::milliseconds(500), "failed: the transfer was cut as the program ended"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    LMRCore::setWorkCut(false);
    channel_ = std::make_shared<LMRPageChannel>([this](const std::string& line) { out_.push_back(vor::Json::parse(line)); });
    t_.app()->setPageSink(channel_);
    channel_->setEndOfInputWorkLimit(c.limit);
    std::thread input([&] {
      channel_->pushInput(vor::Json{{"id", 1}, {"feature", "Chan"}, {"action", "fetch"},
                                    {"args", {"x", server.url(c.path)}}, {"await", "x"}}.dump() + "\n");
      channel_->endInput();
    });
    auto out = onPageThread([&] { channel_->serveInput(); });
    input.join();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].value("message", ""), c.answer);
  }
}

// The wait ends when the input ends with nothing left to read, and at `close`; an
// await followed by more input keeps that input in order behind it. (A wait that ran
// out instead would leave its time-out notice.)
TEST_F(LMRPageChannelTest, TheEndOfTheInputOrCloseEndsAWait) {
  channel_->setAwaitLimit(std::chrono::seconds(60));
  std::thread input([&] {
    channel_->pushInput(R"({"id":1,"feature":"Chan","action":"ping","args":["a"],"await":"a"})" "\n"
                        R"({"id":2,"feature":"Chan","action":"ping","args":["b"],"await":"never"})" "\n");
    channel_->endInput();
  });
  auto out = onPageThread([&] { channel_->serveInput(); });
  input.join();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].value("callback", ""), "a");
  EXPECT_EQ(out[1].value("callback", ""), "b");

  // The application ends (on the main thread) while the line waits.
  channel_ = std::make_shared<LMRPageChannel>([this](const std::string& line) { out_.push_back(vor::Json::parse(line)); });
  t_.app()->setPageSink(channel_);
  channel_->setAwaitLimit(std::chrono::seconds(60));
  ChannelPlugin::hook = [this] { channel_->close(); };
  out = serve({R"({"id":3,"feature":"Chan","action":"where","args":[],"await":"never"})",
               R"({"id":4,"feature":"Chan","action":"peek","args":[4],"sync":true})"});
  ChannelPlugin::hook = nullptr;
  EXPECT_TRUE(out.empty());  // no timeout notice, and nothing read after the end
}

// Refusals decided on the main thread (an unknown web view) and on the reading thread
// (an unknown action, text that is not JSON) and synchronous results come out in input
// order, each with its line's id.
TEST_F(LMRPageChannelTest, EachLinesOwnOutputKeepsInputOrder) {
  const std::vector<std::string> lines = {
      R"({"id":1,"feature":"Chan","action":"ping","args":["x"],"webview":"nowhere"})",
      R"({"id":2,"feature":"Chan","action":"nope"})",
      R"({"id":3,"feature":"Chan","action":"peek","args":[3],"sync":true})",
      R"({"id":4,"feature":"Chan","action":"peek","args":[4]] })",
      R"({"id":5,"system":"state"})",
  };
  const std::vector<vor::Json> expected = {
      vor::Json::parse(R"({"id":1,"error":"no web view \"nowhere\""})"),
      vor::Json::parse(R"({"id":2,"error":"feature \"Chan\" has no action \"nope\""})"),
      vor::Json::parse(R"({"id":3,"result":"3"})"),
      vor::Json::parse(R"({"id":4,"error":"not JSON at byte 52: unexpected ']'; expected '}'"})"),
      vor::Json::parse(R"({"id":5,"error":"system events are not handled here"})"),
  };
  EXPECT_EQ(feed({lines[0], lines[1], lines[2], lines[3], lines[4]}), expected);
  for (int round = 0; round < 20; ++round) EXPECT_EQ(serve(lines), expected) << "round " << round;
}

// A synchronous call of an action that returns nothing runs on the main thread, never
// beside the plugin's other actions on the reading thread, and answers no value.
TEST_F(LMRPageChannelTest, ASynchronousCallOfAnAsynchronousActionRunsOnTheMainThread) {
  ChannelPlugin::ranOnMain.clear();
  auto out = serve({R"({"id":1,"feature":"Chan","action":"where","args":[]})",
                    R"({"id":2,"feature":"Chan","action":"where","args":[],"sync":true})",
                    R"({"id":3,"feature":"Chan","action":"ping","args":["p"],"sync":true})"});
  EXPECT_EQ(ChannelPlugin::ranOnMain, (std::vector<bool>{true, true}));
  EXPECT_EQ(out, (std::vector<vor::Json>{
                     vor::Json::parse(R"({"id":2,"result":null})"),
                     vor::Json::parse(R"({"webview":"testapp","callback":"p","status":1,"message":"pong","keepCallback":false})"),
                     vor::Json::parse(R"({"id":3,"result":null})"),
                 }));
}

// Lines are split however the input comes; a line over the cap is refused (with its id)
// and skipped to its newline, and the next line is read as usual.
TEST_F(LMRPageChannelTest, TextIsSplitIntoLinesAndOverlongLinesAreSkipped) {
  const std::string ping = R"({"id":1,"feature":"Chan","action":"peek","args":["x"],"sync":true})";
  std::string text = "# a comment\n\n" + ping + "\n" + ping + "\n";
  std::vector<vor::Json> out = onPageThread([&] {
    for (char c : text) channel_->feedText(std::string_view(&c, 1));
    channel_->feedText(R"({"id":2,"feature":"Chan","action":"peek","args":[)");
    // More than the cap, in pieces; nothing of it is kept beyond the cap.
    const std::string piece(1 << 20, '7');
    for (size_t n = 0; n <= LMRPageChannel::kMaxLineBytes; n += piece.size()) channel_->feedText(piece);
    channel_->feedText("]}\n" + ping);
    channel_->finishText();
  });
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], vor::Json::parse(R"({"id":1,"result":"\"x\""})"));
  EXPECT_EQ(out[1], out[0]);
  EXPECT_EQ(out[2], vor::Json::parse(R"({"id":2,"error":"a line must be at most 16777216 bytes; this one was skipped"})"));
  EXPECT_EQ(out[3], out[0]);
}

// A line of many small values costs many times its text once parsed: a line holds at
// most kMaxLineValues of them.
TEST_F(LMRPageChannelTest, ALineHoldsABoundedNumberOfValues) {
  auto line = [](size_t values) {
    std::string args = "[0";
    for (size_t i = 1; i < values; ++i) args += ",0";
    return R"({"id":7,"feature":"Chan","action":"peek","sync":true,"args":[)" + args + "]]}";
  };
  // The object, its five members and the outer array are values too.
  auto out = feed({line(LMRPageChannel::kMaxLineValues - 7), line(LMRPageChannel::kMaxLineValues - 6)});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0].contains("result"));
  EXPECT_EQ(out[1], vor::Json::parse(R"({"id":7,"error":"more than 262144 values"})"));
}

// The reader stops while kMaxLinesInFlight lines wait for the main thread, so input
// that comes faster than the main thread works does not pile up.
TEST_F(LMRPageChannelTest, TheMainThreadWorkInFlightIsBounded) {
  t_.loop().runUntilIdle();
  ChannelPlugin::ranOnMain.clear();
  ChannelPlugin::maxPending = 0;
  const size_t lines = LMRPageChannel::kMaxLinesInFlight * 3;
  std::atomic<bool> done{false};
  out_.clear();
  std::thread page([&] {
    for (size_t i = 0; i < lines; ++i) channel_->feedLine(R"({"feature":"Chan","action":"where","args":[]})");
    done = true;
  });
  // The loop does not run until the reader has filled what it may.
  auto deadline = Clock::now() + kHangBound;
  while (!done && vor::RunLoop::main().pendingCountForTesting() < LMRPageChannel::kMaxLinesInFlight &&
         Clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_FALSE(done);
  EXPECT_LE(vor::RunLoop::main().pendingCountForTesting(), LMRPageChannel::kMaxLinesInFlight);
  EXPECT_TRUE(t_.loop().runUntil([&] { return done.load(); }, vor::kTestHangBound));
  page.join();
  t_.loop().runUntilIdle();
  EXPECT_EQ(ChannelPlugin::ranOnMain.size(), lines);
  EXPECT_LE(ChannelPlugin::maxPending, LMRPageChannel::kMaxLinesInFlight);
}

// Answers nobody awaited are remembered for a later line, but only the latest
// kMaxRememberedAnswers ids, each once however often it was answered.
TEST_F(LMRPageChannelTest, RememberedAnswersAreBounded) {
  channel_->setAwaitLimit(std::chrono::milliseconds(100));
  auto answer = [&](const std::string& cb) {
    LMRPageAnswer a;
    a.webview = "testapp";
    a.callbackId = cb;
    a.status = 1;
    a.keepCallback = true;
    channel_->deliverAnswer(a);
  };
  for (int i = 0; i < 3; ++i) answer("kept");
  for (size_t i = 0; i < LMRPageChannel::kMaxRememberedAnswers; ++i) answer("cb" + std::to_string(i));
  answer("kept");
  auto out = serve({R"({"feature":"Chan","action":"where","args":[],"await":["kept","cb1"]})",
                    R"({"feature":"Chan","action":"where","args":[],"await":["kept","cb0"]})"});
  std::vector<vor::Json> notices;
  for (const auto& l : out) {
    if (l.contains("notice")) notices.push_back(l);
  }
  // "cb0" was the oldest when "kept" came again; "kept" counts once.
  EXPECT_EQ(notices, (std::vector<vor::Json>{{{"notice", "timeout"}, {"callback", "kept"}},
                                             {{"notice", "timeout"}, {"callback", "cb0"}}}));
}

}  // namespace

namespace {

// An answer with its text (as plugins deliver them) is written from that text; the line
// must be what the answer's fields make as an object.
TEST(LMRPageChannelLines, AnAnswerLineIsTheSameFromItsTextAsFromItsFields) {
  std::vector<std::string> lines, partLines;
  LMRPageChannel channel([&](const std::string& line) { lines.push_back(line); });
  // The program's writer takes a large answer's line in parts, off the main thread.
  std::string pending;
  LMRPageChannel parted([&](const std::string& line) { partLines.push_back(line); }, nullptr,
                        [&](LMRPageChannel::Parts parts, bool lineEnds) {
                          for (std::string_view p : parts) pending.append(p);
                          if (lineEnds) partLines.push_back(std::exchange(pending, std::string()));
                        });
  struct Case {
    const char* webview;
    const char* callback;
    int status;
    vor::Json message;
    bool keep;
  } cases[] = {
      {"app", "cb1", 1, {{"readyState", 3}, {"responseText", "a\"b\\c\n\x01\xc3\xa9"}, {"revSize", 9}}, true},
      {"we\"b", "c\\b\n", 2, {{"code", -1}, {"message", "failed"}}, false},
      {"", "cb", 1, nullptr, false},
      {"app", "cb", 1, "text", true},
      {"app", "cb", 1, "a\xff", false},  // not UTF-8: replaced alike
  };
  for (const Case& c : cases) {
    auto result = LMRPluginResult::resultWithStatusMessageAsDictionary(c.status, c.message);
    result->setKeepCallback(c.keep);
    LMRPageAnswer a;
    a.webview = c.webview;
    a.callbackId = c.callback;
    a.status = c.status;
    a.message = c.message;
    a.keepCallback = c.keep;
    channel.deliverAnswer(a);  // no text: from the fields
    a.text = result->toJSONString();
    channel.deliverAnswer(a);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], lines[0]);
    vor::Json object = {{"webview", c.webview}, {"callback", c.callback}, {"status", c.status}};
    if (!c.message.is_null()) object["message"] = c.message;
    object["keepCallback"] = c.keep;
    EXPECT_EQ(lines[1], qx_JSONFragment(object));
    std::thread([&] { parted.deliverAnswer(a); }).join();
    ASSERT_EQ(partLines.size(), 1u);
    EXPECT_EQ(partLines[0], lines[0]);
    // The same text in parts (a plugin that shares its middle) makes the same line, on
    // the main thread and off it.
    std::string whole = std::exchange(a.text, std::string());
    auto text = std::make_shared<const std::string>(whole.substr(10, whole.size() - 20));
    a.sharedText = LMRSharedText{whole.substr(0, 10), text, *text, whole.substr(whole.size() - 10)};
    channel.deliverAnswer(a);
    std::thread([&] { parted.deliverAnswer(a); }).join();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], lines[0]);
    ASSERT_EQ(partLines.size(), 2u);
    EXPECT_EQ(partLines[1], lines[0]);
    if (c.message.is_object() && c.message.contains("responseText")) {
      // Its middle held unescaped (an XHR's text) and escaped as it is written: the same
      // line again.
      const std::string key = "\"responseText\":\"";
      size_t at = whole.find(key) + key.size();
      std::string escaped = qx_JSONFragment(c.message["responseText"]);
      auto plain = std::make_shared<const std::string>(c.message["responseText"].get<std::string>());
      a.sharedText = LMRSharedText{whole.substr(0, at), plain, *plain, whole.substr(at + escaped.size() - 2), true};
      channel.deliverAnswer(a);
      std::thread([&] { parted.deliverAnswer(a); }).join();
      EXPECT_EQ(lines.back(), lines[0]);
      EXPECT_EQ(partLines.back(), lines[0]);
      EXPECT_EQ(a.sharedText->joined(), whole);
    }
    lines.clear();
    partLines.clear();
  }
}

using LMRPageChannelDeathTest = LMRPageChannelTest;

// One page thread at a time: a second that serves while the first waits for input stops
// the program with the rule. Both would wait for input that never comes, so they
// overlap; the bounded wait only ends a hang where the check is missing.
TEST_F(LMRPageChannelDeathTest, TwoPageThreadsAtOnceStop) {
  if (!vor::kThreadChecksOn) GTEST_SKIP() << "thread checks are compiled out of this build";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        std::thread first([&] { channel_->serveInput(); });
        std::thread second([&] { channel_->serveInput(); });
        vor::Semaphore never;
        (void)never.waitFor(std::chrono::minutes(2));
        channel_->endInput();
        first.join();
        second.join();
      },
      "sequence rule \"channel lines \\(one page thread\\)\" broken");
}

}  // namespace
