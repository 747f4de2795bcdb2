// The running application as its web views see it: the host's face, and what a web
// view's browser page applies (the user agent, the rules for its page's requests) and
// the frames a web view finds its children among. The application (core/app)
// implements it; frames hold it by this face, so the web views stand below the
// application.
//
// Threads: any thread (the application locks its state; the window's look-ups are
// locked).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/engine/LMRHostApp.h"
#include "core/web/LMRRequestRules.h"
#include "runtime/Ref.h"

class LMRCoreAppFrame;

class LMRWebHostApp : public LMRHostApp {
 public:
  // The user agent the application's web views announce; none until one is set.
  virtual std::optional<std::string> userAgent() const = 0;
  // The rules for the requests of the page of the web view `webviewKey` other than its
  // navigations.
  virtual LMRRequestRules overrideResourceRulesFor(const std::string& webviewKey) const = 0;
  // Every web view of the application.
  virtual std::vector<rt::Ref<LMRCoreAppFrame>> webFrames() const = 0;
};
