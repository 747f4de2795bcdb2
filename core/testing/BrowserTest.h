// What the web view tests in the real browser share (LMRBrowser*_test.cpp): a plugin the
// test pages call, and a fixture with an application, its main frame and the frame's
// load events. One browser serves the whole program (it starts with the first test
// that loads a page, and ends with the suite).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "core/app/LMRAppContext.h"
#include "core/app/LMRAppWindow.h"
#include "core/web/LMRBrowser.h"
#include "core/web/LMRBrowserPage.h"
#include "core/web/LMRCallerPolicy.h"
#include "core/web/LMRCoreAppFrame.h"
#include "core/base/LMRKeys.h"
#include "core/channel/LMRPageChannel.h"
#include "core/base/LMRPluginResult.h"
#include "core/web/LMRWebEngine.h"
#include "core/net/QXYonCookieManager.h"
#include "core/testing/LMRTestApplication.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/testing/HangBound.h"
#include "platform/media/testing/LoopbackServer.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/testing/PixelAssert.h"

class BrowserTestPlugin : public KXPlugin {
  RT_DECLARE(BrowserTestPlugin)
  // Answers its first argument's callback with the second argument, or the callback id
  // itself when there is none (so a page can report what it saw in the id).
  void echo(KXMethod* m) {
    std::string cb = callbackIdOf(m->getArgumentAtIndex(0));
    const vor::Json* v = m->getArgumentAtIndex(1);
    toSucessCallbackWithString(cb, v && v->is_string() ? v->get<std::string>() : cb);
  }
  // As the dialogs read theirs: [_, [text, callback id]] or [_, {"text", "cb"}].
  void nested(KXMethod* m) {
    const vor::Json* v = m->getArgumentAtIndex(1);
    if (!v) return;
    const vor::Json* cb = v->is_array() && v->size() > 1 ? &(*v)[1] : v->is_object() && v->contains("cb") ? &(*v)["cb"] : nullptr;
    const vor::Json* text = v->is_array() && !v->empty() ? &(*v)[0] : v->is_object() && v->contains("text") ? &(*v)["text"] : nullptr;
    if (cb && cb->is_string() && text && text->is_string()) toSucessCallbackWithString(cb->get<std::string>(), text->get<std::string>());
  }
  rt::Ref<rt::Object> peek(KXMethod* m) {
    const vor::Json* v = m->getArgumentAtIndex(0);
    return v ? LMRPluginResult::resultWithJSON(*v) : nullptr;
  }
  // Answers its callback as a download does: kept events whose "text" grows (the unit
  // repeated each given number of times; held unescaped and shared, escaped only as each
  // event is written, as an XHR's text), a long string as the whole message, a message of
  // many short strings, and a last event that lets the callback go.
  void grow(KXMethod* m) {
    std::string cb = callbackIdOf(m->getArgumentAtIndex(0));
    const vor::Json* counts = m->getArgumentAtIndex(1);
    if (!counts || !counts->is_array()) return;
    std::string text;
    size_t repeated = 0;
    for (const auto& c : *counts) {
      size_t n = c.get<size_t>();
      for (; repeated < n; ++repeated) text += kGrowingUnit;
      auto held = std::make_shared<const std::string>(text);
      LMRSharedText parts;
      parts.head = LMRPluginResult::answerHead(LMRCommandStatusOK) + ",\"message\":{\"n\":" + std::to_string(n) +
                   ",\"text\":\"";
      parts.owner = held;
      parts.shared = *held;
      parts.escapeShared = true;
      parts.tail = std::string("\"}").append(LMRPluginResult::answerTail(true));
      auto r = LMRPluginResult::resultWithStatus(LMRCommandStatusOK);
      r->setKeepCallback(true);
      r->setJSONText(std::move(parts));
      toCallbackReleasingMessage(cb, r.get());
    }
    auto whole = LMRPluginResult::resultWithStatusMessageAsString(LMRCommandStatusOK, text);
    whole->setKeepCallback(true);
    toCallback(cb, whole.get());
    vor::Json many = vor::Json::array();
    for (size_t i = 0; i < 60000; ++i) many.push_back(kGrowingUnit);
    auto list = LMRPluginResult::resultWithStatusMessageAsArray(LMRCommandStatusOK, std::move(many));
    list->setKeepCallback(true);
    toCallback(cb, list.get());
    toCallback(cb, LMRPluginResult::resultWithStatusMessageAsDictionary(LMRCommandStatusOK, {{"n", -1}}).get());
  }
  // Escapes and characters of one to four bytes, so that pieces are cut among them.
  static constexpr const char* kGrowingUnit = "ab\"c\\d\ne\u00e9\u20ac\U0001F600 ";
  // Keeps its callback for the test to answer (answerLater).
  void later(KXMethod* m) { pending.push_back(callbackIdOf(m->getArgumentAtIndex(0))); }
  void answerLater(const std::string& id) { toSucessCallbackWithString(id, "late"); }
  std::vector<std::string> pending;
};

