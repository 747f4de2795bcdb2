/*
 * Lets a page's script look up native classes, create objects, call their methods and be called
 * back by them. Objects the page holds live in objTable_ under string keys, which keep them alive
 * until the key is released or replaced or, for web views, their frame closes. A class or object
 * call passes the frame check and KXBridgeReach's refusals, has its arguments filled by
 * setArgument, runs on the main thread and is answered through getReturnInvocation. mutex_ guards
 * the table, the index of frame keys and the observer flag; objects leaving the table are let go
 * after unlocking.
 */
#include "plugins/invocation/KXInvocation.h"

#include <ffi.h>

#include <exception>
#include <stdexcept>

#include "core/engine/KWDeviceOSInfo.h"
#include "core/app/LMRAppContext.h"
#include "core/app/LMRAppWindow.h"
#include "core/web/LMRCoreAppFrame.h"
#include "core/base/LMRKeys.h"
#include "core/base/LMRLOG.h"
#include "core/base/LMRPluginResult.h"
#include "core/web/LMRWebEngine.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "plugins/invocation/KXBridgeReach.h"
#include "plugins/invocation/KXFFIArgument.h"
#include "runtime/Boxing.h"
#include "runtime/Dynamic.h"
#include "runtime/Method.h"
#include "runtime/Protocol.h"
#include "runtime/Send.h"

RT_DEFINE(JSImplements, rt::Object)

RT_DEFINE(KXInvocation, KXPlugin, [](auto& b) {
  b.template method<&KXInvocation::import>("import:")
      .template method<&KXInvocation::inheritList>("__inheritList:")
      .template method<&KXInvocation::newObject>("__newObject:")
      .template method<&KXInvocation::instance>("__Instance:")
      .template method<&KXInvocation::invoke>("invoke:")
      .template method<&KXInvocation::execStatic>("__execStatic:")
      .template method<&KXInvocation::exec>("__exec:")
      .template method<&KXInvocation::quibSetAttribute>("__quibSetAttribute:")
      .template method<&KXInvocation::quibGetAttribute>("__quibGetAttribute:")
      .template method<&KXInvocation::getWebviewById>("getWebviewById:")
      .template method<&KXInvocation::currentWebview>("currentWebview:")
      .template method<&KXInvocation::implements>("implements:")
      .template method<&KXInvocation::execCFunction>("__execCFunction:")
      .template method<&KXInvocation::releaseKey>("__release:")
      .template method<&KXInvocation::setAttribute>("setAttribute:")
      .template method<&KXInvocation::getAttribute>("getAttribute:")
      .template method<&KXInvocation::loadDylib>("__loadDylib:");
})

namespace {

// Shared by all bridges in the process, so the keys made from it do not repeat between them; the
// first is "native_1".
std::atomic<uint64_t> gKeyCounter{0};
// Counts places taken against kMaxAddedMethods for the whole process, because the methods go onto
// a class that the bridges share.
std::atomic<size_t> gAddedMethods{0};

const std::string* stringArg(KXMethod* m, size_t i) {
  const vor::Json* a = m->getArgumentAtIndex(i);
  return a && a->is_string() ? &a->get_ref<const std::string&>() : nullptr;
}

rt::Ref<rt::Object> null() { return LMRPluginResult::resultWithNull(); }
rt::Ref<rt::Object> json(const vor::Json& v) { return LMRPluginResult::resultWithJSON(v); }

std::string exceptionText(const std::exception& e) { return e.what(); }

rt::Ref<rt::Object> refused(const std::string& why) {
  LMRLOG::NSLog(why);
  return json(KXBridgeReach::errorForm(why));
}

// A page's call runs on the main thread, as everything the platform and the core do
// (views, the engine, plugins' state): a synchronous call from the page thread waits for
// it there, as the channel's synchronous call of an asynchronous action does.
void invokeOnMain(rt::Invocation& inv) {
  // On the main thread the call runs directly, since waiting there for the main thread's own work
  // would never end.
  if (vor::isMainThread()) return inv.invoke();
  // inv is captured by reference, which relies on this thread waiting for the outcome. If the call
  // did not run, the exception is caught in callClass or objectCall, which log it and answer
  // without a value.
  if (vor::runOnMainAndWait([&inv] { inv.invoke(); }) != vor::MainWait::Ran)
    throw std::runtime_error("Invocation: the main thread ended before the call ran");
}

}  // namespace

