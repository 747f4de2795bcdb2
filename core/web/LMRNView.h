// A native view the window plugin creates for a page from the class that the "UI"
// feature's "extends" table names for a view type. The class is made by name and
// initialised with "initWithOptions:" (the page's option dictionary, or null); the
// plugin then sets its context and its identity.
//
// Subclasses register "initWithOptions:" only when they need more than the base keeps
// (the base registers one that keeps the options).
//
// A feature's own view kind (the video player) derives from it too, so a frame can hold
// it and lay it out by its styles like the core's native views: `belongTo` and `parent`
// say who lays it out once placed (LMRCoreAppFrame::appendNView), and `onLayout_` runs
// after each such layout.
//
// Threads: created and changed on the main thread; the identity and options are locked
// because synchronous page calls read them on the page thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/ui/UIView.h"
#include "runtime/Json.h"
#include "runtime/Ref.h"

class KXPlugin;

class LMRNView : public UIView {
  RT_DECLARE(LMRNView)

  // "initWithOptions:": keeps the options (null: none).
  virtual void initWithOptions(rt::Object* options);

  // The plugin that answers for the view (held weakly).
  rt::Ref<KXPlugin> JSContext() const;
  void setJSContext(KXPlugin* plugin);

  std::optional<std::string> viewName() const;
  void setViewName(std::optional<std::string> name);
  std::optional<std::string> viewUUID() const;
  void setViewUUID(std::optional<std::string> uuid);
  std::optional<std::string> jsCallbackId() const;
  void setJsCallbackId(std::optional<std::string> id);
  std::optional<std::string> identity() const;
  void setIdentity(std::optional<std::string> identity);
  std::optional<vor::Json> options() const;
  void setOptions(std::optional<vor::Json> options);

  // Who lays the view out: 3 the frame whose id is `parent`, 2 the application window,
  // 0 nobody (not placed by the core).
  int belongTo() const;
  void setBelongTo(int kind);
  std::optional<std::string> parent() const;
  void setParent(std::optional<std::string> frameID);
  // Places the view in a container of `container` bounds by its styles ("left", "top",
  // "width", "height" as native views read them); a style that is absent keeps the
  // view's own value, so a view given a frame stays there. Then `onLayout_`.
  virtual void layoutInContainer(CGRect container);
  // After each layout by the core.
  virtual void onLayout_() {}

 private:
  mutable std::mutex mutex_;
  rt::WeakRef<KXPlugin> context_;
  std::optional<std::string> viewName_;
  std::optional<std::string> viewUUID_;
  std::optional<std::string> jsCallbackId_;
  std::optional<std::string> identity_;
  std::optional<vor::Json> options_;
  int belongTo_ = 0;
  std::optional<std::string> parent_;
};
