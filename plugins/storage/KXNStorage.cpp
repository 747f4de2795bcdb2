/*
 * Serves page storage calls from the store of the application's domain. Synchronous actions hand
 * their argument array to a `JSNStorage_` step and return its result; `SyncexecMethod:` picks such
 * a step by name. Asynchronous actions take the callback id from position 0, wait through
 * `whenLoaded`, then answer success or error. At start the domain is activated and its data folder
 * loaded, after which older files are carried into the store. The domain name is the state shared
 * by these paths, and its mutex is held just long enough to copy or set it.
 */
#include "plugins/storage/KXNStorage.h"

#include <exception>
#include <map>

#include "core/base/KXPluginParamHelper.h"
#include "core/app/LMRAppContext.h"
#include "core/base/LMRLOG.h"
#include "core/data/QXDataCrypto.h"
#include "core/data/StorageManager.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SandboxFolder.h"
#include "runtime/NSData.h"

// The `JSNStorage_` steps are not registered here; they are reached through the actions that call
// them or through `steps()`. A new action needs its entry here, a new step its entry there.
RT_DEFINE(KXNStorage, KXPlugin, [](auto& b) {
  b.template method<&KXNStorage::getLength>("getLength:")
      .template method<&KXNStorage::getItem>("getItem:")
      .template method<&KXNStorage::setItem>("setItem:")
      .template method<&KXNStorage::removeItem>("removeItem:")
      .template method<&KXNStorage::clear>("clear:")
      .template method<&KXNStorage::key>("key:")
      .template method<&KXNStorage::getAllKeys>("getAllKeys:")
      .template method<&KXNStorage::SyncexecMethod>("SyncexecMethod:")
      .template method<&KXNStorage::getAllKeysAsync>("getAllKeysAsync:")
      .template method<&KXNStorage::getItemAsync>("getItemAsync:")
      .template method<&KXNStorage::setItemAsync>("setItemAsync:")
      .template method<&KXNStorage::removeItemAsync>("removeItemAsync:")
      .template method<&KXNStorage::clearAsync>("clearAsync:");
})

namespace {

constexpr char kPlistName[] = "storage.plist";
constexpr char kArchiveName[] = "egarotsn";
constexpr char kKeySetting[] = "storageLegacyKey";
// Legacy stores were small; anything far larger is not one.
constexpr uint64_t kMaxLegacyFile = 64ull << 20;

using Step = rt::Ref<rt::Object> (KXNStorage::*)(const vor::Json&);

// The steps reachable by name through SyncexecMethod:, and only these.
const std::map<std::string, Step>& steps() {
  // Keys are matched exactly, case and final colon included, so "removeItemASync" needs its
  // capital S. A name outside the table gives no value.
  static const std::map<std::string, Step> table = {
      {"JSNStorage_getLength:", &KXNStorage::JSNStorage_getLength},
      {"JSNStorage_getItem:", &KXNStorage::JSNStorage_getItem},
      {"JSNStorage_getItemAsync:", &KXNStorage::JSNStorage_getItemAsync},
      {"JSNStorage_setItem:", &KXNStorage::JSNStorage_setItem},
      {"JSNStorage_setItemAsync:", &KXNStorage::JSNStorage_setItemAsync},
      {"JSNStorage_removeItem:", &KXNStorage::JSNStorage_removeItem},
      {"JSNStorage_removeItemASync:", &KXNStorage::JSNStorage_removeItemASync},
      {"JSNStorage_clear:", &KXNStorage::JSNStorage_clear},
      {"JSNStorage_key:", &KXNStorage::JSNStorage_key},
  };
  return table;
}

// Gives null for a position past the end and for parameters that are not an array, so callers can
// ask for a position without checking the length first.
const vor::Json* at(const vor::Json& params, size_t i) {
  return params.is_array() && i < params.size() ? &params[i] : nullptr;
}
std::optional<std::string> stringAt(const vor::Json& params, size_t i) {
  return KXPluginParamHelper::getStringValue(at(params, i));
}

// Whether a change reached the disk; the reason goes to the log (page text escaped there).
bool written(const vor::Result<void>& result) {
  if (!result) LMRLOG::NSLog("storage: a change was not stored: " + result.error().message);
  return result.ok();
}

rt::Ref<rt::Object> bytes(const std::string& text) { return rt::make<NSData>(text.data(), text.size()); }

// Reads a step's result back as text; a result without bytes becomes the empty text.
std::string textOf(const rt::Ref<rt::Object>& result) {
  return LMRPluginResult::bytesOfSyncResult(result.get()).value_or(std::string());
}

}  // namespace

