// The plugin registry and page-call dispatch of one application.
//
// One plugin object per feature and web view, created on the first call by the class
// name of the feature configuration, initialised with the frame and the application,
// and destroyed when its frame closes or the application ends.
//
// Dispatch (`execMethod`): the action "name" reaches the selector "name:" (a trailing
// ":" given by the page is accepted). Reachable are only methods registered by a plugin
// class below `KXPlugin`, taking one object (the `KXMethod`) and returning nothing
// (asynchronous) or an object (synchronous: the result's bytes). A feature the
// configuration does not name, a class that is not registered, an action the plugin does
// not have or a web view that does not exist give an error text and change nothing (no
// plugin is created). What an action throws becomes an error text too.
//
// Threads: the registry is locked; `execMethod` runs the action on the calling thread
// (the core calls it on the main thread for asynchronous calls and on the page thread
// for synchronous ones).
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