rt::SEL KXInvocation::pageSelector(const std::string& name) {
  // For names that may be new to the runtime; code that only looks up a method uses selIfKnown
  // instead. A refused name gives null: setArgument then leaves the parameter unset, and
  // implements() skips the method.
  if (rt::SEL s = rt::selFromOutside(name)) return s;
  if (name.size() > kMaxSelectorLength) {
    LMRLOG::NSLog("Invocation: a selector longer than " + std::to_string(kMaxSelectorLength) + " characters is refused; " +
                  name.substr(0, 64) + "... left out");
  } else {
    LMRLOG::NSLog("Invocation: no more selectors may be named by pages; " + name + " left out");
  }
  return nullptr;
}

JSImplements::JSImplements(std::string callbackID, KXInvocation* bridge)
    : callbackID_(std::move(callbackID)), bridge_(bridge) {}

// Null once the bridge is gone. The bridge's table holds this object, so a strong reference back
// would keep both alive for as long as the key stayed in the table.
rt::Ref<KXInvocation> JSImplements::bridge() const { return bridge_.lock(); }

KXInvocation::~KXInvocation() {
  bool observed;
  {
    std::lock_guard<std::mutex> g(mutex_);
    observed = observerFrameClose_;
  }
  if (observed) vor::NotificationCenter::defaultCenter().removeObserver(this, LMRCoreAppFrameDidCloseNotificationKey);
}

// --- tables ----------------------------------------------------------------------------

bool KXInvocation::frameCanInvocate() const {
  // With no app context, or outside a drift app, the frame may use the bridge. In a drift app only
  // a frame whose page URL starts with "file:" may, and a missing frame or engine counts as a
  // refusal.
  rt::Ref<LMRAppContext> app = appContext();
  if (!app || !app->isDriftApp()) return true;
  rt::Ref<LMRCoreAppFrame> frame = JSFrameContext();
  LMRWebEngine* engine = frame ? frame->webEngine() : nullptr;
  return engine && engine->pageurl().rfind("file:", 0) == 0;
}

// Stores the object under the given key, or under a fresh "native_" one, and returns the key used.
// An object already under that key is replaced. Nullopt means a null object or a frame that may
// not invoke, and the table is then unchanged.
std::optional<std::string> KXInvocation::trackObject(rt::Object* object, const std::optional<std::string>& key) {
  if (!object || !frameCanInvocate()) return std::nullopt;
  std::string k = key ? *key : "native_" + std::to_string(++gKeyCounter);
  // Declared outside the locked block so that the replaced object is destroyed after unlocking; a
  // destructor that came back into this table would otherwise block on mutex_.
  rt::Ref<rt::Object> previous;
  {
    std::lock_guard<std::mutex> g(mutex_);
    rt::Ref<rt::Object>& slot = objTable_[k];
    previous = std::move(slot);  // let go outside the lock
    slot = object;
  }
  return k;
}

// Returns a strong reference taken under the lock, so the object outlives a release of its key by
// another thread while the caller uses it.
rt::Ref<rt::Object> KXInvocation::objectForKey(const std::string& key) const {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = objTable_.find(key);
  return it == objTable_.end() ? nullptr : it->second;
}

// Notes which engine a web view's key belongs to, so that doFrameClose can find it. The engine is
// held weakly, so the index does not keep it alive.
void KXInvocation::trackFrameObject(rt::Object* engine, const std::string& key) {
  if (!engine || key.empty()) return;
  std::lock_guard<std::mutex> g(mutex_);
  fastFrameIndexs_[key] = rt::WeakRef<rt::Object>(engine);
}

void KXInvocation::observeFrameClose() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (observerFrameClose_) return;
    observerFrameClose_ = true;
  }
  // A strong reference in the observer would keep the bridge alive, and the destructor that
  // removes the observer would then never run.
  rt::WeakRef<KXInvocation> weak(this);
  vor::NotificationCenter::defaultCenter().addObserver(
      this, LMRCoreAppFrameDidCloseNotificationKey, nullptr, [weak](const vor::Notification& n) {
        auto self = weak.lock();
        auto* frame = rt::cast<LMRCoreAppFrame>(n.object.get());
        if (self && frame) self->doFrameClose(frame);
      });
}

