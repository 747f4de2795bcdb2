/*
 * Checks the page channel from its input lines to its output lines, with a small plugin behind the
 * feature "Chan". The fixture gives the channel a writer that parses each output line into `out_`,
 * so tests compare JSON values rather than text. Work meant for the main thread waits until the
 * test application's loop is run, which `feed` does after handling its lines. Tests that look at
 * the state before that call `handleLine` themselves.
 */
#include "core/LMRPageChannel.h"

#include <gtest/gtest.h>

#include "core/LMRAppWindow.h"
#include "runtime/Boxing.h"
#include "core/LMRCoreAppFrame.h"
#include "core/testing/LMRTestApplication.h"

namespace {

// Offers one method for each way a result can travel: `ping` answers through a callback id, `peek`
// returns its value directly, and `onMessage` only records what it was given.
class ChannelPlugin : public KXPlugin {
  RT_DECLARE(ChannelPlugin)
  void ping(KXMethod* m) { toSucessCallbackWithString(callbackIdOf(m->getArgumentAtIndex(0)), "pong"); }
  rt::Ref<rt::Object> peek(KXMethod* m) {
    const vor::Json* v = m->getArgumentAtIndex(0);
    // Returning nullptr (no argument) and wrapping a JSON null are different results, and the
    // first test tells them apart.
    return v ? LMRPluginResult::resultWithJSON(*v) : nullptr;
  }
  void onMessage(rt::Object* message) { lastMessage = rt::unbox(message); }
  // Static, so a test can read it without getting hold of the plugin instance. It keeps its value
  // from one test to the next.
  static inline vor::Json lastMessage;
};

// The registered names end in a colon, while the lines name the action without it: "ping" reaches
// "ping:".
RT_DEFINE(ChannelPlugin, KXPlugin, [](auto& b) {
  b.template method<&ChannelPlugin::ping>("ping:")
      .template method<&ChannelPlugin::peek>("peek:")
      .template method<&ChannelPlugin::onMessage>("onMessage:");
})

class LMRPageChannelTest : public ::testing::Test {
 protected:
  LMRPageChannelTest()
      : t_(vor::Json{{"features", {{"Plain", "CoreTestNothing"}, {"Chan", "ChannelPlugin"}}}}),
        channel_(std::make_shared<LMRPageChannel>([this](const std::string& line) { out_.push_back(vor::Json::parse(line)); })) {
    LMRPageSink::setCurrent(channel_);
    t_.app()->mainFrame();
  }
  // Both settings are static and outlive the fixture. The system handler set in a test captures
  // that test's locals by reference, and the channel's writer captures the fixture, so neither may
  // stay behind.
  ~LMRPageChannelTest() override {
    LMRPageChannel::setSystemEventHandler(nullptr);
    LMRPageSink::setCurrent(nullptr);
  }
  // Handles lines and runs what they posted.
  std::vector<vor::Json> feed(std::initializer_list<std::string> lines) {
    // Cleared first, so the result holds only what these lines produced.
    out_.clear();
    for (const auto& l : lines) channel_->handleLine(l);
    t_.loop().runUntilIdle();
    return out_;
  }