// --- start and migration -------------------------------------------------------------

void KXNStorage::onCreate() { onAppStarted(vor::Json::object()); }

// Sets the domain, activates its store and begins loading. `onCreate` comes through here too, so
// this can run more than once for one plugin and must bear repetition: a legacy file removed by an
// earlier run is simply not found again.
void KXNStorage::onAppStarted(const vor::Json&) {
  rt::Ref<LMRAppContext> context = appContext();
  std::string domain = context && context->appInfo() ? context->appInfo()->appID() : std::string();
  {
    // The block ends the lock before the store manager is called, so the mutex is not held across
    // that call.
    std::lock_guard g(mutex_);
    domain_ = domain;
  }
  // Activation comes before the check for an application, so a plugin without one still has a
  // store, under the empty domain; it just has no folder to load.
  rt::Ref<StorageDomain> store = StorageManager::sharedManager().activeStorageWithDomain(domain);
  if (!context || !context->appInfo()) return;
  // Read off the main thread (a large store takes seconds): the plugin is made at once,
  // and calls wait for the store (the main thread's through whenLoaded).
  std::string dataPath = context->appInfo()->dataPath();
  // The key is taken here because `migrate` is static and has no plugin or context to ask later.
  std::optional<std::string> key = getAESKey();
  // The closure owns a reference to the store and copies of both texts, and does not capture the
  // plugin, so the plugin may be gone when the migration runs.
  store->loadRootPath(dataPath, [store, dataPath, key] { migrate(*store, dataPath, key); });
}

void KXNStorage::onAppClose() { StorageManager::sharedManager().serializeStorageWithDomain(domain()); }

// Returns a copy made under the lock. The mutex is not recursive, so calling this while holding
// `mutex_` would deadlock.
std::string KXNStorage::domain() const {
  std::lock_guard g(mutex_);
  return domain_;
}

// Looks the store up anew on each call, so it follows a change of domain made by `onAppStarted`.
rt::Ref<StorageDomain> KXNStorage::getStorage() { return StorageManager::sharedManager().storageWithDomain(domain()); }

// The path of the enciphered archive, not of the property list; empty without an application.
std::string KXNStorage::getStorageFilePath() {
  rt::Ref<LMRAppContext> context = appContext();
  if (!context || !context->appInfo()) return {};
  return context->appInfo()->dataPath() + "/" + kArchiveName;
}

std::optional<std::string> KXNStorage::getAESKey() {
  rt::Ref<LMRAppContext> context = appContext();
  if (!context) return std::nullopt;
  const vor::Json& manifest = context->manifest();
  auto key = KXPluginParamHelper::getStringValueInDict(KXPluginParamHelper::valueInDict(&manifest, "settings"),
                                                       kKeySetting);
  // The size counts bytes, not characters: fifteen ASCII letters and one two-byte UTF-8 letter
  // make 17 and are refused. A refused key leaves the archive in place, as `migrateArchive` needs
  // one to go on.
  if (!key || key->size() != 16) return std::nullopt;
  return key;
}

// Runs the migration on the calling thread against the current domain, where the start does it
// from the load callback.
void KXNStorage::migrateStorage() {
  rt::Ref<LMRAppContext> context = appContext();
  if (!context || !context->appInfo()) return;
  migrate(*getStorage(), context->appInfo()->dataPath(), getAESKey());
}

void KXNStorage::migrate(StorageDomain& store, const std::string& dataPath, const std::optional<std::string>& key) {
  // One file per run. If both exist, the archive must not follow in the same run, where its
  // entries could replace those just taken from the property list.
  if (migratePlist(store, dataPath)) return;
  migrateArchive(store, dataPath, key);
}

// True when "storage.plist" was there and carried over (the archive waits for the next
// start then).
bool KXNStorage::migratePlist(StorageDomain& store, const std::string& dataPath) {
  auto folder = vor::SandboxFolder::open(dataPath, false);
  if (!folder || !folder->contains(kPlistName)) return false;
  auto bytes = folder->read(kPlistName, kMaxLegacyFile);
  // Two levels are tested: the outer result fails on a read error, the inner value is empty when
  // the file vanished after `contains`. The log text tells the two apart.
  if (!bytes || !*bytes) {
    LMRLOG::NSLog(std::string("storage: ") + kPlistName + " was not read; it stays: " +
                  (bytes ? "it went away" : bytes.error().message));
    return false;
  }
  auto parsed = vor::plist::parse(**bytes);
  // A property list may hold an array or a single value at its root; `carryOver` walks named
  // entries, so anything but a dictionary stops here.
  if (!parsed || !parsed->is_object()) {
    LMRLOG::NSLog(std::string("storage: ") + kPlistName + " holds no dictionary; it stays: " +
                  (parsed ? "another kind of value" : parsed.error().message));
    return false;
  }
  // Storing comes before removing. In the other order, a failed write would lose the entries for
  // good.
  if (!carryOver(store, *parsed, kPlistName)) return false;
  (void)folder->remove(kPlistName);
  return true;
}

