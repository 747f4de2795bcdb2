// The plugin registry and page-call dispatch of one application.
//
// One plugin object per feature and web view, created on the first call by the class
// name of the feature configuration, initialised with the frame and the application,
// and destroyed when its frame closes or the application ends.
//
// Dispatch (`execMethod`): the action "name" reaches the selector "name:" (a trailing
// ":" given by the page is accepted). Reachable are only methods registered by a plugin
// class below `KXPlugin` whose one parameter is the call (`KXMethod*`, as the
// registration records it; a method taking any other object, such as the console's
// "onMessage:", is not an action) and that return nothing or a BOOL (asynchronous; a
// dispatcher's BOOL says whether it found an action and is not the page's) or an object
// (synchronous: the result's bytes). A feature the configuration does not name, a class
// that is not registered, an action the plugin does not have or a web view that does
// not exist give an error text and change nothing (no plugin is created). What an
// action throws becomes an error text too.
//
// Threads: the registry is locked; it is read on any thread and changed only on the
// main thread. Plugins are created and destroyed on the main thread: a first call from
// another thread (a synchronous page call) waits for the main thread to create the
// plugin, at most 10 s, and gets an error instead when the main loop does not run it in
// time or drops it unrun. A synchronous action runs on the calling thread (the page
// thread for synchronous page calls). An asynchronous action runs only on the main
// thread, for every plugin, whatever the call asked: called on another thread,
// `execMethod` posts it to the main thread and gives nothing at once (an error it meets
// there is logged). Plugins therefore never see an asynchronous action race their other
// actions. The main-thread rules are checked (ThreadCheck.h).
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/KXMethod.h"
#include "core/KXPlugin.h"
#include "runtime/Class.h"
#include "runtime/Result.h"

class LMRAppContext;

// A page action found by name: its method, and whether it answers synchronously (it
// returns an object) or runs asynchronously on the main thread (it returns nothing).
struct LMRAction {
  const rt::Method* method = nullptr;
  bool synchronous = false;
};

class LMRFeatureManager : public rt::Object {
  RT_DECLARE(LMRFeatureManager)

  LMRFeatureManager() = default;
  explicit LMRFeatureManager(LMRAppContext* context) : context_(context) {}

  // The plugin of `feature` for the frame `frameID`, created when missing. An error
  // when the feature, its class or the frame is unknown.
  vor::Result<rt::Ref<KXPlugin>> pluginFor(const std::string& feature, const std::string& frameID);
  // The plugin of a feature for the frame of the call running on this thread, else for
  // the main frame; null when there is none.
  rt::Ref<KXPlugin> getPluginObjFromName(const std::string& feature);
  // Existing plugins only.
  std::vector<rt::Ref<KXPlugin>> allPlugins() const;
  std::vector<rt::Ref<KXPlugin>> pluginsOfFrame(const std::string& frameID) const;

  // The page action `action` of `feature`, or why there is none (feature not configured,
  // class not a plugin, no such action). Creates nothing; any thread.
  vor::Result<LMRAction> actionFor(const std::string& feature, const std::string& action) const;
  // Whether the web view `frameID` exists (and is not closing); any thread.
  bool hasFrame(const std::string& frameID) const;

  // Runs one page call. Asynchronous actions give nothing; synchronous ones their bytes
  // (nothing for "no value").
  vor::Result<std::optional<std::string>> execMethod(KXMethod* method);

  // A console message of a page ({"l": level, "m": message}) for the plugin of the
  // first configured feature whose class answers "onMessage:" (the log plugin), in the
  // frame `frameID`. False when no feature takes console messages.
  bool deliverConsoleMessage(const std::string& frameID, const vor::Json& message);

  // Calls `onDestroy` of the frame's plugins and drops them.
  void destroyPluginsOfFrame(const std::string& frameID);
  // Calls `onDestroy` of every plugin and drops them all.
  void destroyAll();

  // The selector of a page action: "name" -> "name:".
  static std::string selectorForAction(const std::string& action);

 private:
  using Key = std::pair<std::string, std::string>;  // frame id, feature

  rt::WeakRef<LMRAppContext> context_;
  mutable std::mutex mutex_;
  std::map<Key, rt::Ref<KXPlugin>> plugins_;
  std::vector<Key> order_;
};