// Bounds a hang, never a speed: a browser sharing a loaded machine with dozens of
// renderers can take many seconds for what takes milliseconds alone.
constexpr vor::Duration kLimit = vor::kTestHangBound;

class BrowserTest : public ::testing::Test {
 protected:
  BrowserTest() { LMRWebEngine::setBackend(LMRWebEngine::Backend::Browser); }
  ~BrowserTest() override { LMRWebEngine::setBackend(LMRWebEngine::Backend::Recording); }
  static void SetUpTestSuite() { ASSERT_FALSE(LMRBrowser::executable().empty()) << "scripts/setup installs the browser"; }
  static void TearDownTestSuite() { LMRBrowser::shared().shutdown(); }

  // An application whose pages folder holds `pages` (name -> HTML).
  void makeApp(const std::map<std::string, std::string>& pages, vor::Json manifest = vor::Json::object()) {
    manifest["features"] = {{"T", "BrowserTestPlugin"}};
    t_ = std::make_unique<LMRTestApplication>(manifest);
    for (const auto& [name, html] : pages) std::ofstream(t_->appDir() + "/www/" + name) << html;
    frame_ = t_->app()->mainFrame();
    for (const char* key : {LMRCoreAppFrameDidLoadNotificationKey, LMRCoreAppFrameLoadFailedNotificationKey}) {
      tokens_.push_back(vor::NotificationCenter::defaultCenter().addObserver(
          this, key, frame_.get(), [this, key](const vor::Notification& n) {
            events_.push_back(std::string(key) == LMRCoreAppFrameDidLoadNotificationKey
                                  ? "load " + frame_->currenLocationHref()
                                  : "fail " + n.userInfo.value("error", ""));
          }));
    }
  }
  void TearDown() override {
    for (auto t : tokens_) vor::NotificationCenter::defaultCenter().removeObserver(t);
    frame_ = nullptr;
    t_.reset();
  }

  std::string page(const std::string& name) { return "file://" + t_->appDir() + "/www/" + name; }
  // Loads and waits for the load's end; the event it ended with.
  std::string load(const std::string& url) {
    size_t before = events_.size();
    frame_->loadPage(url);
    return waitForEvent(before);
  }
  std::string waitForEvent(size_t before) {
    if (!t_->loop().runUntil([&] { return events_.size() > before; }, kLimit)) return "timeout";
    return events_[before];
  }
  bool answered(const std::string& callback) {
    return t_->loop().runUntil([&] { return t_->sink().countFor(callback) > 0; }, kLimit);
  }
  // A picture of `view` with its pages as the browser shows them.
  rt::Ref<UIImage> picture(UIView* view) {
    rt::Ref<UIImage> out;
    bool done = false;
    lmr_withPagePictures(view, [&](bool) {
      out = vor::renderView(view, 1);
      done = true;
    });
    EXPECT_TRUE(t_->loop().runUntil([&] { return done; }, kLimit)) << "no picture came";
    return out;
  }
  // Runs `script` in the page and gives its value or error.
  std::pair<vor::Json, std::optional<std::string>> eval(const std::string& script) {
    bool done = false;
    std::pair<vor::Json, std::optional<std::string>> out;
    frame_->evaluateJavaScript(script, [&](const vor::Json& v, const std::optional<std::string>& e) {
      out = {v, e};
      done = true;
    });
    if (!t_->loop().runUntil([&] { return done; }, kLimit)) out.second = "timeout";
    return out;
  }

  std::unique_ptr<LMRTestApplication> t_;
  rt::Ref<LMRCoreAppFrame> frame_;
  std::vector<std::string> events_;
  std::vector<vor::NotificationCenter::Token> tokens_;
};
