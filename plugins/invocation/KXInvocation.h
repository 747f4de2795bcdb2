// The page-to-native bridge (feature "Invocation" in the default application): a page
// lists a registered class's methods and superclasses, makes objects, calls class
// methods and methods of the objects it holds, sets and reads properties, gets web views
// as objects, implements a protocol in script so that native code calls back into the
// page, and releases what it holds.
//
// What a page reaches is denied by default: only the classes and methods KXBridgeReach
// lets through (a refusal answers {"type":"error","value"} naming what was refused).
// Pages never receive native objects, only keys into
// the plugin's object table; values cross in small JSON forms:
//   object {"type":"object","className","value":key}, basic {"type":"basic","value"},
//   struct {"type":"struct","value":key}, base {"type":"base","value"} (block calls).
// In an application streamed on demand only a page loaded from "file:" may use it;
// anything else gets null.
//
// Threads: every action is synchronous and runs on the page thread; the calls it makes
// run on the main thread, which a call from the page thread waits for (the alert-view
// case goes to the main queue without waiting). The object
// and tracking tables are locked; the key counter is process-wide and atomic. Answers to
// blocks and page-implemented methods go out from whichever thread native code calls
// them on. Objects kept live until the page releases their key, their frame closes, or
// the plugin goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/engine/KXPlugin.h"
#include "runtime/Invocation.h"
#include "runtime/Json.h"
#include "runtime/Ref.h"
#include "runtime/Selector.h"

class KXInvocation;
class LMRCoreAppFrame;

// An object whose added methods answer a page callback (`callbackID`) through the
// bridge that made it. The bridge is held weakly: once it is gone a call does nothing.
class JSImplements : public rt::Object {
  RT_DECLARE(JSImplements)
  JSImplements() = default;
  JSImplements(std::string callbackID, KXInvocation* bridge);

  const std::string& callbackID() const { return callbackID_; }
  rt::Ref<KXInvocation> bridge() const;

 private:
  std::string callbackID_;
  rt::WeakRef<KXInvocation> bridge_;
};

class KXInvocation : public KXPlugin {
  RT_DECLARE(KXInvocation)

  KXInvocation() = default;
  ~KXInvocation() override;

  // --- actions (synchronous; null is `resultWithNull`, a null Ref "no value") ---------
  rt::Ref<rt::Object> import(KXMethod* method);            // [class]
  rt::Ref<rt::Object> inheritList(KXMethod* method);       // "__inheritList" [class]
  rt::Ref<rt::Object> newObject(KXMethod* method);         // "__newObject" [class]
  rt::Ref<rt::Object> instance(KXMethod* method);          // "__Instance" [key, class]
  rt::Ref<rt::Object> invoke(KXMethod* method);            // [class, selector, args]
  rt::Ref<rt::Object> execStatic(KXMethod* method);        // "__execStatic" [class, selector, args]
  rt::Ref<rt::Object> exec(KXMethod* method);              // "__exec" [key, selector, args]
  rt::Ref<rt::Object> quibSetAttribute(KXMethod* method);  // [key, property, args]
  rt::Ref<rt::Object> quibGetAttribute(KXMethod* method);  // [key, property]
  rt::Ref<rt::Object> getWebviewById(KXMethod* method);    // [web view id]
  rt::Ref<rt::Object> currentWebview(KXMethod* method);    // []
  rt::Ref<rt::Object> implements(KXMethod* method);        // [key, protocol, [selector...], callback]
  rt::Ref<rt::Object> execCFunction(KXMethod* method);     // [-, [typed argument...]]
  rt::Ref<rt::Object> releaseKey(KXMethod* method);        // "__release" [key]
  rt::Ref<rt::Object> setAttribute(KXMethod* method);      // no value
  rt::Ref<rt::Object> getAttribute(KXMethod* method);      // no value
  rt::Ref<rt::Object> loadDylib(KXMethod* method);         // null

  // --- the object table (any thread) ---------------------------------------------------
  // `__trackObject:withKey:`: keeps `object` under `key`, or under a new "native_N" key;
  // nothing when refused or the object is absent.
  std::optional<std::string> trackObject(rt::Object* object, const std::optional<std::string>& key = {});
  rt::Ref<rt::Object> objectForKey(const std::string& key) const;
  // `trackFrameObject:withKey:`: the key goes when the frame of `engine` closes.
  void trackFrameObject(rt::Object* engine, const std::string& key);
  // `doFrameClose:`.
  void doFrameClose(LMRCoreAppFrame* frame);
  // The web view of `frame` as an object value, kept under a key dropped when it closes;
  // null without one.
  rt::Ref<rt::Object> webviewObject(LMRCoreAppFrame* frame);
  // `frameCanInvocate`.
  bool frameCanInvocate() const;

  // --- conversions -------------------------------------------------------------------
  // `__setArgument:toInvocation:`: fills parameters 2… from the page's argument list.
  void setArgument(const vor::Json& list, rt::Invocation& invocation);
  // `JSNumberValue2PtrAlloc:type:`: the number in the machine type of the one-letter
  // `type`; nothing for another type or a value that is not a number.
  static std::optional<std::vector<unsigned char>> JSNumberValue2PtrAlloc(const vor::Json& number,
                                                                         std::string_view type);
  // `__getReturnInvocation:` of a non-void invoked invocation.
  vor::Json getReturnInvocation(const rt::Invocation& invocation);
  // Keeps the object; its object form with the mapped class name ({} for null).
  vor::Json toJsObjectType(rt::Object* object);
  static vor::Json toJsBaseType(vor::Json value) { return {{"type", "basic"}, {"value", std::move(value)}}; }
  static std::string fixClassName(const std::string& name);
  // The page values of a call's arguments to an added method (args as Dynamic.h gives).
  vor::Json implementedArguments(const rt::MethodSignature& signature, void* const* args);

  // How many keys the page holds (tests).
  size_t objectCountForTesting() const;
  size_t trackedCountForTesting() const;
  // Methods the bridge may add to classes, for the process (a page could otherwise grow
  // the method tables without end).
  static constexpr size_t kMaxAddedMethods = 1024;
  static constexpr size_t kMaxSelectorLength = rt::kMaxOutsideSelectorLength;
  // The selector a page names, for a method it adds or a selector argument. Interned
  // names live for the process, so new ones count against the runtime's bound for
  // outside input (rt::selFromOutside): past it, or past kMaxSelectorLength, null and a
  // log line saying why. Calls by name only look names up and intern nothing.
  static rt::SEL pageSelector(const std::string& name);

 private:
  rt::Ref<rt::Object> callClass(KXMethod* method, bool metaclassSignature);
  rt::Ref<rt::Object> objectCall(const std::string& key, const std::string& selector, const vor::Json* args);
  void observeFrameClose();

  mutable std::mutex mutex_;
  std::unordered_map<std::string, rt::Ref<rt::Object>> objTable_;
  // key -> identity of the web engine whose frame's closing drops it
  std::unordered_map<std::string, rt::WeakRef<rt::Object>> fastFrameIndexs_;
  bool observerFrameClose_ = false;
};