void KXInvocation::doFrameClose(LMRCoreAppFrame* frame) {
  LMRWebEngine* engine = frame ? frame->webEngine() : nullptr;
  if (!engine) return;
  const void* closed = rt::WeakRef<rt::Object>(engine).identity();
  std::vector<rt::Ref<rt::Object>> dropped;
  std::lock_guard<std::mutex> g(mutex_);
  // The whole index is walked, since one engine can have several keys: webviewObject makes a new
  // one each time a page asks.
  for (auto it = fastFrameIndexs_.begin(); it != fastFrameIndexs_.end();) {
    if (it->second.identity() == closed) {
      auto o = objTable_.find(it->first);
      if (o != objTable_.end()) {
        dropped.push_back(std::move(o->second));
        objTable_.erase(o);
      }
      it = fastFrameIndexs_.erase(it);
    } else {
      ++it;
    }
  }
  // `dropped` is released after the lock (declared before the guard).
}

size_t KXInvocation::objectCountForTesting() const {
  std::lock_guard<std::mutex> g(mutex_);
  return objTable_.size();
}

size_t KXInvocation::trackedCountForTesting() const {
  std::lock_guard<std::mutex> g(mutex_);
  return fastFrameIndexs_.size();
}

// --- actions ---------------------------------------------------------------------------

rt::Ref<rt::Object> KXInvocation::import(KXMethod* method) {
  const std::string* name = stringArg(method, 0);
  if (!frameCanInvocate() || !name) return null();
  rt::ClassInfo* cls = rt::getClass(*name);
  if (!cls) return json(vor::Json::object());
  if (auto why = KXBridgeReach::refusalOfClass(cls)) return refused(*why);
  // Lists the names a class itself declares; inherited ones are not included, and inheritList
  // gives the superclasses to ask next. Names starting with '_' or '.', such as ".cxx_destruct",
  // are left out. Applied to the metaclass, the same function yields the class methods.
  auto names = [](const rt::ClassInfo* c) {
    vor::Json list = vor::Json::array();
    for (const rt::Method* m : rt::ownMethods(c)) {
      std::string_view n = rt::selName(m->sel);
      if (n.empty() || n[0] == '_' || n[0] == '.') continue;
      list.push_back(std::string(n));
    }
    return list;
  };
  vor::Json out = vor::Json::object();
  out["InstanceMethod"] = names(cls);
  out["ClassMethod"] = names(cls->metaclass());
  return json(out);
}

rt::Ref<rt::Object> KXInvocation::inheritList(KXMethod* method) {
  const std::string* name = stringArg(method, 0);
  if (!frameCanInvocate() || !name) return null();
  rt::ClassInfo* cls = rt::getClass(*name);
  if (!cls) return null();
  if (auto why = KXBridgeReach::refusalOfClass(cls)) return refused(*why);
  vor::Json list = vor::Json::array();
  for (rt::ClassInfo* c = cls; c; c = c->superclass()) list.push_back(c->name());
  return LMRPluginResult::resultWithArray(list);
}

rt::Ref<rt::Object> KXInvocation::newObject(KXMethod* method) {
  const std::string* name = stringArg(method, 0);
  if (!frameCanInvocate() || !name) return null();
  rt::ClassInfo* cls = rt::getClass(*name);
  if (!cls) return null();
  if (auto why = KXBridgeReach::refusalOfClass(cls)) return refused(*why);
  rt::Ref<rt::Object> obj;
  try {
    rt::Ref<rt::Object> allocated = cls->allocInstance();
    // init may hand back another object or none, so its result is what gets tracked, not the
    // allocated one; with none, trackObject gives no key and the page gets null.
    if (allocated) obj = rt::send<rt::Ref<rt::Object>>(allocated.get(), rt::sel("init"));
  } catch (const std::exception& e) {
    LMRLOG::NSLog(exceptionText(e));
    return null();
  }
  auto key = trackObject(obj.get());
  if (!key) return null();
  return json({{"type", "object"}, {"className", *name}, {"value", *key}});
}

rt::Ref<rt::Object> KXInvocation::instance(KXMethod* method) {
  if (!frameCanInvocate()) return null();
  const std::string* key = stringArg(method, 0);
  const std::string* name = stringArg(method, 1);
  if (!key || !name) return nullptr;
  rt::ClassInfo* cls = rt::getClass(*name);
  if (!cls) return nullptr;
  if (auto why = KXBridgeReach::refusalOfClass(cls)) return refused(*why);
  try {
    // The object is only allocated, with no init sent, and goes under a key the page picked,
    // replacing whatever was there.
    rt::Ref<rt::Object> obj = cls->allocInstance();
    (void)trackObject(obj.get(), *key);
  } catch (const std::exception& e) {
    LMRLOG::NSLog(exceptionText(e));
  }
  return nullptr;
}

