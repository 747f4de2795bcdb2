#include "plugins/invocation/KXBridgeReach.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "core/base/LMRLOG.h"
#include "core/engine/KXPlugin.h"
#include "runtime/Class.h"
#include "runtime/Method.h"
#include "runtime/Selector.h"
#include "runtime/Signature.h"

namespace {

// The classes pages may reach, and why. Everything else the runtime registers (the
// engine, application context, window manager, feature manager, page channel, browser,
// modules, plugins, views and controllers) is out of reach: a page that held one could
// tear the engine down, run main-thread-only code or call a plugin action without its
// call, and no documented page script needs one.
constexpr std::string_view kReachable[] = {
    // Values and data: what the bridge's value forms carry.
    "NSString", "NSNumber", "NSNull", "NSArray", "NSMutableArray", "NSDictionary", "NSMutableDictionary", "NSData",
    "NSMutableData", "NSUUID", "NSError",
    // The bridge's own holders: structure results and page-implemented protocols.
    "KXStruct", "JSImplements",
    // The platform's alert view, whose calls the bridge runs later on the main queue.
    "UIAlertView",
    // The web view a page gets from getWebviewById / currentWebview (its root-class
    // methods only: what it inherits from UIView is not reachable).
    "LMRWebContentView",
};

// The root class's methods, reachable on every reachable object.
constexpr std::string_view kRootClass = "NSObject";

std::mutex& declaredMutex() {
  static std::mutex m;
  return m;
}
std::set<std::string, std::less<>>& declared() {
  static std::set<std::string, std::less<>> names;
  return names;
}

bool isPlugin(const rt::ClassInfo* cls) { return cls->isSubclassOf(KXPlugin::rtClass()); }

bool listed(std::string_view name) {
  if (std::find(std::begin(kReachable), std::end(kReachable), name) != std::end(kReachable)) return true;
  std::lock_guard<std::mutex> g(declaredMutex());
  return declared().count(name) > 0;
}

}  // namespace

namespace KXBridgeReach {

bool declareBridgeable(std::string_view className) {
  // Classes register in static initialisers too: a plugin class is refused when used.
  std::lock_guard<std::mutex> g(declaredMutex());
  declared().emplace(className);
  return true;
}

std::optional<std::string> refusalOfClass(const rt::ClassInfo* cls) {
  if (!cls) return std::string("Invocation: no class");
  if (cls->isMeta() && cls->instanceClass()) cls = cls->instanceClass();
  if (!isPlugin(cls) && listed(cls->name())) return std::nullopt;
  return "Invocation: class " + cls->name() + " is not reachable from pages";
}

std::optional<std::string> refusalOfObject(const rt::Object* object) {
  if (!object) return std::string("Invocation: no object");
  if (auto* cls = dynamic_cast<const rt::ClassInfo*>(object)) return refusalOfClass(cls);
  return refusalOfClass(object->isa());
}

std::optional<std::string> refusalOfMethod(const rt::ClassInfo* cls, std::string_view selector, bool classSide) {
  if (!cls) return std::string("Invocation: no class");
  if (cls->isMeta() && cls->instanceClass()) cls = cls->instanceClass();
  rt::SEL s = rt::selIfKnown(selector);
  // The class (or root class) that defines it; an unknown name is answered as missing by
  // the caller.
  if (s) {
    for (const rt::ClassInfo* c = cls; c; c = c->superclass()) {
      const rt::ClassInfo* table = classSide ? c->metaclass() : c;
      if (!table || !rt::ownMethod(table, s)) continue;
      if (c->name() == kRootClass || (!isPlugin(c) && listed(c->name()))) return std::nullopt;
      return "Invocation: method " + std::string(selector) + " of " + c->name() + " is not reachable from pages";
    }
  }
  return std::nullopt;
}

std::optional<std::string> refusalOfSignature(const rt::MethodSignature& signature, std::string_view selector) {
  // Type qualifiers (const, in, out, by copy, by reference, one way) come first.
  auto bare = [](std::string_view t) {
    while (!t.empty() && std::string_view("rnNoORV").find(t.front()) != std::string_view::npos) t.remove_prefix(1);
    return t;
  };
  std::string_view ret = bare(signature.returnType());
  if (!ret.empty() && ret.front() == '^')
    return "Invocation: method " + std::string(selector) + " answers a native address and is not reachable from pages";
  for (size_t i = 2; i < signature.numberOfArguments(); ++i) {
    std::string_view t = bare(signature.argumentType(i));
    if (!t.empty() && (t.front() == '^' || t.front() == '*'))
      return "Invocation: method " + std::string(selector) + " takes a native address and is not reachable from pages";
  }
  return std::nullopt;
}

vor::Json errorForm(const std::string& text) { return {{"type", "error"}, {"value", text}}; }

std::vector<std::string> reachableClasses() {
  std::vector<std::string> out(std::begin(kReachable), std::end(kReachable));
  std::lock_guard<std::mutex> g(declaredMutex());
  out.insert(out.end(), declared().begin(), declared().end());
  return out;
}

}  // namespace KXBridgeReach