void KXNStorage::migrateArchive(StorageDomain& store, const std::string& dataPath,
                                const std::optional<std::string>& key) {
  auto folder = vor::SandboxFolder::open(dataPath, false);
  // A missing archive is the normal case and ends silently; the log is used only once there is a
  // file to explain.
  if (!folder || !folder->contains(kArchiveName)) return;
  // Logs why the file remains. It returns nothing, so each check below can leave the function with
  // `return keep(...)`.
  auto keep = [](const std::string& why) {
    LMRLOG::NSLog(std::string("storage: ") + kArchiveName + " stays: " + why);
  };
  auto bytes = folder->read(kArchiveName, kMaxLegacyFile);
  if (!bytes || !*bytes) return keep(bytes ? "it went away" : bytes.error().message);
  // The key is checked after the file was found and read, so an application without an old archive
  // gets no message about a missing setting.
  if (!key) return keep(std::string("the setting \"") + kKeySetting + "\" holds no 16-character key");
  // Each stage feeds the next: bytes, deciphered bytes, decoded archive, dictionary. The first
  // that fails ends the run with the file untouched.
  auto plain = qx_AESDecryptWithKey(**bytes, *key);
  if (!plain) return keep("it does not decipher with the configured key");
  auto archive = vor::keyedarchive::decode(*plain, vor::keyedarchive::NonStringKeys::Skip);
  if (!archive) return keep("it is not a keyed archive: " + archive.error().message);
  if (!archive->is_object()) return keep("its root is not a dictionary");
  if (!carryOver(store, *archive, kArchiveName)) return;
  (void)folder->remove(kArchiveName);
}

// Entries whose value is not text are passed over without failing the file: {"a": "1", "b": 2}
// stores just "a" and returns true, after which the caller removes the file.
bool KXNStorage::carryOver(StorageDomain& store, const vor::Json& dict, const std::string& from) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& [k, v] : dict.items()) {
    if (v.is_string()) entries.emplace_back(k, v.get<std::string>());
  }
  // One call for the whole list, so a file is not left half carried over by a failure between
  // entries.
  auto stored = store.setItems(entries);
  if (!stored) {
    LMRLOG::NSLog("storage: the entries of " + from + " were not stored: " + stored.error().message);
    return false;
  }
  return true;
}

// --- synchronous actions -------------------------------------------------------------

rt::Ref<rt::Object> KXNStorage::getLength(KXMethod* method) {
  // Without an argument array there is no value, although the step ignores its parameters; `clear`
  // keeps the same rule.
  if (!method->arguments()) return nullptr;
  return JSNStorage_getLength(*method->arguments());
}

rt::Ref<rt::Object> KXNStorage::getItem(KXMethod* method) {
  if (!method->arguments()) return nullptr;
  return JSNStorage_getItem(*method->arguments());
}

rt::Ref<rt::Object> KXNStorage::setItem(KXMethod* method) {
  if (!method->arguments()) return nullptr;
  return JSNStorage_setItem(*method->arguments());
}

rt::Ref<rt::Object> KXNStorage::removeItem(KXMethod* method) {
  if (!method->arguments()) return nullptr;
  return JSNStorage_removeItem(*method->arguments());
}

rt::Ref<rt::Object> KXNStorage::clear(KXMethod* method) {
  if (!method->arguments()) return nullptr;
  return JSNStorage_clear(*method->arguments());
}

rt::Ref<rt::Object> KXNStorage::key(KXMethod* method) {
  if (!method->arguments()) return nullptr;
  return JSNStorage_key(*method->arguments());
}

// Needs no argument array, unlike the other synchronous actions. Keys that cannot be had give
// null, which a page can tell from an empty array.
rt::Ref<rt::Object> KXNStorage::getAllKeys(KXMethod*) {
  auto keys = getStorage()->getAllKeys();
  if (!keys) return LMRPluginResult::resultWithNull();
  return LMRPluginResult::resultWithArray(vor::Json(*keys));
}

