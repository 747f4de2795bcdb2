// The plugin registry of one application, and how a found page action runs.
//
// One plugin object per feature and web view, created on the first call by the class
// name of the feature configuration, initialised with the frame and the application,
// and destroyed when its frame closes or the application ends.
//
// Actions (`actionFor`): the action "name" reaches the selector "name:" (a trailing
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
// Page calls reach `runAction` only through LMRCallDispatcher, which looks the action up
// and chooses the thread.
//
// Threads: the registry is locked; it is read on any thread and changed only on the
// main thread. Plugins are created and destroyed on the main thread: a first call from
// another thread (a synchronous page call) waits for the main thread to create the
// plugin, at most 10 s, and gets an error instead when the main loop does not run it in
// time or drops it unrun. `runAction` runs on the calling thread: a synchronous action
// on the page thread or the main thread, an asynchronous one on the main thread only
// (the dispatcher sends it there). The main-thread rules are checked (ThreadCheck.h).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/KXMethod.h"
#include "core/engine/KXPlugin.h"
#include "core/engine/LMRCallDispatcher.h"
#include "core/engine/LMRFeatureList.h"
#include "runtime/Class.h"
#include "runtime/Result.h"

class LMRHostApp;

class LMRFeatureManager : public rt::Object {
  RT_DECLARE(LMRFeatureManager)

  LMRFeatureManager() = default;
  explicit LMRFeatureManager(LMRHostApp* context) : context_(context) {}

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

  // Runs the action `action` (found by `actionFor` for the call's feature and action) on
  // this thread. Asynchronous actions give nothing; synchronous ones their bytes
  // (nothing for "no value").
  vor::Result<std::optional<std::string>> runAction(KXMethod* method, const LMRAction& action);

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

  // A feature's page actions, worked out once from its class's registrations (a plugin
  // class registers its methods once): the action's name (the selector without its last
  // ":") -> the action, or nothing where the class nearest the feature's registers that
  // name with another shape (it hides its base's).
  struct ActionTable {
    rt::Ref<LMRFeatureInfo> info;  // the configuration it was made for
    bool plugin = false;           // the class is a plugin: else no action is reachable
    std::map<std::string, std::optional<LMRAction>, std::less<>> actions;
  };
  // The table of `feature`, made at its first call; why there is none.
  vor::Result<std::shared_ptr<const ActionTable>> actionTableOf(const std::string& feature) const;

  rt::WeakRef<LMRHostApp> context_;
  mutable std::mutex mutex_;
  std::map<Key, rt::Ref<KXPlugin>> plugins_;
  std::vector<Key> order_;
  mutable std::mutex tablesMutex_;
  // Keyed by the configuration entry, which the table holds: a feature list replaced
  // gets tables of its own.
  mutable std::map<const LMRFeatureInfo*, std::shared_ptr<const ActionTable>> tables_;  // guarded by tablesMutex_
};
