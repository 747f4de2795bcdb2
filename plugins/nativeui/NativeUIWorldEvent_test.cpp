// The simulated user through the page channel: "dialog" world events.
#include "plugins/nativeui/NativeUIWorldEvent.h"

#include <gtest/gtest.h>

#include "core/channel/LMRPageChannel.h"
#include "plugins/nativeui/testing/NativeUITestSupport.h"

namespace vor {
namespace {

// Collects what the channel sends to the page. The channel is also set as the application's page
// sink, so plugin callbacks and refusals of world events arrive in the same list, in order.
class DialogWorldEvents : public NativeUITest {
 protected:
  DialogWorldEvents()
      : channel_(std::make_shared<LMRPageChannel>([this](const std::string& line) { out_.push_back(Json::parse(line)); })) {
    t_.app()->setPageSink(channel_);
  }

  // Each line is followed by settle(), which moves the clock on by a second, so a dialog has
  // finished appearing or leaving before the next line is handled. The list is cleared first: the
  // result holds the output of this call alone.
  std::vector<Json> feed(std::initializer_list<std::string> lines) {
    out_.clear();
    for (const auto& l : lines) {
      channel_->handleLine(l);
      settle();
    }
    return out_;
  }

  std::shared_ptr<LMRPageChannel> channel_;
  std::vector<Json> out_;
};

TEST_F(DialogWorldEvents, APageConfirmsAndTheUserTapsTheSecondButton) {
  auto out = feed({R"({"id":1,"feature":"NativeUI","action":"confirm","args":[null,["Go on?","c1","Title",["Yes","No"]]]})",
                   R"({"id":2,"world":"dialog","tap":1})"});
  // The single message is the page's callback; the world event that succeeded sends nothing back,
  // although it carries an id.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], Json::parse(R"({"webview":"testapp","callback":"c1","status":1,"message":1,"keepCallback":false})"));
}

TEST_F(DialogWorldEvents, ThePromptsTextComesWithTheTap) {
  auto out = feed({R"({"feature":"NativeUI","action":"prompt","args":[null,["Name?","p1"]]})",
                   R"({"world":"dialog","text":"Ann Lee"})", R"({"world":"dialog","text":"Ann","tap":0})"});
  ASSERT_EQ(out.size(), 1u);
  // The first text line types and leaves the prompt open. The second replaces what was typed, or
  // the answer would still contain "Ann Lee".
  EXPECT_EQ(out[0]["message"], Json::parse(R"({"message":"Ann","index":0})"));
}

TEST_F(DialogWorldEvents, LinesThatCannotBeCarriedOutAreRefusedAndChangeNothing) {
  struct Case {
    const char* line;
    const char* error;
  };
  // Two kinds of refusal are mixed here. Wrong types, such as "1" or 1.5 for "tap", fail the
  // handler's own checks. Well-formed lines, such as -1 for "tap" or "07:00" for "time", get
  // through to the alert, which refuses them in its own words.
  const Case cases[] = {
      {R"({"id":1,"world":"dialog","tap":5})", "the alert has no button 5 (it has 2)"},
      {R"({"id":1,"world":"dialog","tap":-1})", "the alert has no button -1 (it has 2)"},
      {R"({"id":1,"world":"dialog","tap":"1"})", "\"tap\" must be a button index (an integer)"},
      {R"({"id":1,"world":"dialog","tap":1.5})", "\"tap\" must be a button index (an integer)"},
      {R"({"id":1,"world":"dialog","tap":1,"cancel":true})",
       "a dialog line does one of \"tap\", \"cancel\", \"date\", \"time\", \"pick\" and \"backdrop\""},
      {R"({"id":1,"world":"dialog"})",
       "a dialog line needs \"tap\", \"text\", \"cancel\", \"date\", \"time\", \"pick\" or \"backdrop\""},
      {R"({"id":1,"world":"dialog","backdrop":true})", "the alert has no backdrop"},
      {R"({"id":1,"world":"dialog","backdrop":"yes"})", "\"backdrop\" must be true"},
      {R"({"id":1,"world":"dialog","pick":[0]})", "\"pick\" must be [column, row] (two integers)"},
      {R"({"id":1,"world":"dialog","pick":[0,"1"]})", "\"pick\" must be [column, row] (two integers)"},
      {R"({"id":1,"world":"dialog","pick":[0,1]})", "the alert has no wheel"},
      {R"({"id":1,"world":"dialog","cancel":false})", "\"cancel\" must be true"},
      {R"({"id":1,"world":"dialog","cancel":true})", "the alert has no cancel button"},
      {R"({"id":1,"world":"dialog","text":5})", "\"text\" must be a string"},
      {R"({"id":1,"world":"dialog","text":"x"})", "the alert has no text field"},
      {R"({"id":1,"world":"dialog","date":"2024/03/05"})", "the alert is not a date picker"},
      {R"({"id":1,"world":"dialog","date":"tomorrow"})", "\"date\" must be \"yyyy/MM/dd HH:mm:ss\" or \"yyyy/MM/dd\""},
      {R"({"id":1,"world":"dialog","time":"7"})", "\"time\" must be \"HH:mm\" or \"HH:mm:ss\""},
      {R"({"id":1,"world":"dialog","time":"07:00"})", "the alert is not a date picker"},
  };
  // This one alert serves the whole table, so a case that answered it by mistake would make those
  // after it fail.
  feed({R"({"feature":"NativeUI","action":"confirm","args":[null,["m","c1","T",["Yes","No"]]]})"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto out = feed({c.line});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], (Json{{"id", 1}, {"error", c.error}}));
    // The refused line must have left the alert on screen.
    EXPECT_NE(top(), nullptr);
  }
  // After all the refusals the alert still takes an answer: button 0 reaches the page as message
  // 0.
  auto out = feed({R"({"world":"dialog","tap":0})"});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["message"], 0);
  // That tap closed the alert and feed() let it leave, so the same line now finds nothing to act
  // on.
  EXPECT_EQ(feed({R"({"id":3,"world":"dialog","tap":0})"}), (std::vector<Json>{{{"id", 3}, {"error", "no dialog is shown"}}}));
}

}  // namespace
}  // namespace vor
