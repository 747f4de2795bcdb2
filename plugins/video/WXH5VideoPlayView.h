// The player view of natively rendered pages: the web-page player built on an existing
// view by its owner (`creatWithFrame`), with that host's differences switched on (see
// `nativePage_`): camel-case runtime options taking the framework's boolean
// conversion, sources always URL-encoded (the component passes local files as file
// addresses), the engine's view autoresized, autoplay whenever the view changes
// superview, a quiet pause and resume around the application's inactivity, a teardown
// that also ends the periodic update and the engine observations, exclusive gestures,
// and the full-screen sequence that reports each turn and puts the container back at
// the place its owner answers.
//
// Threads: main thread.
#pragma once

#include "plugins/video/H5VideoPlayView.h"
#include "plugins/video/WXH5VideoPlaySetting.h"

class WXH5VideoPlayView : public H5VideoPlayView {
  RT_DECLARE(WXH5VideoPlayView)

  // The plain initialiser: nothing built until `creatWithFrame`.
  WXH5VideoPlayView();
  // Builds the player on this view (the styles are not used). Once.
  void creatWithFrame(CGRect frame, rt::Ref<H5VideoPlaySetting> setting, const vor::Json* styles = nullptr);
  bool isBuilt() const { return built_; }

  // Keys in camel case ("showProgress", "initialTime"); booleans take numbers and
  // texts through the framework's conversion; "duration" keeps its fraction.
  void setControlValue(const vor::Json& value, const std::string& key) override;
  void didMoveToSuperview() override;

 private:
  bool built_ = false;
};
