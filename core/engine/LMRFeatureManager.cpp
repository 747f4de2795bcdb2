/*
 * Finds the action a page call names, creates the plugin that carries it and runs it. `actionFor`
 * reads a cached table built from the method registrations of the feature's class; `runAction`
 * takes its result, gets the plugin from `pluginFor` and sends the selector. `plugins_` and
 * `order_` hold the same keys and change together under `mutex_`, while the action tables have a
 * lock of their own. Neither lock is held while a plugin's own code runs, so that code can call
 * back into the registry.
 */
#include "core/engine/LMRFeatureManager.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <memory>
#include <string_view>

#include "core/engine/LMRAppInfo.h"
#include "core/engine/LMRHostApp.h"
#include "core/engine/LMRHostFrame.h"
#include "core/base/LMRLOG.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/ThreadCheck.h"
#include "runtime/Boxing.h"
#include "runtime/Exception.h"
#include "runtime/Method.h"
#include "runtime/Selector.h"
#include "runtime/Send.h"

RT_DEFINE(LMRFeatureManager, rt::Object)

namespace {

// The frame of the action running on this thread, empty outside one. `getPluginObjFromName` reads
// it to pick the plugin of the calling web view.
thread_local std::string tCallingFrame;

struct CallingFrameScope {
  std::string saved;
  // Keeps the outer value, so actions can nest: one of "app" that runs one of "second" on the same
  // thread finds "app" again afterwards.
  explicit CallingFrameScope(const std::string& id) : saved(std::exchange(tCallingFrame, id)) {}
  ~CallingFrameScope() { tCallingFrame = std::move(saved); }
};

// The encoding without offsets ("v24@0:8@16" -> "v@:@").
std::string bareTypes(const std::string& types) {
  std::string out;
  for (char c : types) {
    if (!std::isdigit(static_cast<unsigned char>(c))) out += c;
  }
  return out;
}

// A page action's name as the table keys it: without the selector's last ":".
std::string_view actionKey(std::string_view name) {
  // One colon goes, no more: "echo" and "echo:" both give "echo", but "count::" gives "count:",
  // which does not match the key "count".
  if (!name.empty() && name.back() == ':') name.remove_suffix(1);
  return name;
}

// How long a call off the main thread waits for the main thread to create its plugin.
constexpr vor::Duration kCreationWait = std::chrono::seconds(10);

// The plugin's life cycle runs on the main thread (KXPlugin.h), its creation too: a
// first synchronous call from the page thread waits for the main loop to make it, and
// gets an error rather than hanging when the loop does not get to it in time or drops
// it unrun (the end of a run).
vor::Result<rt::Ref<KXPlugin>> createOnMainThread(LMRFeatureManager* manager, const std::string& feature,
                                                  const std::string& frameID, const std::string& className) {
  // Shared with the block, because this function can return on a timeout while the block still
  // holds the result slot. The optional stays empty until the block has run.
  auto made = std::make_shared<std::optional<vor::Result<rt::Ref<KXPlugin>>>>();
  vor::MainWait wait = vor::runOnMainAndWait(
      [self = rt::Ref<LMRFeatureManager>(manager), feature, frameID, className, made] {
        try {
          *made = self->pluginFor(feature, frameID);
        } catch (const std::exception& e) {
          *made = vor::Error{-1, "class \"" + className + "\" could not be created: " + e.what()};
        } catch (...) {
          *made = vor::Error{-1, "class \"" + className + "\" could not be created"};
        }
      },
      kCreationWait);
  // Returns without reading `made`, which the main thread may still be writing after a timeout.
  if (wait == vor::MainWait::TimedOut) {
    LMRLOG::NSLog("feature \"" + feature + "\": the main thread did not create its plugin in time");
    return vor::Error{-1, "class \"" + className + "\" could not be created"};
  }
  if (wait == vor::MainWait::Dropped || !*made) return vor::Error{-1, "the application is not running"};
  return std::move(**made);
}

}  // namespace