  LMRTestApplication t_;
  // Declared before `channel_`, whose writer appends to it, so it is destroyed after the channel
  // member.
  std::vector<vor::Json> out_;
  std::shared_ptr<LMRPageChannel> channel_;
};

TEST_F(LMRPageChannelTest, CallsAnswersAndSynchronousResults) {
  auto out = feed({R"({"id":1,"feature":"Chan","action":"ping","args":["cb"]})",
                   R"({"id":2,"feature":"Chan","action":"peek","args":[{"a":[1,2]}],"sync":true})",
                   R"({"id":3,"feature":"Chan","action":"peek","sync":true})",
                   R"({"id":4,"feature":"Chan","action":"peek","args":[null],"sync":true})"});
  ASSERT_EQ(out.size(), 4u);
  // The synchronous ones answer on the reading thread at once; the others on the loop.
  EXPECT_EQ(out[0], vor::Json::parse(R"({"id":2,"result":"{\"a\":[1,2]}"})"));
  EXPECT_EQ(out[1], vor::Json::parse(R"({"id":3,"result":null})"));
  EXPECT_EQ(out[2], vor::Json::parse(R"({"id":4,"result":"null"})"));
  EXPECT_EQ(out[3], vor::Json::parse(
                        R"({"webview":"testapp","callback":"cb","status":1,"message":"pong","keepCallback":false})"));
}

TEST_F(LMRPageChannelTest, MalformedLinesAreRefused) {
  struct Case {
    const char* line;
    const char* error;
  } cases[] = {
      {"[1,2]", "a line must be one JSON object"},
      {R"({"id":1})", "a line must name a \"feature\", a \"system\" or \"world\" event, a \"console\" message or a \"scriptId\""},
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
  // Each case is fed alone, so its one output line can only be its own refusal.
  for (const Case& c : cases) {
    auto out = feed({c.line});
    ASSERT_EQ(out.size(), 1u) << c.line;
    // `value` falls back to an empty string, so a line without "error" fails the comparison
    // instead of throwing.
    EXPECT_EQ(out[0].value("error", ""), c.error) << c.line;
  }
  // Refused lines must have no side effect, and that includes creating the plugin they name.
  EXPECT_TRUE(t_.app()->feature()->allPlugins().empty());
}

// Copying or writing a value recurses once per level: a line nested deeply enough would
// exhaust the stack, so it is refused whole and the channel goes on.
TEST_F(LMRPageChannelTest, DeeplyNestedLinesAreRefused) {
  // The object and the "args" array add two levels of their own: nested(2) gives "args":[[[]]],
  // four levels in all.
  auto nested = [](size_t depth) {
    return R"({"id":1,"feature":"Chan","action":"peek","sync":true,"args":[)" + std::string(depth, '[') +
           std::string(depth, ']') + "]}";
  };
  auto out = feed({nested(200000), R"({"id":2,"feature":"Chan","action":"ping","args":["cb"]})"});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], vor::Json::parse(R"({"error":"a line must be one JSON object"})"));
  // The call after the refused line still gets through.
  EXPECT_EQ(out[1].value("message", ""), "pong");

  // Ordinary nesting is kept, brackets inside strings do not count.
  out = feed({nested(100), R"({"id":3,"feature":"Chan","action":"peek","sync":true,"args":["[[[[[[\"{{{{"]})"});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].value("id", 0), 1);
  EXPECT_TRUE(out[0].contains("result"));
  // `peek` returns its argument as JSON text, so a string comes back with its own quotes and
  // escapes inside the result string.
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
  // Handled events and an accepted console message write nothing; only the handler that returned a
  // text causes a line.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], vor::Json::parse(R"({"id":9,"error":"refused"})"));
  EXPECT_EQ(ChannelPlugin::lastMessage, vor::Json::parse(R"({"l":"warn","m":"disk low"})"));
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
  // Both scripts go out at once, before the loop has been run.
  ASSERT_EQ(out_.size(), 2u);
  EXPECT_EQ(out_[0].value("webview", ""), "testapp");
  EXPECT_EQ(out_[0].value("script", ""), "document.title");
  // The id is taken from the output, and before `feed` clears it.
  uint64_t id = out_[0].at("scriptId").get<uint64_t>();
  auto out = feed({vor::Json{{"scriptId", id}, {"result", "Test page"}}.dump(),
                   vor::Json{{"id", 5}, {"scriptId", id}, {"result", 1}}.dump()});
  // The callback of the second script must stay silent: answering one script does not touch
  // another that is waiting.
  EXPECT_EQ(results, (std::vector<std::string>{"\"Test page\""}));
  ASSERT_EQ(out.size(), 1u);  // answered once; a second answer finds nothing waiting
  EXPECT_EQ(out[0].value("error", ""), "no script " + std::to_string(id) + " is waiting");
  EXPECT_EQ(frame->webEngine()->evaluatedScripts(), (std::vector<std::string>{"document.title", "never answered"}));
}

TEST_F(LMRPageChannelTest, AnAwaitedCallbackThatNeverComesIsReported) {
  // Short, because the test sits out the whole limit.
  channel_->setAwaitLimit(std::chrono::milliseconds(50));
  out_.clear();
  // Not `feed`, which would run the loop before the result is looked at.
  channel_->handleLine(R"({"id":1,"feature":"Chan","action":"ping","args":["cb"],"await":["cb","other"]})");
  // "cb" is answered only once the loop runs, so both waits run out here.
  ASSERT_EQ(out_.size(), 2u);
  EXPECT_EQ(out_[0], vor::Json::parse(R"({"notice":"timeout","callback":"cb"})"));
  EXPECT_EQ(out_[1], vor::Json::parse(R"({"notice":"timeout","callback":"other"})"));
}

}  // namespace
