// A web view as the plugin host sees it: the id pages know it by and where answers to
// its page go. The web frame (core/web) implements it; the host holds frames by this
// face, so it stands below the web views.
//
// Threads: both may be read from any thread; they are fixed when the frame is made.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/UIView.h"

class LMRPageSink;

class LMRHostFrame : public UIView {
 public:
  virtual const std::string& frameID() const = 0;
  virtual const std::shared_ptr<LMRPageSink>& pageReply() const = 0;
};