// Shared body of invoke and execStatic. The flag decides whether the signature is looked up on the
// class object or as an instance method of the metaclass, and whether a caught exception answers
// nullptr or null(). The refusals for class, method and signature come before an invocation is
// built.
rt::Ref<rt::Object> KXInvocation::callClass(KXMethod* method, bool metaclassSignature) {
  if (!frameCanInvocate()) return null();
  const std::string* name = stringArg(method, 0);
  const std::string* selector = stringArg(method, 1);
  rt::ClassInfo* cls = name ? rt::getClass(*name) : nullptr;
  if (!cls || !selector) return null();
  if (auto why = KXBridgeReach::refusalOfClass(cls)) return refused(*why);
  // A name never interned has no method: looked up, not interned.
  rt::SEL s = rt::selIfKnown(*selector);
  if (!s) return null();
  if (auto why = KXBridgeReach::refusalOfMethod(cls, *selector, true)) return refused(*why);
  auto sig = metaclassSignature ? rt::instanceSignatureFor(cls->metaclass(), s) : rt::signatureFor(cls, s);
  if (!sig) return null();
  if (auto why = KXBridgeReach::refusalOfSignature(*sig, *selector)) return refused(*why);
  try {
    rt::Invocation inv(sig);
    inv.setTarget(cls);
    inv.setSelector(s);
    inv.retainArguments();
    if (const vor::Json* args = method->getArgumentAtIndex(2)) setArgument(*args, inv);
    invokeOnMain(inv);
    if (sig->returnLength() == 0) return json(vor::Json::object());
    return json(getReturnInvocation(inv));
  } catch (const std::exception& e) {
    LMRLOG::NSLog(exceptionText(e));
    return metaclassSignature ? null() : nullptr;
  }
}

rt::Ref<rt::Object> KXInvocation::invoke(KXMethod* method) { return callClass(method, false); }
rt::Ref<rt::Object> KXInvocation::execStatic(KXMethod* method) { return callClass(method, true); }

// Common path of exec, quibSetAttribute and quibGetAttribute. An unknown key answers null, but an
// object that does not respond to the selector answers an empty object, so the page can tell these
// two apart.
rt::Ref<rt::Object> KXInvocation::objectCall(const std::string& key, const std::string& selector,
                                             const vor::Json* args) {
  if (!frameCanInvocate()) return null();
  rt::Ref<rt::Object> obj = objectForKey(key);
  if (!obj) return null();
  if (auto why = KXBridgeReach::refusalOfObject(obj.get())) return refused(*why);
  rt::SEL s = rt::selIfKnown(selector);
  if (!s || !rt::respondsTo(obj.get(), s)) return json(vor::Json::object());
  // A tracked object can itself be a class; the cast finds that out, so that the selector is
  // checked as a class method.
  if (auto why = KXBridgeReach::refusalOfMethod(obj->isa(), selector, dynamic_cast<rt::ClassInfo*>(obj.get()) != nullptr))
    return refused(*why);
  auto sig = rt::signatureFor(obj.get(), s);
  if (!sig) return null();
  if (auto why = KXBridgeReach::refusalOfSignature(*sig, selector)) return refused(*why);
  try {
    // Shared ownership, because the alert view branch queues the call and returns before it runs,
    // taking the invocation along.
    auto inv = std::make_shared<rt::Invocation>(sig);
    inv->setTarget(obj.get());
    inv->setSelector(s);
    if (args && args->is_array() && !args->empty()) {
      inv->retainArguments();
      setArgument(*args, *inv);
    }
    if (KWDeviceOSInfo::systemVersion() == 1 && rt::className(obj.get()).rfind("UIAlertView", 0) == 0) {
      // The call runs later; there is no return value to answer now.
      vor::mainQueue().async([inv] {
        // The outer try has been left by the time this runs, so an exception has to be caught here
        // or it would escape into the main queue.
        try {
          inv->invoke();
        } catch (const std::exception& e) {
          LMRLOG::NSLog(e.what());
        }
      });
      return null();
    }
    invokeOnMain(*inv);
    if (sig->returnLength() == 0) return null();
    return json(getReturnInvocation(*inv));
  } catch (const std::exception& e) {
    LMRLOG::NSLog(exceptionText(e));
    return null();
  }
}