rt::Ref<rt::Object> KXNStorage::SyncexecMethod(KXMethod* method) {
  // The count is checked first because `params` is dereferenced below without a null test.
  if (method->argumentCount() < 2) return nullptr;
  auto name = KXPluginParamHelper::getStringValue(method->getArgumentAtIndex(0));
  const vor::Json* params = method->getArgumentAtIndex(1);
  if (!name || !params->is_array()) return nullptr;
  // The page sends the bare name: "getItem" with ["k"] looks up "JSNStorage_getItem:" and runs it
  // with ["k"]. An asynchronous step called this way returns its value directly and answers no
  // callback, yet still reads from position 1.
  auto it = steps().find("JSNStorage_" + *name + ":");
  if (it == steps().end()) return nullptr;
  return (this->*(it->second))(*params);
}

namespace {

// Keys and values are text only: the system log says what was not stored and why.
void logNotStored(const char* action, const vor::Json& params, size_t keyAt) {
  const vor::Json* key = at(params, keyAt);
  bool keyBad = !key || !key->is_string();
  const vor::Json* bad = keyBad ? key : at(params, keyAt + 1);
  LMRLOG::NSLog(std::string("storage: ") + action + " stored nothing: the " + (keyBad ? "key" : "value") + " is " +
                (bad ? std::string(bad->type_name()) : std::string("missing")) + ", not a string");
}

}  // namespace

// --- asynchronous actions ------------------------------------------------------------

// Each runs once the store is read (at once, but for the first calls after a start
// with a large store, which run on the main thread when it is): the main thread never
// waits for a load.

void KXNStorage::getAllKeysAsync(KXMethod* method) {
  if (!method->arguments()) return;
  std::string callback = callbackIdOf(method->getArgumentAtIndex(0));
  // The closure may run after this call has returned, so it holds references to the plugin and the
  // store; the same pattern serves the actions below.
  rt::Ref<KXNStorage> self(this);
  rt::Ref<StorageDomain> store = getStorage();
  store->whenLoaded([self, store, callback] {
    auto keys = store->getAllKeys();
    if (!keys) return self->toErrorCallback(callback, -1, "failed");
    self->toSucessCallback(callback, vor::Json{{"keys", *keys}});
  });
}

void KXNStorage::getItemAsync(KXMethod* method) {
  if (!method->arguments()) return;
  std::string callback = callbackIdOf(method->getArgumentAtIndex(0));
  if (method->argumentCount() < 2) return toErrorCallback(callback, -1, "failed");
  rt::Ref<KXNStorage> self(this);
  // The arguments are copied into the closure, as `method` belongs to the caller and may be gone
  // when the store is ready.
  getStorage()->whenLoaded([self, callback, args = *method->arguments()] {
    rt::Ref<rt::Object> value = self->JSNStorage_getItemAsync(args);
    // The step reports a missing key as the text "null:", so that text is turned into an error
    // here before it could be sent as data.
    if (!value || textOf(value) == "null:") return self->toErrorCallback(callback, -1, "failed");
    self->toSucessCallback(callback, vor::Json{{"data", textOf(value)}});
  });
}

void KXNStorage::setItemAsync(KXMethod* method) {
  if (!method->arguments()) return;
  std::string callback = callbackIdOf(method->getArgumentAtIndex(0));
  // ["cb", "k"] passes this check with two arguments; its missing value is caught below, where the
  // reason is also logged.
  if (method->argumentCount() < 2) return toErrorCallback(callback, -1, "failed");
  // Both texts are read before waiting for the store, so unusable input is answered at once, even
  // during a long load.
  auto key = stringAt(*method->arguments(), 1);
  auto value = stringAt(*method->arguments(), 2);
  // Nothing stored is a failure, as the synchronous form's false says: never a success.
  if (!key || !value) {
    logNotStored("setItemAsync", *method->arguments(), 1);
    return toErrorCallback(callback, -1, "failed");
  }
  rt::Ref<KXNStorage> self(this);
  rt::Ref<StorageDomain> store = getStorage();
  store->whenLoaded([self, store, callback, key = *key, value = *value] {
    // Success is sent only after the write went through; `written` has logged the reason
    // otherwise.
    if (!written(store->setItemPersistent(key, value))) return self->toErrorCallback(callback, -1, "failed");
    self->toSucessCallback(callback, vor::Json::object());
  });
}

