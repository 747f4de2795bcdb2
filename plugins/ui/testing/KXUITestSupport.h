// A hosted application with the window plugin as feature "UI" (and the native view
// plugin as "NativeObj"), on the recording web engine and the virtual clock, with calls
// through the plugin's three dispatchers as the core makes them.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app/LMRAppWindow.h"
#include "core/web/LMRNView.h"
#include "core/testing/LMRTestApplication.h"
#include "plugins/ui/KXUI.h"

// Stands for the native view plugin: finds the application window's views by id.
class UITestNativeObj : public KXPlugin {
  RT_DECLARE(UITestNativeObj)

 public:
  rt::Ref<KXNativeView> byId(const std::string& id) const;
  rt::Ref<KXNativeView> byJSId(const std::string& id) const;
};

// A kind of created view.
class UITestNView : public LMRNView {
  RT_DECLARE(UITestNView)
};

// Stands for the video plugin: one player, "player1", whose view it hands out; it hears
// which frames' content was shown or hidden.
class UITestVideo : public KXPlugin {
  RT_DECLARE(UITestVideo)

 public:
  rt::Ref<UIView> playerView(const std::string& id);
  void onAppFrameContentShown(LMRCoreAppFrame* frame, bool shown) override;
  std::vector<std::pair<std::string, bool>> contentShown;

 private:
  rt::Ref<UIView> player_;
};

// A plugin without the native-view lookup.
class UITestNoLookup : public KXPlugin {
  RT_DECLARE(UITestNoLookup)
};

// A native view plugin that looks views up by page id only.
class UITestNativeObjByJSIdOnly : public KXPlugin {
  RT_DECLARE(UITestNativeObjByJSIdOnly)
};

namespace vor {

class KXUITest : public ::testing::Test {
 protected:
  explicit KXUITest(Json manifest = Json{{"features",
                                          {{"UI", {{"class", "KXUI"}, {"extends", {{"NView", "KXNativeView"}}}}},
                                           {"NativeObj", "UITestNativeObj"}}}})
      : t_(manifest) {
    t_.app()->mainFrame();
  }

  LMRAppWindow* window() { return t_.app()->appWindow(); }
  rt::Ref<LMRCoreAppFrame> frame(const std::string& id) { return window()->getFrameByIDWithOutClosing(id); }
  rt::Ref<KXUI> plugin(const std::string& webview = {}) {
    auto r = t_.app()->feature()->pluginFor("UI", webview.empty() ? t_.mainFrameID() : webview);
    return r.ok() ? rt::Ref<KXUI>(dynamic_cast<KXUI*>(r.value().get())) : nullptr;
  }

  // An asynchronous window call [kind, action, params] through the core; then the loop
  // runs until idle (the clock does not move).
  void exec(const std::string& action, Json params, const std::string& kind = "UI", std::string webview = {}) {
    auto r = t_.call("UI", "execMethod", Json::array({kind, action, std::move(params)}), false, std::move(webview));
    ASSERT_TRUE(r.ok()) << r.error().message;
  }
  // A synchronous one: its bytes, or nothing.
  std::optional<std::string> sync(const std::string& action, Json params, const std::string& kind = "UI",
                                  std::string webview = {}) {
    auto r = t_.call("UI", "syncExecMethod", Json::array({kind, action, std::move(params)}), true, std::move(webview));
    EXPECT_TRUE(r.ok()) << r.error().message;
    return r.ok() ? r.value() : std::nullopt;
  }
  void advance(double seconds) {
    t_.loop().advance(vor::seconds(seconds));
    t_.loop().runUntilIdle();
  }
  // Opens a web view from the main page: [id, [url, styles, callback, base, extras]].
  rt::Ref<LMRCoreAppFrame> open(const std::string& id, Json args = Json::array({"index.html"})) {
    exec("NWindow", Json::array({id, std::move(args)}));
    return frame(id);
  }
  std::vector<LMRPageAnswer> answers(const std::string& cb) { return t_.sink().answersFor(cb); }

  LMRTestApplication t_;
};

}  // namespace vor