rt::Ref<rt::Object> KXInvocation::exec(KXMethod* method) {
  const std::string* key = stringArg(method, 0);
  const std::string* selector = stringArg(method, 1);
  if (!key || !selector) return null();
  return objectCall(*key, *selector, method->getArgumentAtIndex(2));
}

rt::Ref<rt::Object> KXInvocation::quibSetAttribute(KXMethod* method) {
  const std::string* key = stringArg(method, 0);
  const std::string* property = stringArg(method, 1);
  if (!key || !property) return null();
  // Builds the setter's name: "title" becomes "setTitle:". Argument 2 goes to setArgument as it
  // is, so the new value must come inside an array, with its type tag.
  std::string name = *property;
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return objectCall(*key, "set" + name + ":", method->getArgumentAtIndex(2));
}

rt::Ref<rt::Object> KXInvocation::quibGetAttribute(KXMethod* method) {
  const std::string* key = stringArg(method, 0);
  const std::string* property = stringArg(method, 1);
  if (!key || !property) return null();
  return objectCall(*key, *property, nullptr);
}

rt::Ref<rt::Object> KXInvocation::getWebviewById(KXMethod* method) {
  if (!frameCanInvocate()) return null();
  const std::string* id = stringArg(method, 0);
  rt::Ref<LMRAppContext> app = appContext();
  if (!id || !app || !app->appWindow()) return null();
  return webviewObject(app->appWindow()->getFrameByID(*id).get());
}

rt::Ref<rt::Object> KXInvocation::currentWebview(KXMethod*) {
  if (!frameCanInvocate()) return null();
  return webviewObject(JSFrameContext().get());
}

rt::Ref<rt::Object> KXInvocation::webviewObject(LMRCoreAppFrame* frame) {
  // Both web view actions end here. The key must exist before it can be tied to the engine, and
  // the close observer is added only once a page holds a web view.
  LMRWebEngine* engine = frame ? frame->webEngine() : nullptr;
  UIView* webview = engine ? engine->webview() : nullptr;
  if (!webview) return null();
  // The page is told a web view's class, so it holds the web view itself.
  auto key = trackObject(webview);
  if (!key) return null();
  trackFrameObject(engine, *key);
  observeFrameClose();
  return json({{"type", "object"}, {"className", rt::className(webview)}, {"value", *key}});
}

// Gives the page an object whose methods answer its callback. The first call for a key creates the
// object with the callback id from argument 3; later calls with the same key reuse it, may add
// methods, and keep the first id.
rt::Ref<rt::Object> KXInvocation::implements(KXMethod* method) {
  if (!frameCanInvocate()) return null();
  const std::string* key = stringArg(method, 0);
  if (!key) return null();
  rt::Ref<rt::Object> obj = objectForKey(*key);
  if (!obj) {
    const std::string* callback = stringArg(method, 3);
    obj = rt::make<JSImplements>(callback ? *callback : std::string(), this);
    if (!trackObject(obj.get(), *key)) return null();
  }
  // Another kind of object has no callback to answer through.
  if (!rt::cast<JSImplements>(obj.get())) return null();
  // Protocols and methods are added to the class, not to this one object, so other objects of the
  // class have them too. The added body therefore finds its callback through self.
  rt::ClassInfo* cls = obj->isa();
  const std::string* protocolName = stringArg(method, 1);
  rt::ProtocolInfo* protocol = protocolName ? rt::getProtocol(*protocolName) : nullptr;
  if (protocol && !rt::conformsTo(cls, protocol)) rt::addProtocol(cls, protocol);
  const vor::Json* names = method->getArgumentAtIndex(2);
  if (names && names->is_array()) {
    for (const vor::Json& n : *names) {
      if (!n.is_string()) continue;
      const std::string& name = n.get_ref<const std::string&>();
      if (name.empty() || name.size() > kMaxSelectorLength) continue;
      rt::SEL known = rt::selIfKnown(name);
      if (known && rt::instancesRespondTo(cls, known)) continue;
      // A place is taken before the method is added, so pages on several threads
      // together stay within the bound.
      size_t added = gAddedMethods.load();
      do {
        if (added >= kMaxAddedMethods) break;
      } while (!gAddedMethods.compare_exchange_weak(added, added + 1));
      // A successful exchange leaves added at its value before the increment, which is below the
      // bound, so this test is true only when the loop broke off because the places had run out.
      if (added >= kMaxAddedMethods) {
        LMRLOG::NSLog("Invocation: no more methods may be added by pages; " + name + " left out");
        continue;
      }
      rt::SEL s = pageSelector(name);
      if (!s) {
        // The place was taken beforehand, so it is given back when no method results; the same
        // happens below if adding fails.
        --gAddedMethods;
        continue;
      }
      // Used when the protocol does not describe the method: a void return and one object argument
      // after self and _cmd. The encoding matters beyond the call, since implementedArguments
      // decodes the raw arguments by it.
      std::string types = "v@:@";
      if (protocol) {
        if (auto d = rt::protocolMethod(protocol, s, false, true))
          types = d->types;
        else if (auto r = rt::protocolMethod(protocol, s, true, true))
          types = r->types;
      }
      bool isAdded = rt::addDynamicMethod(
          cls, s, types,
          [](rt::Object* self, rt::SEL cmd, const rt::MethodSignature& sig, void* const* args, void*) {
            // Runs when native code calls the method. If the bridge is gone the call is dropped;
            // otherwise the page gets the selector's name and the converted arguments, on a
            // callback kept for further calls.
            auto* target = rt::cast<JSImplements>(self);
            rt::Ref<KXInvocation> bridge = target ? target->bridge() : nullptr;
            if (!bridge) return;
            try {
              vor::Json message = {{"method", std::string(rt::selName(cmd))},
                                   {"arguments", bridge->implementedArguments(sig, args)}};
              auto r = LMRPluginResult::resultWithStatusMessageAsDictionary(LMRCommandStatusOK, message);
              r->setKeepCallback(true);
              bridge->toCallback(target->callbackID(), r.get());
            } catch (const std::exception& e) {
              LMRLOG::NSLog(std::string("PProtrol_Bridge -- E -- ") + e.what());
            }
          });
      if (!isAdded) --gAddedMethods;
    }
  }
  return json({{"type", "object"}, {"className", "JSImplements"}, {"value", *key}});
}

