/*
 * Simulates a device's photo library inside the process: one shared state holds the assets,
 * albums, access levels and change observers. Profile and event JSON is parsed into assets whose
 * files are made only when localDataPath first asks for them, while change requests write their
 * files into the store before the library lists them. Fetches filter what they return by the
 * read-write access level. One mutex guards the shared state, and handlers, completions and
 * observers run on a serial queue after it is released, so they may call back into the library.
 * Generated media is also kept in a cache folder that outlives the process.
 */
#include "platform/photos/PHPhotoLibrary.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/foundation/Crypto.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunFolder.h"
#include "platform/foundation/SandboxBudget.h"
#include "platform/photos/PHMediaGenerator.h"

namespace fs = std::filesystem;

namespace {

// An authorization request that arrived while no automatic answer was set; answerPrompt later
// decides its level and calls the handler.
struct PendingRequest {
  PHAccessLevel level;
  std::function<void(PHAuthorizationStatus)> handler;
};

// Everything the library knows, guarded by `m` except where a field says otherwise. Functions that
// take a State& here expect the caller to hold `m` already; it is not recursive, so they must not
// lock it again.
struct State {
  std::mutex m;
  // Kept in the order of adding, with one asset per id because addParsed drops an earlier one;
  // fetches sort a copy by date.
  std::vector<rt::Ref<PHAsset>> assets;
  std::map<std::string, vor::Json> recipes;  // asset id -> how to generate its data
  // Album title -> asset ids. A list may repeat an id or name one that has no asset, so readers
  // match it against `assets`.
  std::map<std::string, std::vector<std::string>> albums;
  PHAuthorizationStatus readWrite = PHAuthorizationStatusNotDetermined;
  PHAuthorizationStatus addOnly = PHAuthorizationStatusNotDetermined;
  // The automatic answer to a prompt: allow, limited or deny. With "none" requests wait in
  // `pending` instead.
  std::string prompt = "allow";
  std::vector<PendingRequest> pending;
  // Ids the user picked for limited access; consulted by readable() only while readWrite is
  // Limited.
  std::set<std::string> selection;
  // Ids made through change requests, which stay readable under limited access without being
  // selected.
  std::set<std::string> created;
  std::map<int, PHPhotoLibrary::ChangeObserver> observers;
  int nextToken = 1;
  // Numbers both unnamed assets and default file names, so it can rise by two for a single entry;
  // reset() does not rewind it.
  int nextId = 1;
  // The store folder's path, empty until storeLocked first runs and then unchanged for the rest of
  // the process.
  std::string store;
  uint64_t charged = 0;  // what the created assets' files took of the disk budget
  std::mutex generate;  // one generation at a time; not under `m`
};

State& state() {
  static State* s = new State;  // lives until exit: queued deliveries may still read it
  return *s;
}

// The one queue on which authorization handlers, completions and observers are called. It is never
// destroyed, so work still queued at exit does not meet a dead object.
vor::SerialQueue& queue() {
  static vor::SerialQueue* q = new vor::SerialQueue("photo-library");
  return *q;
}

// Removed with the process's static objects at its end; a run killed before that leaves
// it to the next run's sweep (PHPhotoLibrary::removeAbandonedStores).
struct StoreCleanup {
  std::unique_ptr<vor::RunFolder> folder;
};
// Holds nothing until storeLocked makes the folder. Unlike state(), this is an ordinary static,
// because its destructor has work to do at exit.
StoreCleanup gCleanup;

const vor::RunFolder::Kind& storeKind() {
  static const vor::RunFolder::Kind kind{PHPhotoLibrary::kStorePrefix, ".vorland-photo-store"};
  return kind;
}

// Wall-clock seconds with a fraction, used for default creation dates and, in milliseconds, for
// the ids of created assets.
double now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Made the first time it is named, privately: a run's folder of its own in the
// temporary folder (vor::RunFolder), never a name another user could make first. When
// it cannot be made, the store is a path that does not exist, and every write fails.
std::string storeLocked(State& s) {
  // The caller holds `m`, so two threads cannot both make a folder. The fallback path is stored as
  // well, which means a failed attempt is not repeated.
  if (s.store.empty()) {
    // What runs killed before us left behind goes, off this thread (it may be large).
    vor::globalQueue(vor::QueuePriority::Background).async([] { PHPhotoLibrary::removeAbandonedStores(); });
    std::error_code ec;
    gCleanup.folder = vor::RunFolder::make(fs::temp_directory_path(ec).string(), storeKind());
    s.store = gCleanup.folder ? gCleanup.folder->path() : std::string("/nonexistent/vorland-photos");
  }
  return s.store;
}

// The caller holds `m`. Only Limited looks at ids: with "A" selected and "B" created by a change
// request, both are readable and "C" is not. An undecided, denied or restricted level hides
// everything.
bool readable(const State& s, const PHAsset& a) {
  if (s.readWrite == PHAuthorizationStatusAuthorized) return true;
  if (s.readWrite != PHAuthorizationStatusLimited) return false;
  return s.selection.count(a.localIdentifier()) || s.created.count(a.localIdentifier());
}

void deliver(PHChange change) {
  // Events that only alter a status or answer a prompt leave the change empty, and observers hear
  // nothing of them.
  if (change.inserted.empty() && change.removed.empty() && change.changed.empty()) return;
  queue().async([change = std::move(change)] {
    // The observers are copied under the lock and called without it, so one may register or
    // unregister from inside its call. The list is read when the delivery runs, not when it is
    // queued, so an observer added in between is told too.
    std::vector<PHPhotoLibrary::ChangeObserver> observers;
    {
      std::lock_guard g(state().m);
      for (auto& [token, o] : state().observers) observers.push_back(o);
    }
    for (auto& o : observers) o(change);
  });
}

// No value for an unknown name, which the callers turn into an error of their own.
std::optional<PHAuthorizationStatus> statusNamed(const std::string& s) {
  static const std::map<std::string, PHAuthorizationStatus> names = {
      {"notDetermined", PHAuthorizationStatusNotDetermined}, {"restricted", PHAuthorizationStatusRestricted},
      {"denied", PHAuthorizationStatusDenied},               {"authorized", PHAuthorizationStatusAuthorized},
      {"limited", PHAuthorizationStatusLimited}};
  auto it = names.find(s);
  if (it == names.end()) return std::nullopt;
  return it->second;
}

// "none" is deliberately not an answer here: this is what makes requestAuthorizationForAccessLevel
// keep a request waiting, and answerPrompt refuse the word.
bool validAnswer(const std::string& a) { return a == "allow" || a == "limited" || a == "deny"; }

// The status a prompt answer gives a level.
PHAuthorizationStatus answered(const std::string& answer, PHAccessLevel level) {
  // Limited exists only for reading. The answer "limited" therefore gives readWrite Limited but
  // addOnly Authorized.
  if (answer == "deny") return PHAuthorizationStatusDenied;
  if (answer == "limited" && level == PHAccessLevelReadWrite) return PHAuthorizationStatusLimited;
  return PHAuthorizationStatusAuthorized;
}

// Returns a reference into the state, so the caller must hold `m` for as long as it uses it.
PHAuthorizationStatus& slot(State& s, PHAccessLevel level) {
  return level == PHAccessLevelAddOnly ? s.addOnly : s.readWrite;
}

// An asset checked and built but not yet in the library. Callers can gather several and give up
// without having changed anything; addParsed puts one in.
struct Parsed {
  rt::Ref<PHAsset> asset;
  vor::Json recipe;
  std::string album;
};

std::optional<PHAsset::Kind> kindNamed(const std::string& k) {
  static const std::map<std::string, PHAsset::Kind> kinds = {
      {"jpeg", PHAsset::Kind::JPEG}, {"heic", PHAsset::Kind::HEIC},   {"png", PHAsset::Kind::PNG},
      {"gif", PHAsset::Kind::GIF},   {"video", PHAsset::Kind::Video}, {"edited", PHAsset::Kind::EditedVideo}};
  auto it = kinds.find(k);
  if (it == kinds.end()) return std::nullopt;
  return it->second;
}

// The extension becomes part of the asset's path in the store and of its cached file's name. Video
// and edited video share MOV.
const char* extensionOf(PHAsset::Kind k) {
  switch (k) {
    case PHAsset::Kind::JPEG: return "JPG";
    case PHAsset::Kind::HEIC: return "HEIC";
    case PHAsset::Kind::PNG: return "PNG";
    case PHAsset::Kind::GIF: return "GIF";
    default: return "MOV";
  }
}

int intOr(const vor::Json& e, const char* key, int def) {
  auto it = e.find(key);
  // An absent or non-integer member gives the default as it is; an integer is brought into 1 to
  // 20000, so a width of 0 becomes 1 and 50000 becomes 20000.
  return it != e.end() && it->is_number_integer() ? std::clamp(it->get<int>(), 1, 20000) : def;
}

// One asset entry of a profile or a world event; `id` numbers the unnamed ones.
// A text member: `fallback` when absent or null; none when it is there but not text.
std::optional<std::string> textMember(const vor::Json& e, const char* key, std::string fallback) {
  auto it = e.find(key);
  if (it == e.end() || it->is_null()) return fallback;
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Builds an asset from its JSON without writing its file: only the path is settled here, and
// localDataPath fills it later. The caller holds `m`, since this draws from nextId and may make
// the store. An entry that fails after that point has used up its numbers.
vor::Result<Parsed> parseAsset(State& s, const vor::Json& e, const std::string& baseDir) {
  if (!e.is_object()) return vor::Error{-1, "an asset must be an object"};
  // All four text members are checked up front, so the later dereferences of textMember on these
  // keys hold a value.
  for (const char* key : {"kind", "id", "name", "album"}) {
    if (!textMember(e, key, "")) return vor::Error{-1, std::string("an asset's \"") + key + "\" is text"};
  }
  auto kind = kindNamed(*textMember(e, "kind", "jpeg"));
  if (!kind) return vor::Error{-1, "an asset's \"kind\" is jpeg, heic, png, gif, video or edited"};
  const bool video = *kind == PHAsset::Kind::Video || *kind == PHAsset::Kind::EditedVideo;
  std::string id = *textMember(e, "id", "");
  // With nextId at 1, an entry with neither id nor name becomes "asset-1" with the file name
  // IMG_0002, because the name below draws a number of its own. An entry with an id still draws
  // one for its name.
  if (id.empty()) id = "asset-" + std::to_string(s.nextId++);
  // The id becomes a file name in the store, where a "/" would point into another folder.
  if (id.find('/') != std::string::npos) return vor::Error{-1, "an asset id holds no \"/\""};
  char base[32];
  // The remainder keeps the number within four digits: 10001 gives IMG_0001. File names may
  // therefore repeat, while ids tell assets apart.
  std::snprintf(base, sizeof base, "IMG_%04d", s.nextId++ % 10000);
  std::string name = *textMember(e, "name", std::string(base) + "." + extensionOf(*kind));
  int width = intOr(e, "width", video ? 320 : 1600), height = intOr(e, "height", video ? 240 : 1200);
  int orientation = intOr(e, "orientation", 1);
  // A given length is held between 0.2 and 60 seconds, so 0 becomes 0.2 and 300 becomes 60.
  // Without one a video lasts 2 seconds and a still 0.
  double seconds = e.contains("seconds") && e["seconds"].is_number() ? std::clamp(e["seconds"].get<double>(), 0.2, 60.0)
                                                                      : (video ? 2.0 : 0.0);
  std::string data = storeLocked(s) + "/" + id + "." + extensionOf(*kind);
  // The recipe holds the values after defaults and limits, not the raw entry. It is also part of
  // the cache key, so any member added here separates cached files.
  vor::Json recipe = {{"kind", *textMember(e, "kind", "jpeg")}, {"width", width}, {"height", height},
                      {"orientation", orientation}, {"seconds", seconds}};
  if (auto f = e.find("file"); f != e.end()) {
    if (!f->is_string()) return vor::Error{-1, "an asset's \"file\" is a path"};
    fs::path p = f->get<std::string>();
    // Relative paths are taken from the base folder the caller gave. Events pass none, so theirs
    // stay relative to the process's working directory.
    if (p.is_relative() && !baseDir.empty()) p = fs::path(baseDir) / p;
    recipe["file"] = p.string();
  }
  double date = e.contains("date") && e["date"].is_number() ? e["date"].get<double>() : now();
  auto asset = rt::make<PHAsset>(id, *kind, name, data, width, height, seconds, date);
  if (auto c = e.find("cloud"); c != e.end()) {
    if (!c->is_object()) return vor::Error{-1, "an asset's \"cloud\" is an object"};
    PHCloudScript script;
    if (auto p = c->find("progress"); p != c->end() && p->is_array()) {
      // An array replaces the script's default steps even when it is empty. Entries that are not
      // numbers are skipped, and the rest are held between 0 and 1.
      script.progress.clear();
      for (const auto& v : *p) {
        if (v.is_number()) script.progress.push_back(std::clamp(v.get<double>(), 0.0, 1.0));
      }
    }
    auto fail = c->find("fail");
    script.fail = fail != c->end() && fail->is_boolean() && fail->get<bool>();
    asset->setCloudOnly(true, script);
  }
  std::string album = *textMember(e, "album", "");
  return Parsed{asset, recipe, album};
}

// Puts an asset into the library, with `m` held. An asset with the same id is replaced and the new
// one goes to the end, so in a profile the later of two equal ids wins.
void addParsed(State& s, Parsed p) {
  std::string id = p.asset->localIdentifier();
  s.assets.erase(std::remove_if(s.assets.begin(), s.assets.end(), [&](auto& a) { return a->localIdentifier() == id; }),
                 s.assets.end());
  s.assets.push_back(p.asset);
  s.recipes[id] = std::move(p.recipe);
  if (!p.album.empty()) s.albums[p.album].push_back(id);
}

vor::Json defaultAssets() {
  return vor::Json::array({
      {{"id", "IMG_0001"}, {"kind", "jpeg"}, {"name", "IMG_0001.JPG"}, {"width", 1600}, {"height", 1200}},
      {{"id", "IMG_0002"}, {"kind", "jpeg"}, {"name", "IMG_0002.JPG"}, {"width", 1200}, {"height", 1600},
       {"orientation", 6}},
      {{"id", "IMG_0003"}, {"kind", "heic"}, {"name", "IMG_0003.HEIC"}, {"width", 1280}, {"height", 960}},
      {{"id", "IMG_0004"}, {"kind", "gif"}, {"name", "IMG_0004.GIF"}, {"width", 240}, {"height", 160}},
      {{"id", "IMG_0005"}, {"kind", "video"}, {"name", "IMG_0005.MOV"}, {"width", 320}, {"height", 240},
       {"seconds", 2}},
  });
}

}  // namespace

// --- change requests --------------------------------------------------------------------

std::string PHAssetChangeRequest::creationRequestForAssetFromImageData(std::string data, std::string filename) {
  // The position in the request keeps two ids apart when both are made in the same millisecond:
  // the first two items get "created-1-..." and "created-2-...". The id is handed out before the
  // asset exists, so the caller can already put it in an album.
  std::string id = "created-" + std::to_string(items.size() + 1) + "-" + std::to_string(static_cast<long>(now() * 1000));
  items.push_back({Item::What::Image, id, std::move(data), std::move(filename), {}});
  return id;
}

std::string PHAssetChangeRequest::creationRequestForAssetFromVideoAtFileURL(const std::string& pathOrFileURL) {
  std::string path = pathOrFileURL.rfind("file://", 0) == 0 ? pathOrFileURL.substr(7) : pathOrFileURL;
  std::string id = "created-" + std::to_string(items.size() + 1) + "-" + std::to_string(static_cast<long>(now() * 1000));
  // For a video the data member holds the source path, while for an image it holds the bytes.
  // applyChanges must look at the item's kind before reading it.
  items.push_back({Item::What::Video, id, path, fs::path(path).filename().string(), {}});
  return id;
}

void PHAssetChangeRequest::addAssetToAlbum(const std::string& localIdentifier, const std::string& albumTitle) {
  // The id may belong to an asset created in the same request, as applyChanges fills albums after
  // it has added the new assets.
  items.push_back({Item::What::Album, localIdentifier, {}, {}, albumTitle});
}

// --- authorization ------------------------------------------------------------------------

PHAuthorizationStatus PHPhotoLibrary::authorizationStatus() {
  // The form without a level has no way to say "limited" and reports it as authorized; callers who
  // need the difference ask by access level.
  auto s = authorizationStatusForAccessLevel(PHAccessLevelReadWrite);
  return s == PHAuthorizationStatusLimited ? PHAuthorizationStatusAuthorized : s;
}

PHAuthorizationStatus PHPhotoLibrary::authorizationStatusForAccessLevel(PHAccessLevel level) {
  std::lock_guard g(state().m);
  return slot(state(), level);
}

void PHPhotoLibrary::requestAuthorization(std::function<void(PHAuthorizationStatus)> handler) {
  requestAuthorizationForAccessLevel(PHAccessLevelReadWrite, [handler = std::move(handler)](PHAuthorizationStatus s) {
    if (handler) handler(s == PHAuthorizationStatusLimited ? PHAuthorizationStatusAuthorized : s);
  });
}

void PHPhotoLibrary::requestAuthorizationForAccessLevel(PHAccessLevel level,
                                                         std::function<void(PHAuthorizationStatus)> handler) {
  State& s = state();
  PHAuthorizationStatus result;
  {
    std::lock_guard g(s.m);
    PHAuthorizationStatus& st = slot(s, level);
    // The prompt is consulted only while the level is undecided. Later requests get the stored
    // status, whatever the prompt setting has become.
    if (st == PHAuthorizationStatusNotDetermined) {
      if (!validAnswer(s.prompt)) {
        // The handler stays here uncalled until answerPrompt takes it; nothing is queued for it
        // now.
        s.pending.push_back({level, std::move(handler)});
        return;
      }
      st = answered(s.prompt, level);
    }
    result = st;
  }
  // Even a status already known is delivered through the queue, so the handler is not called from
  // inside this function.
  queue().async([handler = std::move(handler), result] {
    if (handler) handler(result);
  });
}

bool PHPhotoLibrary::answerPrompt(const std::string& answer) {
  if (!validAnswer(answer)) return false;
  State& s = state();
  // The handlers are moved out under the lock and queued once it is released.
  std::vector<std::pair<std::function<void(PHAuthorizationStatus)>, PHAuthorizationStatus>> calls;
  {
    std::lock_guard g(s.m);
    if (s.pending.empty()) return false;
    for (auto& p : s.pending) {
      PHAuthorizationStatus& st = slot(s, p.level);
      // Only the first waiting request of a level sets it; a second one for the same level finds
      // it decided and is told the same status.
      if (st == PHAuthorizationStatusNotDetermined) st = answered(answer, p.level);
      calls.emplace_back(std::move(p.handler), st);
    }
    s.pending.clear();
  }
  for (auto& [h, st] : calls) {
    queue().async([h = std::move(h), st = st] {
      if (h) h(st);
    });
  }
  return true;
}

bool PHPhotoLibrary::promptOpen() {
  std::lock_guard g(state().m);
  return !state().pending.empty();
}

// --- fetching -----------------------------------------------------------------------------

std::vector<rt::Ref<PHAsset>> PHPhotoLibrary::fetchAssetsWithMediaType(PHAssetMediaType type) {
  State& s = state();
  std::lock_guard g(s.m);
  std::vector<rt::Ref<PHAsset>> out;
  for (auto& a : s.assets) {
    // PHAssetMediaTypeUnknown serves as "every type". Assets the app may not read are left out
    // silently.
    if ((type == PHAssetMediaTypeUnknown || a->mediaType() == type) && readable(s, *a)) out.push_back(a);
  }
  // Oldest first. The sort is stable, so assets with equal dates keep the order in which they were
  // added.
  std::stable_sort(out.begin(), out.end(), [](auto& a, auto& b) { return a->creationDate() < b->creationDate(); });
  return out;
}

std::vector<rt::Ref<PHAsset>> PHPhotoLibrary::fetchAssetsInAssetCollection(const PHAssetCollection& collection,
                                                                           PHAssetMediaType type) {
  // A smart album stands for the whole readable library; its title is not looked up among the
  // albums.
  if (collection.assetCollectionType() == PHAssetCollectionTypeSmartAlbum) return fetchAssetsWithMediaType(type);
  // The ids are copied and the lock given back before fetchAssetsWithMediaType, which locks `m`
  // itself. The set also absorbs ids listed twice. An unknown title leaves it empty, and so the
  // result.
  std::set<std::string> ids;
  {
    std::lock_guard g(state().m);
    auto it = state().albums.find(collection.localizedTitle());
    if (it != state().albums.end()) ids.insert(it->second.begin(), it->second.end());
  }
  auto all = fetchAssetsWithMediaType(type);
  all.erase(std::remove_if(all.begin(), all.end(), [&](auto& a) { return !ids.count(a->localIdentifier()); }),
            all.end());
  return all;
}

rt::Ref<PHAsset> PHPhotoLibrary::fetchAssetWithLocalIdentifier(const std::string& localIdentifier) {
  State& s = state();
  std::lock_guard g(s.m);
  for (auto& a : s.assets) {
    // An asset that exists but may not be read gives the same null as one that does not exist.
    if (a->localIdentifier() == localIdentifier && readable(s, *a)) return a;
  }
  return nullptr;
}

std::vector<rt::Ref<PHAssetCollection>> PHPhotoLibrary::fetchAssetCollections() {
  std::vector<rt::Ref<PHAssetCollection>> out;
  {
    std::lock_guard g(state().m);
    // Without read access there are no collections at all, not even the smart album.
    if (state().readWrite != PHAuthorizationStatusAuthorized && state().readWrite != PHAuthorizationStatusLimited) {
      return out;
    }
    out.push_back(rt::make<PHAssetCollection>("smart/recents", "Recents", PHAssetCollectionTypeSmartAlbum));
    for (auto& [title, ids] : state().albums) {
      out.push_back(rt::make<PHAssetCollection>("album/" + title, title, PHAssetCollectionTypeAlbum));
    }
  }
  return out;
}

// --- changes ------------------------------------------------------------------------------

namespace {

bool grants(PHAuthorizationStatus st) { return st == PHAuthorizationStatusAuthorized || st == PHAuthorizationStatusLimited; }

// Checks and writes everything into the store, then changes the library.
void applyChanges(PHAssetChangeRequest request, std::function<void(bool, rt::Ref<NSError>)> completion);

}  // namespace

// Collects the caller's changes, then applies them, refuses them or asks for access first,
// depending on both access levels.
void PHPhotoLibrary::performChanges(std::function<void(PHAssetChangeRequest&)> changes,
                                    std::function<void(bool, rt::Ref<NSError>)> completion) {
  PHAssetChangeRequest request;
  // Runs on the calling thread without `m`, and only fills the request; the library is unchanged
  // until applyChanges.
  if (changes) changes(request);
  State& s = state();
  bool allowed, undecided;
  {
    std::lock_guard g(s.m);
    // Either level is enough to add. A prompt follows only when both are undecided: with readWrite
    // denied and addOnly undecided the change is refused without asking.
    allowed = grants(s.addOnly) || grants(s.readWrite);
    undecided = s.addOnly == PHAuthorizationStatusNotDetermined && s.readWrite == PHAuthorizationStatusNotDetermined;
  }
  if (allowed) return applyChanges(std::move(request), std::move(completion));
  if (!undecided) {
    return queue().async([completion] {
      if (completion) completion(false, NSError::errorWithDomain(PHPhotosErrorDomain, PHPhotosErrorAccessUserDenied));
    });
  }
  // As the platform does, a change while the user has not decided asks first (for
  // adding: the add-only level), and is made once allowed.
  auto pending = std::make_shared<PHAssetChangeRequest>(std::move(request));
  // The handler must be copyable to fit std::function, so the request sits behind a shared pointer
  // instead of being copied with its image bytes. It can be moved out because the handler is
  // called once. On this path applyChanges runs on the queue, otherwise on the caller's thread.
  requestAuthorizationForAccessLevel(PHAccessLevelAddOnly, [pending, completion](PHAuthorizationStatus st) {
    if (grants(st)) return applyChanges(std::move(*pending), completion);
    if (completion) completion(false, NSError::errorWithDomain(PHPhotosErrorDomain, PHPhotosErrorAccessUserDenied));
  });
}

namespace {

void applyChanges(PHAssetChangeRequest request, std::function<void(bool, rt::Ref<NSError>)> completion) {
  // Reports through the queue, holding its own copy of the completion because this function has
  // returned by the time it runs.
  auto finish = [completion](bool ok, rt::Ref<NSError> error) {
    queue().async([completion, ok, error] {
      if (completion) completion(ok, error);
    });
  };
  State& s = state();
  // Everything is checked and written into the store before the library changes.
  std::vector<Parsed> made;
  std::string store;
  {
    // Only the path is fetched under the lock; probing and copying media can be slow and run
    // without it.
    std::lock_guard g(s.m);
    store = storeLocked(s);
  }
  // What the new files take of the disk budget, given back when the change fails.
  uint64_t charged = 0;
  // Takes back the files of the items finished so far and the budget charged for them. It works on
  // locals only, as the library has not been touched yet.
  auto undo = [&] {
    for (auto& p : made) {
      std::error_code ec;
      fs::remove(p.asset->dataPath(), ec);
    }
    vor::SandboxBudget::credit(charged);
  };
  auto invalid = [&](const std::string& why) {
    undo();
    finish(false, NSError::errorWithDomain(PHPhotosErrorDomain, PHPhotosErrorInvalidResource,
                                           {{NSLocalizedDescriptionKey, why}}));
  };
  for (auto& item : request.items) {
    // Album items have no file; they are handled under the lock once all assets are in.
    if (item.what == PHAssetChangeRequest::Item::What::Album) continue;
    const bool image = item.what == PHAssetChangeRequest::Item::What::Image;
    // Kind, size and extension come from the media itself, not from the name the caller gave.
    auto facts = vor::photos::probeMedia(image, item.data);
    if (!facts) return invalid(facts.error().message);
    std::error_code sizeError;
    // An image's size is that of its bytes in memory. Only a video asks the file system, so
    // sizeError stays clear for images.
    uint64_t bytes = image ? item.data.size() : fs::file_size(item.data, sizeError);
    if (sizeError) return invalid("cannot read " + item.data);
    // The store is outside the sandbox, but what a page saves into it counts against the
    // sandbox's budget all the same.
    if (auto room = vor::SandboxBudget::charge(bytes, "the saved " + std::string(image ? "photo" : "video")); !room) {
      undo();
      return finish(false, NSError::fromError(room.error()));
    }
    // Added only after the charge was granted. If a first item of 3 MB is accepted and a second
    // refused, undo gives back exactly those 3 MB.
    charged += bytes;
    std::string path = store + "/" + item.id + "." + facts->extension;
    bool copied = item.what == PHAssetChangeRequest::Item::What::Image
                      ? static_cast<bool>(std::ofstream(path, std::ios::binary) << item.data)
                      : [&] {
                          std::error_code ec;
                          fs::copy_file(item.data, path, fs::copy_options::overwrite_existing, ec);
                          return !ec;
                        }();
    if (!copied) return invalid("cannot write the library's store");
    std::string name = item.name.empty() ? item.id + "." + facts->extension : item.name;
    auto asset = rt::make<PHAsset>(item.id, facts->kind, name, path, facts->width, facts->height, facts->seconds, now());
    // The recipe is empty because the file is already written: localDataPath returns an existing
    // file before it looks at the recipe.
    made.push_back({asset, vor::Json::object(), {}});
  }
  PHChange change;
  {
    // From here nothing can be refused: assets and albums enter the library under one lock, so a
    // fetch sees the whole request or none of it.
    std::lock_guard g(s.m);
    s.charged += charged;
    for (auto& p : made) {
      s.created.insert(p.asset->localIdentifier());
      // The id is read before the asset is moved into addParsed on the next line.
      change.inserted.push_back(p.asset->localIdentifier());
      addParsed(s, std::move(p));
    }
    for (auto& item : request.items) {
      if (item.what == PHAssetChangeRequest::Item::What::Album) {
        s.albums[item.album].push_back(item.id);
        change.changed.push_back(item.id);
      }
    }
  }
  // Queued ahead of the completion, so that observers are due their turn first.
  deliver(std::move(change));
  finish(true, nullptr);
}

}  // namespace

int PHPhotoLibrary::registerChangeObserver(ChangeObserver observer) {
  std::lock_guard g(state().m);
  // Tokens are not reused, even after reset() drops the observers, so an old token cannot remove a
  // newer observer. Unregistering an unknown token does nothing.
  int token = state().nextToken++;
  state().observers[token] = std::move(observer);
  return token;
}

void PHPhotoLibrary::unregisterChangeObserver(int token) {
  std::lock_guard g(state().m);
  state().observers.erase(token);
}

// --- the simulated device ------------------------------------------------------------------

vor::Result<void> PHPhotoLibrary::applyProfile(const vor::Json& section, const std::string& baseDir) {
  // Everything is parsed and checked into locals first, so a bad profile leaves assets, albums and
  // access as they were. A good one replaces them without telling observers, and leaves open
  // requests waiting.
  if (!section.is_object()) return vor::Error{-1, "\"photos\" must be an object"};
  State& s = state();
  std::lock_guard g(s.m);
  PHAuthorizationStatus rw = PHAuthorizationStatusNotDetermined, add = PHAuthorizationStatusNotDetermined;
  if (auto a = section.find("authorization"); a != section.end()) {
    if (!a->is_object()) return vor::Error{-1, "\"authorization\" is an object of access levels"};
    for (auto& [key, v] : a->items()) {
      auto st = v.is_string() ? statusNamed(v.get<std::string>()) : std::nullopt;
      if (!st || (key != "readWrite" && key != "addOnly")) {
        return vor::Error{-1, "\"authorization\" maps readWrite and addOnly to a status"};
      }
      (key == "readWrite" ? rw : add) = *st;
    }
  }
  std::string prompt = section.value("prompt", std::string("allow"));
  if (!validAnswer(prompt) && prompt != "none") return vor::Error{-1, "\"prompt\" is allow, limited, deny or none"};
  // A section without "assets" gets the default library, while an empty array gives an empty one.
  // The conditional yields a value, whose life the reference extends to the end of the function.
  const vor::Json& entries = section.contains("assets") ? section["assets"] : defaultAssets();
  if (!entries.is_array()) return vor::Error{-1, "\"assets\" must be an array"};
  std::vector<Parsed> parsed;
  for (const auto& e : entries) {
    auto p = parseAsset(s, e, baseDir);
    if (!p) return p.error();
    parsed.push_back(std::move(p.value()));
  }
  std::set<std::string> selection;
  if (auto sel = section.find("limitedSelection"); sel != section.end() && sel->is_array()) {
    for (auto& v : *sel) {
      if (v.is_string()) selection.insert(v.get<std::string>());
    }
  }
  s.assets.clear();
  s.recipes.clear();
  s.albums.clear();
  s.created.clear();
  // Must follow the clearing above, as addParsed adds to the albums and recipes already there.
  for (auto& p : parsed) addParsed(s, std::move(p));
  s.readWrite = rw;
  s.addOnly = add;
  s.prompt = prompt;
  s.selection = std::move(selection);
  return {};
}

// Applies one event. The keys are tried in the order below and the first that fits decides, so a
// line with both "add" and "remove" only adds. Errors return before deliver, so observers hear
// only of changes that were made.
vor::Result<void> PHPhotoLibrary::change(const vor::Json& line) {
  if (!line.is_object()) return vor::Error{-1, "a photos event is an object"};
  State& s = state();
  PHChange change;
  if (auto a = line.find("add"); a != line.end()) {
    std::lock_guard g(s.m);
    auto p = parseAsset(s, *a, {});
    if (!p) return p.error();
    change.inserted.push_back(p->asset->localIdentifier());
    addParsed(s, std::move(p.value()));
  } else if (auto r = line.find("remove"); r != line.end() && r->is_string()) {
    std::lock_guard g(s.m);
    std::string id = r->get<std::string>();
    auto before = s.assets.size();
    s.assets.erase(std::remove_if(s.assets.begin(), s.assets.end(), [&](auto& x) { return x->localIdentifier() == id; }),
                   s.assets.end());
    // The size tells whether anything was erased; an unknown id is an error, not a silent success.
    if (before == s.assets.size()) return vor::Error{-1, "no asset " + id};
    change.removed.push_back(id);
  } else if (auto st = line.find("authorization"); st != line.end()) {
    auto status = st->is_string() ? statusNamed(st->get<std::string>()) : std::nullopt;
    std::string level = textMember(line, "level", "readWrite").value_or("");
    if (!status || (level != "readWrite" && level != "addOnly")) {
      return vor::Error{-1, "{\"authorization\": status, \"level\": \"readWrite\"|\"addOnly\"}"};
    }
    std::lock_guard g(s.m);
    slot(s, level == "addOnly" ? PHAccessLevelAddOnly : PHAccessLevelReadWrite) = *status;
  } else if (auto sel = line.find("select"); sel != line.end() && sel->is_array()) {
    std::lock_guard g(s.m);
    std::set<std::string> next;
    for (auto& v : *sel) {
      if (v.is_string()) next.insert(v.get<std::string>());
    }
    // Observers get the difference between the selections: going from A, B to B, C reports C as
    // inserted and A as removed. The comparison has to come before the new set replaces the old.
    for (auto& id : next) {
      if (!s.selection.count(id)) change.inserted.push_back(id);
    }
    for (auto& id : s.selection) {
      if (!next.count(id)) change.removed.push_back(id);
    }
    s.selection = std::move(next);
  } else if (auto p = line.find("prompt"); p != line.end() && p->is_string()) {
    if (!validAnswer(p->get<std::string>())) return vor::Error{-1, "\"prompt\" must be \"allow\", \"limited\" or \"deny\""};
    // answerPrompt locks `m` itself, so this branch must not hold it.
    if (!answerPrompt(p->get<std::string>())) return vor::Error{-1, "no authorization prompt is open"};
  } else if (auto c = line.find("cloud"); c != line.end() && c->is_string()) {
    // The lock covers only the search; the reference it returns is used after the lock is
    // released.
    auto asset = [&] {
      std::lock_guard g(s.m);
      for (auto& a : s.assets) {
        if (a->localIdentifier() == c->get<std::string>()) return a;
      }
      return rt::Ref<PHAsset>();
    }();
    if (!asset) return vor::Error{-1, "no asset " + c->get<std::string>()};
    PHCloudScript script;
    if (auto pr = line.find("progress"); pr != line.end() && pr->is_array()) {
      script.progress.clear();
      for (auto& v : *pr) {
        if (v.is_number()) script.progress.push_back(std::clamp(v.get<double>(), 0.0, 1.0));
      }
    }
    auto fail = line.find("fail");
    script.fail = fail != line.end() && fail->is_boolean() && fail->get<bool>();
    asset->setCloudOnly(true, script);
    change.changed.push_back(asset->localIdentifier());
  } else {
    return vor::Error{-1, "a photos event has \"add\", \"remove\", \"authorization\", \"select\", \"prompt\" or \"cloud\""};
  }
  deliver(std::move(change));
  return {};
}

// Returns the library to its starting state while keeping the same store folder. Requests still
// waiting are dropped without their handlers being called.
void PHPhotoLibrary::reset() {
  State& s = state();
  std::lock_guard g(s.m);
  s.assets.clear();
  s.recipes.clear();
  s.albums.clear();
  s.selection.clear();
  s.created.clear();
  s.pending.clear();
  s.observers.clear();
  s.readWrite = s.addOnly = PHAuthorizationStatusNotDetermined;
  s.prompt = "allow";
  if (!s.store.empty()) {
    std::error_code ec;
    for (auto& e : fs::directory_iterator(s.store, ec)) {
      // The marker stays because the folder remains this run's store; storeKind() names it as the
      // sign of such a folder.
      if (e.path().filename() != storeKind().marker) fs::remove_all(e.path(), ec);
    }
  }
  // Gives back what the created assets were charged and zeroes the count in one step, so a second
  // reset credits nothing.
  vor::SandboxBudget::credit(std::exchange(s.charged, 0));
}

void PHPhotoLibrary::removeAbandonedStores() {
  std::error_code ec;
  std::string root = fs::temp_directory_path(ec).string();
  // Without a temporary folder to look in, nothing is swept.
  if (!ec) vor::RunFolder::removeAbandoned(root, storeKind());
}

vor::Json PHPhotoLibrary::deviceContents() {
  // Both tables are indexed by the enum's value, so their order must follow the enums; a new
  // status or kind needs its name here.
  static const char* statusNames[] = {"notDetermined", "restricted", "denied", "authorized", "limited"};
  static const char* kindNames[] = {"jpeg", "heic", "png", "gif", "video", "edited"};
  State& s = state();
  std::lock_guard g(s.m);
  vor::Json assets = vor::Json::array();
  // Lists the device's real contents: unlike the fetches, it does not ask readable(), so assets
  // hidden from the app appear too.
  for (auto& a : s.assets) {
    vor::Json albums = vor::Json::array();
    for (auto& [title, ids] : s.albums) {
      if (std::find(ids.begin(), ids.end(), a->localIdentifier()) != ids.end()) albums.push_back(title);
    }
    assets.push_back({{"id", a->localIdentifier()},
                      {"name", a->filename()},
                      {"kind", kindNames[static_cast<int>(a->kind())]},
                      {"width", a->pixelWidth()},
                      {"height", a->pixelHeight()},
                      {"cloud", a->isCloudOnly()},
                      {"albums", albums}});
  }
  return {{"authorization", {{"readWrite", statusNames[s.readWrite]}, {"addOnly", statusNames[s.addOnly]}}},
          {"limitedSelection", s.selection},
          {"assets", assets}};
}

// Naming the folder also makes it if need be, which localDataPath relies on before it writes.
std::string PHPhotoLibrary::storeDirectory() {
  std::lock_guard g(state().m);
  return storeLocked(state());
}

bool PHPhotoLibrary::waitIdleForTesting() { return queue().waitIdle(vor::seconds(180)); }

namespace vor::photos {

namespace {

// Part of a cached file's name: a change to what the generator makes changes it.
constexpr int kGeneratorVersion = 1;

// The running program's build, also part of the name: a rebuilt program may generate
// other media without anyone remembering to change the version above.
const std::string& programIdentity() {
  // Worked out once per process from path, size and modification time. If any of them cannot be
  // read the identity is empty, and cached files are then told apart by version, kind and recipe
  // only.
  static const std::string identity = [] {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::string();
    auto size = fs::file_size(self, ec);
    if (ec) return std::string();
    auto time = fs::last_write_time(self, ec);
    if (ec) return std::string();
    return self.string() + ":" + std::to_string(size) + ":" + std::to_string(time.time_since_epoch().count());
  }();
  return identity;
}

// Files the cache keeps at most: a few builds' worth of the default library (five
// files of a few MiB each) and of a device's own assets.
constexpr size_t kMaxCachedFiles = 60;

std::mutex gCacheMutex;
// No value means not looked up yet; a held but empty path means there is no cache.
std::optional<std::string> gCacheDirectory;  // guarded by gCacheMutex

// Where the generated original of `recipe` is kept across processes.
std::string cachedPathOf(PHAsset::Kind kind, const vor::Json& recipe, const std::string& dataPath) {
  std::string dir = mediaCacheDirectory();
  if (dir.empty()) return {};
  // The asset's id is left out, so two assets with equal kind and recipe share one cached file.
  std::string key = std::to_string(kGeneratorVersion) + "/" + programIdentity() + "/" +
                    std::to_string(static_cast<int>(kind)) + "/" + recipe.dump();
  return dir + "/" + vor::hexEncode(vor::sha1(key)) + fs::path(dataPath).extension().string();
}

// Best effort: a copy under another name first, so no process reads half a file.
void keepInCache(const std::string& made, const std::string& cached) {
  std::error_code ec;
  fs::create_directories(fs::path(cached).parent_path(), ec);
  if (ec) return;
  static std::atomic<unsigned> counter{0};
  // The process id keeps processes apart and the counter keeps calls within one process apart, so
  // no two copies write the same partial file.
  std::string partial = cached + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  if (!fs::copy_file(made, partial, fs::copy_options::overwrite_existing, ec) || ec) {
    fs::remove(partial, ec);
    return;
  }
  // The partial file lies in the same folder, so the rename puts the whole file in place in one
  // step, replacing any that another process put there.
  fs::rename(partial, cached, ec);
  if (ec) fs::remove(partial, ec);
  // Every build of the program keeps its own files: the oldest go past the cap.
  std::vector<std::pair<fs::file_time_type, fs::path>> kept;
  for (auto it = fs::directory_iterator(fs::path(cached).parent_path(), ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::error_code e;
    auto time = it->last_write_time(e);
    if (!e && it->is_regular_file(e)) kept.emplace_back(time, it->path());
  }
  if (kept.size() <= kMaxCachedFiles) return;
  std::sort(kept.begin(), kept.end());
  // With 63 files and a cap of 60, i runs over 0, 1 and 2: the three oldest go, as the pairs are
  // sorted by time first.
  for (size_t i = 0; i + kMaxCachedFiles < kept.size(); ++i) fs::remove(kept[i].second, ec);
}

}  // namespace

// Takes XDG_CACHE_HOME, or else .cache under HOME, and ignores either when it is not an absolute
// path. The choice is remembered, so later changes to the environment have no effect.
std::string mediaCacheDirectory() {
  std::lock_guard g(gCacheMutex);
  if (!gCacheDirectory) {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    if (xdg && xdg[0] == '/') {
      gCacheDirectory = std::string(xdg) + "/vorland/photo-library";
    } else if (home && home[0] == '/') {
      gCacheDirectory = std::string(home) + "/.cache/vorland/photo-library";
    } else {
      gCacheDirectory = std::string();
    }
  }
  return *gCacheDirectory;
}

void setMediaCacheDirectoryForTesting(std::string dir) {
  std::lock_guard g(gCacheMutex);
  gCacheDirectory = std::move(dir);
}

// The original's file, generated from its recipe the first time it is needed.
vor::Result<std::string> localDataPath(const PHAsset& asset) {
  // Tries in turn the file already in the store, the recipe's own file, the cache and the
  // generator. The recipe is copied out first so that `m` is free during the slow work.
  State& s = state();
  vor::Json recipe;
  {
    std::lock_guard g(s.m);
    auto it = s.recipes.find(asset.localIdentifier());
    if (it != s.recipes.end()) recipe = it->second;
  }
  // Held to the end, so a second caller for the same asset waits and then finds the file made.
  // storeDirectory takes `m` while this is held; code holding `m` must therefore not take
  // `generate`, or the two could deadlock.
  std::lock_guard gen(s.generate);
  (void)PHPhotoLibrary::storeDirectory();
  std::error_code ec;
  if (fs::exists(asset.dataPath(), ec)) return asset.dataPath();
  if (recipe.is_null()) return vor::Error{PHPhotosErrorIdentifierNotFound, "the asset has no data"};
  if (recipe.contains("file")) {
    // A file named by the recipe is copied straight into the store and does not pass through the
    // cache.
    fs::copy_file(recipe["file"].get<std::string>(), asset.dataPath(), ec);
    if (ec) return vor::Error{PHPhotosErrorInvalidResource, "cannot read " + recipe["file"].get<std::string>()};
    return asset.dataPath();
  }
  std::string cached = cachedPathOf(asset.kind(), recipe, asset.dataPath());
  if (!cached.empty() && fs::is_regular_file(cached, ec) && fs::copy_file(cached, asset.dataPath(), ec) && !ec) {
    return asset.dataPath();
  }
  // A failed copy from the cache may have left part of a file, which must not be taken for the
  // finished one.
  fs::remove(asset.dataPath(), ec);
  auto made = generateMedia(asset.kind(), recipe, asset.dataPath());
  if (!made) return made.error();
  // Only a successful result is cached. A failure to keep it goes unreported, since the asset's
  // own file is already in place.
  if (!cached.empty()) keepInCache(asset.dataPath(), cached);
  return asset.dataPath();
}

}  // namespace vor::photos