std::string LMRFeatureManager::selectorForAction(const std::string& action) {
  if (!action.empty() && action.back() == ':') return action;
  return action + ":";
}

vor::Result<rt::Ref<KXPlugin>> LMRFeatureManager::pluginFor(const std::string& feature, const std::string& frameID) {
  rt::Ref<LMRHostApp> ctx = context_.lock();
  if (!ctx) return vor::Error{-1, "the application is not running"};
  {
    // Released before anything is created: the mutex is not recursive, and a plugin's
    // initialisation may come back here. A plugin already registered is returned on any thread,
    // without a wait for the main one.
    std::lock_guard<std::mutex> g(mutex_);
    auto it = plugins_.find({frameID, feature});
    if (it != plugins_.end()) return it->second;
  }
  LMRFeatureInfo* info = ctx->featureList()->getPuginInfo(feature);
  if (!info) return vor::Error{-1, "feature \"" + feature + "\" is not configured"};
  rt::ClassInfo* cls = rt::getClass(info->className());
  // `KXPlugin` itself is refused like a foreign class, since it has no actions of its own to
  // reach.
  if (!cls || cls == KXPlugin::rtClass() || !cls->isSubclassOf(KXPlugin::rtClass()) || !cls->canAlloc()) {
    return vor::Error{-1, "class \"" + info->className() + "\" of feature \"" + feature + "\" is not a plugin"};
  }
  rt::Ref<LMRHostFrame> frame = ctx->hostFrameByID(frameID, false);
  if (!frame) return vor::Error{-1, "no web view \"" + frameID + "\""};
  // The block runs this method again from the top on the main thread. When two threads miss the
  // same plugin, the second block finds the one the first has registered.
  if (!vor::isMainThread()) return createOnMainThread(this, feature, frameID, info->className());

  VOR_CHECK_MAIN_THREAD("plugin life cycle");
  rt::Ref<KXPlugin> plugin = rt::cast<KXPlugin>(cls->allocInstance());
  if (!plugin) return vor::Error{-1, "class \"" + info->className() + "\" could not be created"};
  plugin->initWithWebView(frame.get(), ctx.get());
  plugin->setName(feature);
  {
    std::lock_guard<std::mutex> g(mutex_);
    // The registered object wins, and `onCreate` is not called a second time for the key.
    auto [it, inserted] = plugins_.emplace(Key{frameID, feature}, plugin);
    if (!inserted) return it->second;  // made meanwhile, from its own initialisation
    order_.push_back({frameID, feature});
  }
  // Called after registration and outside the lock, so a lookup of this feature from within
  // `onCreate` finds this plugin instead of making another.
  plugin->onCreate();
  return plugin;
}

rt::Ref<KXPlugin> LMRFeatureManager::getPluginObjFromName(const std::string& feature) {
  std::string frameID = tCallingFrame;
  if (frameID.empty()) {
    rt::Ref<LMRHostApp> ctx = context_.lock();
    rt::Ref<LMRHostFrame> main = ctx ? ctx->hostMainFrame() : nullptr;
    if (!main) return nullptr;
    frameID = main->frameID();
  }
  auto r = pluginFor(feature, frameID);
  return r.ok() ? r.value() : nullptr;
}

std::vector<rt::Ref<KXPlugin>> LMRFeatureManager::allPlugins() const {
  std::lock_guard<std::mutex> g(mutex_);
  std::vector<rt::Ref<KXPlugin>> out;
  // `at` finds each key because both containers change under this same lock. The copied references
  // keep the plugins alive for the caller once the lock is gone.
  for (const Key& k : order_) out.push_back(plugins_.at(k));
  return out;
}

std::vector<rt::Ref<KXPlugin>> LMRFeatureManager::pluginsOfFrame(const std::string& frameID) const {
  std::lock_guard<std::mutex> g(mutex_);
  std::vector<rt::Ref<KXPlugin>> out;
  for (const Key& k : order_) {
    if (k.first == frameID) out.push_back(plugins_.at(k));
  }
  return out;
}

