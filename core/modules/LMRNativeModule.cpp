/*
 * Keeps the export tables of module and component classes and runs the calls pages make through
 * them. A class registers its table first; a channel line is then checked against the
 * application's manifest, `call` finds the export, turns callback ids into functions, creates the
 * page's module object if it has none, and invokes the method. The export tables sit behind
 * `gMutex`, while the page table has no lock and belongs to the main thread. Destroying a page
 * drops its elements, silences its callbacks and releases its modules.
 */
#include "core/modules/LMRNativeModule.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "core/app/LMRAppContext.h"
#include "core/modules/LMRComponent.h"
#include "core/base/LMRPageSink.h"
#include "core/base/QXJSON.h"

RT_DEFINE(LMRNativePageInstance, rt::Object)
RT_DEFINE(LMRNativeModule, rt::Object)

namespace {

// Members are destroyed in reverse order, so `modules` go before `instance`; a module holds its
// page instance only weakly and could otherwise find it gone in its own destructor.
struct Page {
  rt::Ref<LMRNativePageInstance> instance;
  std::map<std::string, rt::Ref<LMRNativeModule>> modules;
  // Callbacks handed out for this page; cleared to silence them when the page goes.
  std::vector<std::shared_ptr<std::atomic<bool>>> callbacks;
};

// Not recursive: while holding it, no function here may call another that locks it, nor run an
// exported method.
std::mutex gMutex;

// Guarded by gMutex: class name -> exports, element type -> component class name.
std::map<std::string, std::vector<LMRModuleExport>>& exportTables() {
  // Made on first use and never freed, so classes can register from static initialisers in any
  // order, and the table still exists while other statics are destroyed.
  static auto* tables = new std::map<std::string, std::vector<LMRModuleExport>>();
  return *tables;
}
std::map<std::string, std::string>& componentTypes() {
  static auto* types = new std::map<std::string, std::string>();
  return *types;
}

// Main thread only.
std::map<std::string, Page>& pages() {
  static auto* p = new std::map<std::string, Page>();
  return *p;
}

// Removes colons wherever they stand: "start::" gives "start", "a:b:" gives "ab". Selectors that
// differ only in colons share one page name, and lookups take the first in the table.
std::string pageMethodName(const std::string& selector) {
  std::string name = selector;
  name.erase(std::remove(name.begin(), name.end(), ':'), name.end());
  return name;
}

// The returned function copies what it needs and does not touch `page` again, so it may outlive
// the page. Both hold `live`, which `destroyPage` clears, as does the first answer with keepAlive
// false: of answers with true, true, false, true, the fourth is dropped.
LMRModuleCallback makeCallback(Page& page, const std::string& pageId, const std::string& callbackId,
                               std::shared_ptr<LMRPageSink> reply) {
  auto live = std::make_shared<std::atomic<bool>>(true);
  page.callbacks.push_back(live);
  return [live, pageId, callbackId, reply](const vor::Json& result, bool keepAlive) {
    // Only one caller may end a callback that is not kept.
    if (!keepAlive ? !live->exchange(false) : !live->load()) return;
    LMRPageAnswer a;
    a.webview = pageId;
    a.callbackId = callbackId;
    a.status = 1;
    a.message = result;
    a.keepCallback = keepAlive;
    // The channel writes the answer's line from this text, in the plugins' answer form.
    a.text = qx_JSONFragment(vor::Json{{"status", 1}, {"message", result}, {"keepCallback", keepAlive}});
    reply->deliverAnswer(a);
  };
}

}  // namespace

const LMRModuleCallback& LMRModuleCall::callback(size_t i) const {
  static const LMRModuleCallback none;
  return i < callbacks_.size() ? callbacks_[i] : none;
}

void LMRModuleRegistry::registerModule(const std::string& className, std::vector<LMRModuleExport> exports) {
  // Text order, not numeric: "wx_export_method_10" comes before "wx_export_method_9".
  std::sort(exports.begin(), exports.end(),
            [](const auto& a, const auto& b) { return a.exportName < b.exportName; });
  std::lock_guard g(gMutex);
  exportTables()[className] = std::move(exports);
}

std::vector<std::string> LMRModuleRegistry::exportedSelectors(const std::string& className) {
  std::lock_guard g(gMutex);
  std::vector<std::string> out;
  auto it = exportTables().find(className);
  if (it != exportTables().end()) {
    for (const auto& e : it->second) out.push_back(e.selector);
  }
  return out;
}

bool LMRModuleRegistry::isRegistered(const std::string& className) {
  std::lock_guard g(gMutex);
  return exportTables().count(className) > 0;
}

void LMRModuleRegistry::registerComponent(const std::string& type, const std::string& className,
                                          std::vector<LMRModuleExport> exports) {
  // Called before the lock is taken, because it locks `gMutex` itself.
  registerModule(className, std::move(exports));
  std::lock_guard g(gMutex);
  componentTypes()[type] = className;
}

std::string LMRModuleRegistry::componentClassForType(const std::string& type) {
  std::lock_guard g(gMutex);
  auto it = componentTypes().find(type);
  return it == componentTypes().end() ? std::string() : it->second;
}

bool LMRModuleRegistry::callExported(rt::Object& target, const std::string& className, const std::string& method,
                                     const vor::Json& args) {
  // A copy, so that the lock can be released before the method runs and a later change to the
  // table cannot pull the export away. `call` does the same.
  LMRModuleExport exported;
  {
    std::lock_guard g(gMutex);
    auto it = exportTables().find(className);
    if (it == exportTables().end()) return false;
    auto e = std::find_if(it->second.begin(), it->second.end(),
                          [&](const auto& x) { return pageMethodName(x.selector) == method; });
    if (e == it->second.end()) return false;
    exported = *e;
  }
  rt::Ref<rt::Object> keep(&target);
  exported.invoke(*keep, LMRModuleCall(args.is_array() ? args : vor::Json::array(), {}));
  return true;
}

