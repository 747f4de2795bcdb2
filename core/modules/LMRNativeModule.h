// The core's native-page module framework: natively rendered pages call modules, plain
// objects created by class name, through the methods each module class exports.
//
// A module class derives from `LMRNativeModule`, registers itself with the runtime
// (RT_DEFINE) and its export table with `LMRModuleRegistry::registerModule` (the
// framework's `wx_export_method_` class methods: an export name and the selector it
// names, with how to call it). Only exported methods are reachable from pages. A
// module may live in a library loaded at launch; it registers when the library loads.
//
// Pages name a method by its selector without colons ("start::" is "start"). The
// framework creates one module object per page and class, at the page's first call, and
// keeps it until the page goes (`destroyPage`). Arguments reach the method as the page
// passed them; an argument the export marks as a callback is a callback id (or null:
// no callback) and reaches the method as an `LMRModuleCallback`.
//
// Callbacks: `callback(result, keepAlive)` answers the page (status 1, the result as
// the message, "keepCallback" = keepAlive). The framework keeps the callback registered
// while keepAlive is true; after an answer with false, and once the page is gone, calls
// are dropped. A callback may be called from any thread.
//
// Element types of natively rendered pages (`LMRComponent` classes) register their export
// tables here too, with `registerComponent`: one table of exported classes serves both.
//
// Threads: module methods are called on the main thread, the framework's module
// thread, whose run loop also delivers the platform's delegate calls to modules.
// `registerModule` and `registerComponent` may be called from any thread; the rest on the
// main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/Class.h"
#include "core/base/LMRPageSink.h"
#include "runtime/Json.h"
#include "runtime/Ref.h"

class LMRAppContext;

using LMRModuleCallback = std::function<void(const vor::Json& result, bool keepAlive)>;

// The page a module serves.
class LMRNativePageInstance : public rt::Object {
  RT_DECLARE(LMRNativePageInstance)

  LMRNativePageInstance() = default;
  explicit LMRNativePageInstance(std::string pageId) : pageId_(std::move(pageId)) {}
  const std::string& pageId() const { return pageId_; }

 private:
  std::string pageId_;
};

class LMRNativeModule : public rt::Object {
  RT_DECLARE(LMRNativeModule)

  // The page instance, set by the framework before the first call; weak.
  rt::WeakRef<LMRNativePageInstance> pageInstance;
};

// The arguments of one call: values as the page passed them, callbacks made from ids.
class LMRModuleCall {
 public:
  LMRModuleCall(vor::Json args, std::vector<LMRModuleCallback> callbacks)
      : args_(std::move(args)), callbacks_(std::move(callbacks)) {}
  // The i-th argument, or null when the page passed fewer.
  const vor::Json* argument(size_t i) const { return i < args_.size() ? &args_[i] : nullptr; }
  // The callback of the i-th argument; empty when none was given.
  const LMRModuleCallback& callback(size_t i) const;

 private:
  vor::Json args_;  // an array
  std::vector<LMRModuleCallback> callbacks_;
};

struct LMRModuleExport {
  std::string exportName;  // "wx_export_method_45"
  std::string selector;    // "start::"
  // One letter per argument: 'v' a value, 'c' a callback.
  std::string arguments;
  // `target` is an object of the class the table is registered for.
  std::function<void(rt::Object& target, const LMRModuleCall& call)> invoke;
};

class LMRModuleRegistry {
 public:
  static void registerModule(const std::string& className, std::vector<LMRModuleExport> exports);
  // The selectors the class exports, in export-name order; empty when not registered.
  static std::vector<std::string> exportedSelectors(const std::string& className);
  static bool isRegistered(const std::string& className);

  // The element type's component class and its export table (no callback arguments).
  static void registerComponent(const std::string& type, const std::string& className,
                                std::vector<LMRModuleExport> exports);
  // Empty when the type is not registered.
  static std::string componentClassForType(const std::string& type);
  // Calls `method` (a selector without colons) of the class's table on `target` with the
  // page's values; false when the class does not export it.
  static bool callExported(rt::Object& target, const std::string& className, const std::string& method,
                           const vor::Json& args);

  // A page's call: nothing, or why it was refused (unknown module or method, wrong
  // argument kinds). The method runs before this returns. Its callbacks answer through
  // `reply`, the caller's way back (null: nowhere).
  static std::optional<std::string> call(const std::string& pageId, const std::string& className,
                                         const std::string& method, const vor::Json& args,
                                         std::shared_ptr<LMRPageSink> reply);
  // The channel's form {"page", "module", "method", "args"} ("page" defaults to "native"),
  // for a module the application `app` (the channel's; null: none runs) lists in its
  // manifest's "modules".
  static std::optional<std::string> handleChannelLine(const rt::Ref<LMRAppContext>& app, const vor::Json& line,
                                                      std::shared_ptr<LMRPageSink> reply);

  // The module object a page holds for the class, or null.
  static rt::Ref<LMRNativeModule> moduleForPage(const std::string& pageId, const std::string& className);
  // Releases the page's modules and silences their callbacks.
  static void destroyPage(const std::string& pageId);
  static void destroyAllPages();

  static void unregisterModuleForTesting(const std::string& className);
};