vor::Result<std::shared_ptr<const LMRFeatureManager::ActionTable>> LMRFeatureManager::actionTableOf(
    const std::string& feature) const {
  rt::Ref<LMRHostApp> ctx = context_.lock();
  if (!ctx) return vor::Error{-1, "the application is not running"};
  LMRFeatureInfo* info = ctx->featureList()->getPuginInfo(feature);
  if (!info) return vor::Error{LMRCallDispatcher::kNoSuchAction, "feature \"" + feature + "\" is not configured"};
  {
    std::lock_guard<std::mutex> g(tablesMutex_);
    // The entry's address is a sound key, since the table holds a reference to the entry: the
    // address cannot be reused for another while the table is kept.
    auto it = tables_.find(info);
    if (it != tables_.end()) return it->second;
  }
  rt::ClassInfo* cls = rt::getClass(info->className());
  // A class not registered yet may be by a later call: nothing is kept for it.
  if (!cls) {
    return vor::Error{LMRCallDispatcher::kNoSuchAction,
                      "class \"" + info->className() + "\" of feature \"" + feature + "\" is not a plugin"};
  }
  auto table = std::make_shared<ActionTable>();
  table->info = info;
  // A class that is no plugin gets a table as well, with no actions, so that answer is kept too
  // and `actionFor` words the error.
  table->plugin = cls != KXPlugin::rtClass() && cls->isSubclassOf(KXPlugin::rtClass());
  // Reachable are the methods of the classes below KXPlugin; the class nearest the
  // feature's owns a name, so a method of another shape hides its base's of that name.
  for (rt::ClassInfo* c = cls; table->plugin && c && c != KXPlugin::rtClass(); c = c->superclass()) {
    for (const rt::Method* m : rt::ownMethods(c)) {
      std::string_view name = rt::selName(m->sel);
      if (name.empty() || name.back() != ':') continue;  // takes nothing: never an action
      std::string key(actionKey(name));
      // Nearer classes come first in the walk, and an empty entry counts as present. If a subclass
      // registers "count:" as int(int), "count" is stored empty and the base's "count:" is skipped
      // here.
      if (table->actions.count(key)) continue;
      std::optional<LMRAction> action;
      std::string t = bareTypes(m->types);
      // The encoding's "@" says only "an object": the parameter must be the call itself.
      if ((t == "v@:@" || t == "@@:@" || t == "B@:@") && rt::declaredArgumentClass(m, 0) == KXMethod::rtClass()) {
        // The return type sets the flags: "@@:@" is synchronous, "B@:@" is asynchronous with a
        // flag to discard, and "v@:@" is neither.
        action = LMRAction{m, t[0] == '@', t[0] == 'B'};
      }
      table->actions.emplace(std::move(key), action);
    }
  }
  std::lock_guard<std::mutex> g(tablesMutex_);
  // The table was built without the lock, so another thread may have stored one meanwhile.
  // `emplace` then keeps the first and both callers share it.
  return tables_.emplace(info, std::move(table)).first->second;
}

vor::Result<LMRAction> LMRFeatureManager::actionFor(const std::string& feature, const std::string& action) const {
  auto table = actionTableOf(feature);
  if (!table) return table.error();
  const ActionTable& t = *table.value();
  if (!t.plugin) {
    return vor::Error{LMRCallDispatcher::kNoSuchAction,
                      "class \"" + t.info->className() + "\" of feature \"" + feature + "\" is not a plugin"};
  }
  auto it = t.actions.find(actionKey(action));
  // An empty entry is a name hidden by a method of another shape, and is reported like a missing
  // one.
  if (it == t.actions.end() || !it->second) {
    return vor::Error{LMRCallDispatcher::kNoSuchAction, "feature \"" + feature + "\" has no action \"" + action + "\""};
  }
  return *it->second;
}

bool LMRFeatureManager::hasFrame(const std::string& frameID) const {
  rt::Ref<LMRHostApp> ctx = context_.lock();
  return ctx && ctx->hostFrameByID(frameID, false);
}