void KXNStorage::removeItemAsync(KXMethod* method) {
  if (!method->arguments()) return;
  std::string callback = callbackIdOf(method->getArgumentAtIndex(0));
  if (method->argumentCount() < 2) return toErrorCallback(callback, -1, "failed");
  auto key = stringAt(*method->arguments(), 1);
  rt::Ref<KXNStorage> self(this);
  rt::Ref<StorageDomain> store = getStorage();
  // The key travels as an optional: without a text key the removal is skipped and the answer is
  // still {}.
  store->whenLoaded([self, store, callback, key] {
    if (key && !written(store->removeItem(*key))) return self->toErrorCallback(callback, -1, "failed");
    self->toSucessCallback(callback, vor::Json::object());
  });
}

void KXNStorage::clearAsync(KXMethod* method) {
  if (!method->arguments()) return;
  std::string callback = callbackIdOf(method->getArgumentAtIndex(0));
  // The second argument is required but not read.
  if (method->argumentCount() < 2) return toErrorCallback(callback, -1, "failed");
  rt::Ref<KXNStorage> self(this);
  rt::Ref<StorageDomain> store = getStorage();
  store->whenLoaded([self, store, callback] {
    if (!written(store->clear())) return self->toErrorCallback(callback, -1, "failed");
    self->toSucessCallback(callback, vor::Json::object());
  });
}

// --- steps ---------------------------------------------------------------------------

rt::Ref<rt::Object> KXNStorage::JSNStorage_getLength(const vor::Json&) {
  return LMRPluginResult::resultWithInt(getStorage()->length());
}

// The prefix keeps a stored text apart from a missing key: a stored "null:" comes back as
// "string:null:", a missing key as "null:".
rt::Ref<rt::Object> KXNStorage::JSNStorage_getItem(const vor::Json& params) {
  auto key = stringAt(params, 0);
  std::optional<std::string> value = key ? getStorage()->getItem(*key) : std::nullopt;
  return bytes(value ? "string:" + *value : "null:");
}

// Returns the value without the "string:" prefix, since `getItemAsync` passes it on as data; the
// key is at position 1, after the callback id.
rt::Ref<rt::Object> KXNStorage::JSNStorage_getItemAsync(const vor::Json& params) {
  auto key = stringAt(params, 1);
  std::optional<std::string> value = key ? getStorage()->getItem(*key) : std::nullopt;
  return rt::str(value ? *value : "null:");
}


rt::Ref<rt::Object> KXNStorage::JSNStorage_setItem(const vor::Json& params) {
  auto key = stringAt(params, 0);
  auto value = stringAt(params, 1);
  if (!key || !value) logNotStored("setItem", params, 0);
  // The order of the conditions matters: key and value are dereferenced only after both are known
  // to exist, and nothing is written otherwise.
  return LMRPluginResult::resultWithBool(key && value && written(getStorage()->setItemPersistent(*key, *value)));
}

rt::Ref<rt::Object> KXNStorage::JSNStorage_setItemAsync(const vor::Json& params) {
  auto key = stringAt(params, 1);
  auto value = stringAt(params, 2);
  if (!key || !value) logNotStored("setItemAsync", params, 1);
  return LMRPluginResult::resultWithBool(key && value && written(getStorage()->setItemPersistent(*key, *value)));
}

rt::Ref<rt::Object> KXNStorage::JSNStorage_removeItem(const vor::Json& params) {
  auto key = stringAt(params, 0);
  // A key that is not text gives false without touching the store, unlike `removeItemAsync`, which
  // answers {} then.
  return LMRPluginResult::resultWithBool(key && written(getStorage()->removeItem(*key)));
}

rt::Ref<rt::Object> KXNStorage::JSNStorage_removeItemASync(const vor::Json& params) {
  auto key = stringAt(params, 1);
  return LMRPluginResult::resultWithBool(key && written(getStorage()->removeItem(*key)));
}

rt::Ref<rt::Object> KXNStorage::JSNStorage_clear(const vor::Json&) {
  return LMRPluginResult::resultWithBool(written(getStorage()->clear()));
}

rt::Ref<rt::Object> KXNStorage::JSNStorage_key(const vor::Json& params) {
  // A missing index counts as 0 and so asks for the first key.
  int64_t index = params.is_array() && !params.empty() ? KXPluginParamHelper::getIntValue(&params[0], 0) : 0;
  auto keys = getStorage()->getAllKeys();
  // The size is cast to the signed type so that the comparison is signed, and negatives are
  // refused before the cast to `size_t` would make them huge. With three keys, 2 gives the last
  // one, while 3 and -1 give null.
  if (!keys || index < 0 || index >= static_cast<int64_t>(keys->size())) return LMRPluginResult::resultWithNull();
  return LMRPluginResult::resultWithString((*keys)[static_cast<size_t>(index)]);
}
