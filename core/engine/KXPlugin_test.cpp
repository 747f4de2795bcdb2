/*
 * Checks the generic error texts and the exact JSON that each kind of answer produces. The fixture
 * gives a plugin without frame or application a recording sink, so answers end up there and can be
 * read back in order.
 */
#include "core/engine/KXPlugin.h"

#include <gtest/gtest.h>

#include <set>

#include "core/base/LMRPageSink.h"
#include "platform/foundation/NSError.h"

namespace {

class KXPluginTest : public ::testing::Test {
 protected:
  // The members are initialized before this body runs, so plugin_ already exists. Its frame id is
  // "", which is also the id its own answers carry, so replyFor picks this sink.
  KXPluginTest() : sink_(std::make_shared<LMRRecordingPageSink>()) { plugin_->setPageReply(sink_); }

  // Needs at least one recorded answer, since back() on an empty list is undefined.
  std::string last() const { return sink_->answers().back().text; }

  std::shared_ptr<LMRRecordingPageSink> sink_;
  rt::Ref<KXPlugin> plugin_ = rt::make<KXPlugin>();
};

TEST_F(KXPluginTest, GenericCodesHaveTheirOwnTexts) {
  std::set<std::string> texts;
  // -99 is left out because its text is the very one the loop rules out; it is checked below.
  for (int code : {-1, -2, -3, -4, -5, -6, -7, -8, 1, 3, 4, 5, 7, 8}) {
    std::string t = plugin_->errorMsgWithCode(code);
    EXPECT_NE(t, "Unknown error") << code;
    texts.insert(t);
  }
  EXPECT_EQ(texts.size(), 14u);  // no two codes share a text
  EXPECT_EQ(plugin_->errorMsgWithCode(-99), "Unknown error");
  // An unlisted code falls through to the default text.
  EXPECT_EQ(plugin_->errorMsgWithCode(12345), "Unknown error");
}

TEST_F(KXPluginTest, AnswerForms) {
  plugin_->toSucessCallback("a", {{"k", 1}}, true);
  EXPECT_EQ(last(), R"({"status":1,"message":{"k":1},"keepCallback":true})");
  plugin_->toSucessCallbackWithInt("b", 7);
  EXPECT_EQ(last(), R"({"status":1,"message":7,"keepCallback":false})");
  plugin_->toSucessCallbackWithArray("c", {1, 2}, true);
  EXPECT_EQ(last(), R"({"status":1,"message":[1,2],"keepCallback":true})");
  plugin_->toErrorCallback("d", -5);
  EXPECT_EQ(last(), R"({"status":2,"message":{"code":-5,"message":"File input or output error"},"keepCallback":false})");
  // Code 9 has no generic text, so this shows that the given message is sent as it stands.
  plugin_->toErrorCallback("e", 9, "own text");
  EXPECT_EQ(last(), R"({"status":2,"message":{"code":9,"message":"own text"},"keepCallback":false})");
  plugin_->toErrorCallbackWithResult("f", 2, "denied", {{"extra", true}}, true);
  EXPECT_EQ(last(), R"({"status":2,"message":{"code":2,"message":"denied","extra":true},"keepCallback":true})");
  auto err = NSError::errorWithDomain(NSCocoaErrorDomain, 260, {{"NSLocalizedDescription", "no such file"}});
  plugin_->toErrorCallbackWithNSError("g", err.get());
  EXPECT_EQ(last(), R"({"status":2,"message":{"code":260,"message":"no such file"},"keepCallback":false})");
  // No application can resolve "other", so the plugin's own sink gets the answer, with the
  // requested id kept.
  plugin_->toSucessCallbackInWebview("h", "other", {{"x", 0}}, false);
  EXPECT_EQ(sink_->answers().back().webview, "other");
  size_t before = sink_->answers().size();
  plugin_->toSucessCallback("", {{"ignored", true}});  // no callback id: no answer
  EXPECT_EQ(sink_->answers().size(), before);
}

}  // namespace