vor::Result<std::optional<std::string>> LMRFeatureManager::runAction(KXMethod* method, const LMRAction& action) {
  if (!method || !action.method) return vor::Error{-1, "no call"};
  const rt::Method* m = action.method;
  // The plugin may be created here, on its first call, so an unknown action must have been refused
  // before this point.
  auto plugin = pluginFor(method->feature(), method->htmlID());
  if (!plugin) return plugin.error();

  // Both scopes end on a throw as well, so a failed action does not leave its frame or call behind
  // as the current one.
  CallingFrameScope scope(method->htmlID());
  KXMethod::CurrentScope current(method);
  try {
    if (!action.synchronous) {
      VOR_CHECK_MAIN_THREAD("asynchronous actions run on the main thread");
      // A dispatcher's BOOL (whether an action ran) is its own; the page hears nothing.
      if (action.returnsFlag) {
        (void)rt::send<bool>(plugin->get(), m->sel, method);
      } else {
        rt::send<void>(plugin->get(), m->sel, method);
      }
      return std::optional<std::string>();
    }
    auto result = rt::send<rt::Ref<rt::Object>>(plugin->get(), m->sel, method);
    // A null object means no value and gives an empty optional, whereas a result made for null
    // gives the text "null".
    return LMRPluginResult::bytesOfSyncResult(result.get());
  } catch (const std::exception& e) {
    return vor::Error{-1, "action \"" + method->action() + "\" failed: " + e.what()};
  } catch (...) {
    return vor::Error{-1, "action \"" + method->action() + "\" failed"};
  }
}

bool LMRFeatureManager::deliverConsoleMessage(const std::string& frameID, const vor::Json& message) {
  rt::Ref<LMRHostApp> ctx = context_.lock();
  if (!ctx) return false;
  rt::SEL onMessage = rt::sel("onMessage:");
  for (const std::string& feature : ctx->featureList()->featureNames()) {
    rt::ClassInfo* cls = rt::getClass(ctx->featureList()->getPuginInfo(feature)->className());
    // Asks the class, not an object, so passing over a feature creates no plugin for it.
    if (!cls || !rt::instancesRespondTo(cls, onMessage)) continue;
    auto plugin = pluginFor(feature, frameID);
    // The search stops at the first class that answers: if its plugin cannot be had, later
    // features are not tried.
    if (!plugin) return false;
    rt::Ref<rt::Object> boxed = rt::box(message);
    try {
      rt::send(plugin->get(), onMessage, boxed);
    } catch (const std::exception& e) {
      LMRLOG::NSLog(std::string("onMessage: failed: ") + e.what());
    }
    // A handler that threw a standard exception still counts as having taken the message.
    return true;
  }
  return false;
}

void LMRFeatureManager::destroyPluginsOfFrame(const std::string& frameID) {
  VOR_CHECK_MAIN_THREAD("plugin life cycle");
  // Holds the plugins alive between their removal under the lock and `onDestroy` outside it. By
  // then `pluginFor` no longer finds them.
  std::vector<rt::Ref<KXPlugin>> dropped;
  {
    std::lock_guard<std::mutex> g(mutex_);
    for (auto it = order_.begin(); it != order_.end();) {
      if (it->first == frameID) {
        dropped.push_back(plugins_.at(*it));
        // Must precede the erase from `order_`, since `*it` is the key itself and `it` moves on to
        // the next one.
        plugins_.erase(*it);
        it = order_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& p : dropped) p->onDestroy();
}

void LMRFeatureManager::destroyAll() {
  VOR_CHECK_MAIN_THREAD("plugin life cycle");
  std::vector<rt::Ref<KXPlugin>> dropped;
  {
    std::lock_guard<std::mutex> g(mutex_);
    // Copied in order of creation, which is also the order in which `onDestroy` is called.
    for (const Key& k : order_) dropped.push_back(plugins_.at(k));
    plugins_.clear();
    order_.clear();
  }
  for (auto& p : dropped) p->onDestroy();
}
