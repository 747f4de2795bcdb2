// The page storage plugin: string keys and values of the running application, kept by
// the core's store (StorageManager.h) under the application's id ("" without one).
// Every plugin object of the application shares that one domain.
//
// Synchronous actions (page thread; they return their value at once):
//   getLength:  getItem: [key]  setItem: [key, value]  removeItem: [key]  clear:
//   key: [index]  getAllKeys:  SyncexecMethod: [step name, parameter array]
// `getItem:` gives the bytes "string:<value>" or "null:"; the others the core's
// encodings (an integer, true/false, a JSON string or array, null). Without an argument
// array they give no value (`getAllKeys:` excepted).
// Asynchronous actions (main thread; position 0 is the callback id, answered once):
//   getAllKeysAsync: -> {"keys": [...]}     getItemAsync: [cb, key] -> {"data": value}
//   setItemAsync: [cb, key, value], removeItemAsync: [cb, key], clearAsync: [cb, any] -> {}
// Errors are status 2 {"code": -1, "message": "failed"}: fewer than two arguments, no
// string value to read (a stored "null:" reads as missing here), or a change that could
// not be written to disk (the system log says why; the store keeps what the disk has),
// also one that would take the store past its limit or the sandbox past its disk budget.
// Set, remove and clear answer {} once their step ran, also when a key or value was not
// a string and nothing changed. The synchronous set, remove and clear answer false when
// the change was not written.
//
// Start (when the plugin is made, and `onAppStarted:`): the domain is activated with
// the application's data folder as its root, read on a global queue (StorageDomain's
// `loadRootPath`: the plugin is made at once however large the store; synchronous
// calls wait for it, asynchronous ones run on the main thread once it is read), then
// older storage files found there are carried over once: "storage.plist" (a property list, XML or binary, of a dictionary)
// and, on a start without it, "egarotsn" (a keyed archive of a dictionary, enciphered
// with qx_AESDecryptWithKey under the manifest setting "storageLegacyKey", a
// 16-character text). Only string→string entries are stored. A file is deleted only
// once its content was read and stored; one that cannot be read, deciphered or decoded
// stays where it is and the system log says why (an unusable "storage.plist" does not
// hold "egarotsn" back). A file's entries are stored in one write, or the file stays.
//
// Threads: the domain name is locked; the store locks itself.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "core/engine/KXPlugin.h"
#include "core/data/StorageDomain.h"
#include "runtime/Ref.h"

class KXNStorage : public KXPlugin {
  RT_DECLARE(KXNStorage)

  KXNStorage() = default;

  rt::Ref<rt::Object> getLength(KXMethod* method);
  rt::Ref<rt::Object> getItem(KXMethod* method);
  rt::Ref<rt::Object> setItem(KXMethod* method);
  rt::Ref<rt::Object> removeItem(KXMethod* method);
  rt::Ref<rt::Object> clear(KXMethod* method);
  rt::Ref<rt::Object> key(KXMethod* method);
  rt::Ref<rt::Object> getAllKeys(KXMethod* method);
  rt::Ref<rt::Object> SyncexecMethod(KXMethod* method);

  void getAllKeysAsync(KXMethod* method);
  void getItemAsync(KXMethod* method);
  void setItemAsync(KXMethod* method);
  void removeItemAsync(KXMethod* method);
  void clearAsync(KXMethod* method);

  // The steps ("JSNStorage_<name>:"), each taking a parameter array. The async ones
  // read from position 1 (position 0 is the caller's callback id).
  rt::Ref<rt::Object> JSNStorage_getLength(const vor::Json& params);
  rt::Ref<rt::Object> JSNStorage_getItem(const vor::Json& params);
  rt::Ref<rt::Object> JSNStorage_getItemAsync(const vor::Json& params);
  rt::Ref<rt::Object> JSNStorage_setItem(const vor::Json& params);
  rt::Ref<rt::Object> JSNStorage_setItemAsync(const vor::Json& params);
  rt::Ref<rt::Object> JSNStorage_removeItem(const vor::Json& params);
  rt::Ref<rt::Object> JSNStorage_removeItemASync(const vor::Json& params);
  rt::Ref<rt::Object> JSNStorage_clear(const vor::Json& params);
  rt::Ref<rt::Object> JSNStorage_key(const vor::Json& params);

  void onCreate() override;
  void onAppStarted(const vor::Json& options) override;
  void onAppEnterBackground() override {}
  void onAppClose() override;

  rt::Ref<StorageDomain> getStorage();
  std::string getStorageFilePath();
  // The legacy key from the manifest's settings; nothing when missing or not 16 bytes.
  std::optional<std::string> getAESKey();
  void migrateStorage();

  std::string domain() const;

 private:
  // The migration itself; any thread (it touches no plugin state).
  static void migrate(StorageDomain& store, const std::string& dataPath, const std::optional<std::string>& key);
  static bool migratePlist(StorageDomain& store, const std::string& dataPath);
  static void migrateArchive(StorageDomain& store, const std::string& dataPath, const std::optional<std::string>& key);
  // All string entries in one write; false (logged) when they could not be stored.
  static bool carryOver(StorageDomain& store, const vor::Json& dict, const std::string& from);

  mutable std::mutex mutex_;
  std::string domain_;
};
