// The running application as the plugin host, the native views and the web frames see
// it: what they read of it and the frames they look up. The application (core/app)
// implements it; these layers hold it by this face, so they stand below the application.
//
// Threads: every function may be called from any thread (the application's facts,
// feature list, registry and sink are fixed once it runs or do their own locking),
// except `hostMainFrame`, which makes the main frame on first use, and
// `layoutNativeView` (main thread both). The look-ups return what the application owns; a
// caller keeps a frame or the application only while it uses it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "runtime/Json.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

class LMRAppInfo;
class LMRFeatureList;
class KXNativeView;
class LMRFeatureManager;
class LMRHostFrame;
class LMRPageSink;
class UIViewController;

class LMRHostApp : public rt::Object {
 public:
  virtual LMRAppInfo* appInfo() const = 0;
  virtual LMRFeatureList* featureList() const = 0;
  virtual LMRFeatureManager* feature() const = 0;
  // The parsed manifest.json and Info.plist (null when absent).
  virtual const vor::Json& manifest() const = 0;
  virtual const vor::Json& infoPlist() const = 0;
  // Never null (a sink that drops what it is given when none was set).
  virtual std::shared_ptr<LMRPageSink> pageSink() const = 0;

  // The web view `frameID`, or null; `withClosing` finds one that is closing too.
  virtual rt::Ref<LMRHostFrame> hostFrameByID(const std::string& frameID, bool withClosing) const = 0;
  // The frame of the start page, made on first use (main thread).
  virtual rt::Ref<LMRHostFrame> hostMainFrame() = 0;
  // Lays the native view `view` out again where it shows: in the web view `frameID`, or
  // without one in the application's window (main thread).
  virtual void layoutNativeView(KXNativeView* view, const std::optional<std::string>& frameID) = 0;

  // The application that runs now, or null; any thread. The application layer installs
  // the look-up (the host cannot name the application's own type).
  static rt::Ref<LMRHostApp> activeHost();
  using ActiveLookup = rt::Ref<LMRHostApp> (*)();
  static void installActiveLookup(ActiveLookup lookup);

  // The controller the core presents from (the shell's root view controller), or null;
  // any thread. Installed by the engine the same way.
  static rt::Ref<UIViewController> presentingController();
  using PresenterLookup = rt::Ref<UIViewController> (*)();
  static void installPresenterLookup(PresenterLookup lookup);
};
