// The frame's title bar and refresh header as pages drive them (see LMRCoreAppFrame.h).
#include "core/web/LMRCoreAppFrame.h"
#include "core/base/LMRKeys.h"
#include "platform/foundation/NotificationCenter.h"

// Each method made here only records its call, under `titleMutex_`. `#method` turns the method's
// name into the recorded text, so renaming a method also changes what `titleNViewCalls()` reports.
#define LMR_TITLE_NVIEW_CALL(method)                          \
  void LMRCoreAppFrame::method(const vor::Json& params) {     \
    vor::MutexLock g(titleMutex_);                            \
    keepLatest(titleNViewCalls_, {#method, params});          \
  }

LMR_TITLE_NVIEW_CALL(setTitleNViewSearchInputFocus)
LMR_TITLE_NVIEW_CALL(setTitleNViewButtonBadge)
LMR_TITLE_NVIEW_CALL(removeTitleNViewButtonBadge)
LMR_TITLE_NVIEW_CALL(showTitleNViewButtonRedDot)
LMR_TITLE_NVIEW_CALL(hideTitleNViewButtonRedDot)
LMR_TITLE_NVIEW_CALL(setTitleNViewButtonStyle)

#undef LMR_TITLE_NVIEW_CALL

void LMRCoreAppFrame::setTitleNViewSearchInputText(const vor::Json& params) {
  vor::MutexLock g(titleMutex_);
  // The call is recorded even when its parameters have the wrong shape and the text below stays as
  // it was.
  keepLatest(titleNViewCalls_, {"setTitleNViewSearchInputText", params});
  // The text is the first item of the second parameter: ["id", ["shoes"]] stores "shoes", while
  // ["id", []] changes nothing. The size tests must stay ahead of the indexing they guard.
  if (params.is_array() && params.size() > 1 && params[1].is_array() && !params[1].empty() &&
      params[1][0].is_string()) {
    searchInputText_ = params[1][0].get<std::string>();
  }
}

std::string LMRCoreAppFrame::getTitleNViewSearchInputText(const vor::Json& params) const {
  (void)params;
  vor::MutexLock g(titleMutex_);
  return searchInputText_;
}

std::vector<LMRCoreAppFrame::TitleNViewCall> LMRCoreAppFrame::titleNViewCalls() const {
  vor::MutexLock g(titleMutex_);
  return {titleNViewCalls_.begin(), titleNViewCalls_.end()};
}

void LMRCoreAppFrame::setPullToRefresh(std::optional<vor::Json> style) {
  vor::MutexLock g(titleMutex_);
  refreshStyle_ = std::move(style);
}

std::optional<vor::Json> LMRCoreAppFrame::pullToRefreshStyle() const {
  vor::MutexLock g(titleMutex_);
  return refreshStyle_;
}

void LMRCoreAppFrame::beginPullToRefresh(rt::Object* unused) {
  (void)unused;
  // A refresh begun by a page takes the same path as a user's pull, so observers get the same
  // notification.
  userPulledToRefresh();
}

void LMRCoreAppFrame::endPullToRefresh(rt::Object* unused) {
  (void)unused;
  // The end is not announced; only the flag changes.
  refreshing_ = false;
}

void LMRCoreAppFrame::userPulledToRefresh() {
  // Set before the post, so an observer already finds the frame refreshing.
  refreshing_ = true;
  vor::NotificationCenter::defaultCenter().post(LMRCoreAppFrameRefreshTableHeaderEndNotificationKey, this);
}
