// A hosted application with the bridge configured as "Invocation", and short ways to
// call its synchronous actions.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/engine/LMRFeatureManager.h"
#include "core/testing/LMRTestApplication.h"
#include "plugins/invocation/KXInvocation.h"

class BridgeFixture : public ::testing::Test {
 protected:
  // The text a synchronous action answered, or "<no value>".
  std::string syncText(const std::string& action, vor::Json args, const std::string& webview = {}) {
    auto r = app.call("Invocation", action, std::move(args), true, webview);
    if (!r) return "<error " + r.error().message + ">";
    return r.value() ? *r.value() : std::string("<no value>");
  }
  vor::Json sync(const std::string& action, vor::Json args, const std::string& webview = {}) {
    std::string text = syncText(action, std::move(args), webview);
    if (text == "<no value>") return "<no value>";
    return vor::Json::parse(text);
  }
  rt::Ref<KXInvocation> bridge(const std::string& frame = {}) {
    app.app()->mainFrame();
    auto p = app.app()->feature()->pluginFor("Invocation", frame.empty() ? app.mainFrameID() : frame);
    return p ? rt::cast<KXInvocation>(p.value()) : nullptr;
  }
  // The object form of a new object of `cls`.
  vor::Json make(const std::string& cls) { return sync("__newObject", {cls}); }

  LMRTestApplication app{{{"features", {{"Invocation", "KXInvocation"}}}}};
};
