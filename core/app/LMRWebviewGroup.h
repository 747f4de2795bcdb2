// A group of web views shown as tabs of one container: one member is selected (shown),
// the others hidden. The window manager creates and keeps groups (LMRAppWindow.h).
//
// Threads: main thread; the look-ups are locked.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/web/LMRCoreAppFrame.h"
#include "runtime/Class.h"
#include "runtime/Json.h"
#include "runtime/Ref.h"

class LMRAppWindow;

class LMRWebviewGroup : public rt::Object {
  RT_DECLARE(LMRWebviewGroup)

  LMRWebviewGroup() = default;
  // Its members' hidden states change through `window`'s door (LMRAppWindow::setFrameHidden).
  LMRWebviewGroup(std::string groupID, vor::Json styles, std::vector<rt::Ref<LMRCoreAppFrame>> members,
                  LMRAppWindow* window = nullptr);

  const std::string& groupID() const { return groupID_; }
  // The page's group styles, as given.
  const vor::Json& styles() const { return styles_; }
  std::vector<rt::Ref<LMRCoreAppFrame>> subWebviews() const;
  // -1 before the first selection.
  int64_t selectIndex() const;
  // Shows member `index` and hides the others (every plugin hears each change, as for
  // any web view shown or hidden); an index outside the members changes nothing. A
  // member shown inside a web view loads its page then, if it has not yet.
  void setSelectIndex(int64_t index);
  // Puts the members into `parent` (a web view), each in the group's frame: its
  // styles' "left", "top", "width" and "height" against the parent's bounds (the whole
  // parent when they cannot be read). The selected member shows there, the others stay
  // hidden. A member that is `parent` or holds it stays where it is.
  void placeIn(LMRCoreAppFrame* parent);

 private:
  rt::WeakRef<LMRAppWindow> window_;
  std::string groupID_;
  vor::Json styles_;
  mutable std::mutex mutex_;
  std::vector<rt::Ref<LMRCoreAppFrame>> members_;
  int64_t selectIndex_ = -1;
};