rt::Ref<rt::Object> KXInvocation::execCFunction(KXMethod* method) {
  if (!frameCanInvocate()) return null();
  const vor::Json* list = method->getArgumentAtIndex(1);
  if (!list || !list->is_array() || list->empty()) return null();
  std::vector<rt::Ref<KXFFIArgument>> holders;
  std::vector<ffi_type*> types;
  try {
    for (const vor::Json& e : *list) {
      auto holder = rt::make<KXFFIArgument>();
      std::string type = e.is_object() && e.contains("type") && e["type"].is_string() ? e["type"].get<std::string>() : "";
      vor::Json value = e.is_object() && e.contains("value") ? e["value"] : vor::Json();
      if (type == "object") {
        if (holder->setTypeEncoding('@'))
          holder->fromValue(value.is_string() ? objectForKey(value.get<std::string>()).get() : nullptr);
      } else if (type == "string") {
        if (holder->setTypeEncoding('@')) holder->fromValue(rt::box(value).get());
      } else if (type == "null") {
        if (holder->setTypeEncoding('@')) holder->fromValue(nullptr);
      } else if (type == "number" || type == "boolean") {
        if (holder->setTypeEncoding('i')) holder->fromValue(rt::box(value).get());
      }
      ffi_type* t = holder->ffiType();
      if (!t) return null();  // libffi is never handed a missing type
      types.push_back(t);
      holders.push_back(std::move(holder));
    }
    ffi_cif cif;
    (void)ffi_prep_cif(&cif, FFI_DEFAULT_ABI, 1, &ffi_type_void, types.data());
  } catch (const std::exception& e) {
    LMRLOG::NSLog(exceptionText(e));
  }
  return null();
}

rt::Ref<rt::Object> KXInvocation::releaseKey(KXMethod* method) {
  const std::string* key = stringArg(method, 0);
  if (!frameCanInvocate() || !key) return null();
  rt::Ref<rt::Object> dropped;
  {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = objTable_.find(*key);
    if (it != objTable_.end()) {
      dropped = std::move(it->second);
      objTable_.erase(it);
    }
    // The frame index entry goes too: a page can reuse the key through instance(), and a stale
    // entry would let a closing frame drop the new object.
    fastFrameIndexs_.erase(*key);
  }
  return null();
}

rt::Ref<rt::Object> KXInvocation::setAttribute(KXMethod*) { return nullptr; }
rt::Ref<rt::Object> KXInvocation::getAttribute(KXMethod*) { return nullptr; }
rt::Ref<rt::Object> KXInvocation::loadDylib(KXMethod*) { return null(); }
