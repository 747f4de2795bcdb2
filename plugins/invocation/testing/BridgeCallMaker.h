// Hostile page calls of the bridge, made from a source of choices (a fuzzer's input or a
// seeded generator): random actions, class names (reachable ones, the core's, plugins',
// made-up ones), selectors (the chosen class's own, inherited, made-up) and argument
// lists of every form, with keys earlier answers handed out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugins/invocation/KXBridgeReach.h"
#include "runtime/Class.h"
#include "runtime/Json.h"
#include "runtime/Method.h"
#include "runtime/Selector.h"

// Works in a loop with its caller: next() builds a call, the caller runs it and hands the answer
// to heard(), and the keys kept there feed later calls. next() does not ask more(), so a source
// that has run out must still answer below() and text().
class BridgeCallMaker {
 public:
  // Where the choices come from.
  class Choices {
   public:
    virtual ~Choices() = default;
    virtual bool more() = 0;
    // 0 ... n - 1 (n > 0).
    virtual uint64_t below(uint64_t n) = 0;
    virtual std::string text(size_t maxLength) = 0;
  };
  struct Call {
    std::string action;
    vor::Json args;
  };

  BridgeCallMaker() {
    classes_ = KXBridgeReach::reachableClasses();
    // Appended after the reachable classes, so calls also name classes whether or not the bridge
    // reaches them. A name already in the list is just drawn more often, and the list cannot be
    // empty, which className() needs for below().
    for (const char* c : {"LMRCore", "LMRAppContext", "LMRAppWindow", "LMRFeatureManager", "LMRCoreAppFrame",
                          "LMRWebEngine", "KXPlugin", "KXInvocation", "KXCache", "KXNativeUI", "UIView", "UIWindow",
                          "NSObject", "NSBlock", "", "NoSuchClass"}) {
      classes_.push_back(c);
    }
  }

  // The action picks the leading arguments; the argument list follows as one nested element, then
  // sometimes a loose text. `__exec`, for example, gives [key, selector, [entries]] and perhaps a
  // fourth element.
  Call next(Choices& in, const std::string& frameID) {
    static const char* const kActions[] = {"import", "__inheritList", "__newObject", "__Instance", "invoke",
                                           "__execStatic", "__exec", "__quibSetAttribute", "__quibGetAttribute",
                                           "getWebviewById", "currentWebview", "implements", "__execCFunction",
                                           "__release", "setAttribute", "getAttribute", "__loadDylib"};
    Call c;
    c.action = kActions[in.below(std::size(kActions))];
    std::string cls = className(in);
    c.args = vor::Json::array();
    const std::string& a = c.action;
    if (a == "__exec" || a == "__quibSetAttribute" || a == "__quibGetAttribute" || a == "__release" ||
        a == "__Instance") {
      c.args.push_back(key(in));
      c.args.push_back(a == "__Instance" ? cls : selector(in, cls));
    } else if (a == "implements") {
      // Braced lists evaluate left to right, so the draws for the key, the text and both selectors
      // happen in a fixed order.
      c.args = {key(in), in.text(16), vor::Json::array({selector(in, cls), selector(in, cls)}),
                "cb-" + std::to_string(in.below(8))};
    } else if (a == "getWebviewById") {
      c.args.push_back(in.below(2) ? frameID : in.text(8));
    } else {
      c.args.push_back(cls);
      c.args.push_back(selector(in, cls));
    }
    c.args.push_back(argumentList(in));
    if (in.below(2)) c.args.push_back(in.text(8));
    return c;
  }

  // Keys of object forms in an answer become keys later calls use.
  void heard(const vor::Json& answer) {
    // The order of the tests matters: value() needs an object, and reading "value" from a const
    // object needs the key to exist.
    if (!answer.is_object() || answer.value("type", "") != "object" || !answer.contains("value") ||
        !answer["value"].is_string()) {
      return;
    }
    keys_.push_back(answer["value"].get<std::string>());
    // Keeps the newest 64 keys: the 65th pushes out the oldest. A repeated key stays twice and is
    // picked more often.
    if (keys_.size() > 64) keys_.erase(keys_.begin());
  }

 private:
  std::string className(Choices& in) {
    if (in.below(10) == 0) return in.text(24);
    return classes_[in.below(classes_.size())];
  }
  // Gathers candidates from the class up through its superclasses, taking both the instance
  // methods and, through the metaclass, the class methods. An overridden selector is listed once
  // per class that defines it. An unknown class, a class without methods or a one-in-eight draw
  // gives made-up text instead.
  std::string selector(Choices& in, const std::string& cls) {
    rt::ClassInfo* c = rt::getClass(cls);
    if (!c || in.below(8) == 0) return in.text(24);
    std::vector<std::string> names;
    for (rt::ClassInfo* k = c; k; k = k->superclass()) {
      for (const rt::ClassInfo* table : {k, k->metaclass()}) {
        if (!table) continue;
        for (const rt::Method* m : rt::ownMethods(table)) names.emplace_back(rt::selName(m->sel));
      }
    }
    if (names.empty()) return in.text(24);
    return names[in.below(names.size())];
  }
  std::string key(Choices& in) {
    if (keys_.empty() || in.below(6) == 0) return in.text(12);
    return keys_[in.below(keys_.size())];
  }
  // Numbers stay small: sizes a page gives (a data object's length) are not probed here.
  vor::Json value(Choices& in, int depth) {
    // Cases 5 and 6 are the containers. Depths 0 to 2 may draw them, while depth 3 draws only from
    // the five scalar cases, so the recursion ends.
    switch (in.below(depth > 2 ? 5 : 7)) {
      case 0: return nullptr;
      case 1: return in.below(2) == 1;
      // Gives -4096 to 4096. The cast comes before the subtraction, as an unsigned 0 - 4096 would
      // wrap to a huge number.
      case 2: return static_cast<int64_t>(in.below(8193)) - 4096;
      // Dividing by 7 gives mostly fractional values, from about -1428.57 to 1428.57.
      case 3: return (static_cast<double>(in.below(20001)) - 10000) / 7;
      case 4: return in.text(16);
      case 5: {
        vor::Json a = vor::Json::array();
        for (uint64_t i = in.below(4); i > 0; --i) a.push_back(value(in, depth + 1));
        return a;
      }
      default: {
        vor::Json o = vor::Json::object();
        for (const char* k : {"x", "y", "w", "h"}) {
          // Each member is drawn separately, so rectangles with missing members or members of the
          // wrong type turn up too.
          if (in.below(2)) o[k] = value(in, depth + 1);
        }
        return o;
      }
    }
  }
  vor::Json argumentList(Choices& in) {
    static const char* const kTypes[] = {"jsonObject", "object", "@selector", "CGRect", "string", "null", "number",
                                         "boolean", "struct", "block", "@block(@B)", "@block(L)", "weird"};
    // Now and then the whole list is replaced by an arbitrary value, which need not be an array.
    if (in.below(16) == 0) return value(in, 0);
    vor::Json list = vor::Json::array();
    for (uint64_t i = in.below(5); i > 0; --i) {
      std::string type = kTypes[in.below(std::size(kTypes))];
      // Without this draw an object or struct entry would rarely name something that exists. key()
      // can still answer made-up text, so a keyed entry is not always a known key.
      bool keyed = (type == "object" || type == "struct") && !keys_.empty() && in.below(2);
      list.push_back({{"type", type}, {"value", keyed ? vor::Json(key(in)) : value(in, 0)}});
    }
    return list;
  }

  std::vector<std::string> classes_;
  std::vector<std::string> keys_;
};