std::optional<std::string> LMRModuleRegistry::call(const std::string& pageId, const std::string& className,
                                                   const std::string& method, const vor::Json& args,
                                                   std::shared_ptr<LMRPageSink> reply) {
  if (!reply) reply = LMRPageSink::none();
  LMRModuleExport exported;
  {
    std::lock_guard g(gMutex);
    auto it = exportTables().find(className);
    if (it == exportTables().end()) return "no module " + className;
    auto e = std::find_if(it->second.begin(), it->second.end(),
                          [&](const auto& x) { return pageMethodName(x.selector) == method; });
    if (e == it->second.end()) return "the module " + className + " has no method " + method;
    exported = *e;
  }
  if (!args.is_array()) return "\"args\" must be an array";
  rt::ClassInfo* cls = rt::getClass(className);
  // Component classes share the export tables, so a name found there may still be no module class;
  // this check keeps `call` from creating one.
  if (!cls || !cls->isSubclassOf(LMRNativeModule::rtClass())) return "no module " + className;

  Page& page = pages()[pageId];
  if (!page.instance) page.instance = rt::make<LMRNativePageInstance>(pageId);
  std::vector<LMRModuleCallback> callbacks(exported.arguments.size());
  for (size_t i = 0; i < exported.arguments.size(); ++i) {
    // `callbacks` has one slot per declared argument, so its indices match theirs. For "vc" with
    // [5, "9"], slot 0 stays empty and slot 1 answers to id "9"; with [5] or [5, null] both stay
    // empty.
    if (exported.arguments[i] != 'c' || i >= args.size() || args[i].is_null()) continue;
    if (!args[i].is_string()) return "argument " + std::to_string(i + 1) + " of " + method + " must be a callback id";
    callbacks[i] = makeCallback(page, pageId, args[i].get<std::string>(), reply);
  }
  rt::Ref<LMRNativeModule>& module = page.modules[className];
  if (!module) {
    rt::Ref<rt::Object> made = cls->allocInstance();
    module = rt::Ref<LMRNativeModule>(rt::cast<LMRNativeModule>(made.get()));
    // The lookup above inserted an empty slot; without the erase it would stay in the page's table
    // as a null module.
    if (!module) {
      page.modules.erase(className);
      return "no module " + className;
    }
    module->pageInstance = page.instance;
  }
  // The method may destroy its own page, which erases the slot `module` refers to; this reference
  // keeps the object alive until the method returns.
  rt::Ref<LMRNativeModule> keep = module;
  exported.invoke(*keep, LMRModuleCall(args, std::move(callbacks)));
  return std::nullopt;
}

std::optional<std::string> LMRModuleRegistry::handleChannelLine(const rt::Ref<LMRAppContext>& app,
                                                                const vor::Json& line,
                                                                std::shared_ptr<LMRPageSink> reply) {
  if (line.contains("element")) return LMRComponentRegistry::handleChannelLine(app, line, std::move(reply));
  auto text = [&](const char* key) -> const vor::Json* {
    auto it = line.find(key);
    return it == line.end() ? nullptr : &*it;
  };
  const vor::Json* module = text("module");
  const vor::Json* method = text("method");
  const vor::Json* page = text("page");
  const vor::Json* args = text("args");
  if (!module || !module->is_string()) return "\"module\" must be a class name";
  if (!method || !method->is_string()) return "\"method\" must be a method name";
  if (page && !page->is_string()) return "\"page\" must be a page id";
  if (!app) return "no application is running";
  // The manifest is consulted on this path only; `call` itself does not look at it.
  auto configured = app->manifest().find("modules");
  bool listed = false;
  if (configured != app->manifest().end() && configured->is_array()) {
    for (const auto& m : *configured) listed = listed || m == *module;
  }
  if (!listed) return "the application does not configure the module " + module->get<std::string>();
  vor::Json none = vor::Json::array();
  return call(page ? page->get<std::string>() : "native", module->get<std::string>(), method->get<std::string>(),
              args && !args->is_null() ? *args : none, std::move(reply));
}

rt::Ref<LMRNativeModule> LMRModuleRegistry::moduleForPage(const std::string& pageId, const std::string& className) {
  auto p = pages().find(pageId);
  if (p == pages().end()) return nullptr;
  auto m = p->second.modules.find(className);
  return m == p->second.modules.end() ? nullptr : m->second;
}

void LMRModuleRegistry::destroyPage(const std::string& pageId) {
  // A copy: the caller's text may be the key this erases.
  const std::string id = pageId;
  // A page may hold elements without ever having called a module.
  LMRComponentRegistry::destroyElements(id);
  auto p = pages().find(id);
  if (p == pages().end()) return;
  // Taken out of the table first, so that code run by the releases below finds no such page
  // instead of one half torn down.
  Page gone = std::move(p->second);
  pages().erase(p);
  for (auto& c : gone.callbacks) c->store(false);
  // `gone` releases the modules here, after their page left the table.
}

void LMRModuleRegistry::destroyAllPages() {
  while (!pages().empty()) destroyPage(pages().begin()->first);
  // Pages that only held elements never entered the page table, so the loop above does not reach
  // them.
  LMRComponentRegistry::destroyAllElements();
}

void LMRModuleRegistry::unregisterModuleForTesting(const std::string& className) {
  std::lock_guard g(gMutex);
  exportTables().erase(className);
}
