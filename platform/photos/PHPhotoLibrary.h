// The simulated photo library: assets and albums, authorization by access level with
// limited access, change observation, asset creation, and the device's simulated
// contents (device profile section "photos").
//
//   {"photos": {"authorization": {"readWrite": "notDetermined", "addOnly": "notDetermined"},
//               "prompt": "allow",          (limited, deny, none: the prompt stays open)
//               "limitedSelection": ["id", ...],
//               "assets": [{"id": "IMG_0001", "kind": "jpeg",  (heic, png, gif, video, edited)
//                           "name": "IMG_0001.JPG", "width": 1600, "height": 1200,
//                                                      (as displayed; a turned photo is
//                                                       stored the other way round)
//                           "orientation": 6,          (photos: EXIF orientation)
//                           "seconds": 2,              (videos)
//                           "file": "media/a.mov",     (taken instead of generated data;
//                                                       relative to the profile's folder)
//                           "album": "Trips", "date": 1700000000,
//                           "cloud": {"progress": [0.3, 1], "fail": false}}, ...]}}
//
// Without assets the library holds a generated landscape photo, a portrait photo with
// EXIF orientation 6, a HEIC photo, a GIF and a two-second clip. Data is generated
// (photos by libvips, clips by FFmpeg's encoders) the first time they are read, into
// the library's store: a run's own folder in the temporary folder (vor::RunFolder: made
// privately, removed at exit, and by a later run's sweep when a run was killed),
// emptied by `reset`. What an application saves into it (`performChanges`' creations)
// counts against the sandbox's disk budget: a save past it fails with
// NSFileWriteOutOfSpaceError and the budget's reason, and `reset` gives it back.
//
// Authorization: each access level (read-write, add-only) has a status. A request on a
// level that is not determined asks the simulated user ("prompt"): "allow" authorizes,
// "limited" gives limited access (read-write only; add-only is then authorized), "deny"
// denies, "none" leaves the prompt open until `answerPrompt`. The level-less status of
// older systems reads the read-write level, limited counting as authorized.
// With limited access, fetches see only the assets the user selected, plus those the
// application created itself.
//
// Changes (creation, the user's selection, world events) are reported to registered
// observers with the identifiers inserted, removed and changed.
//
// Threads: every function may be called from any thread; the state is locked.
// Authorization answers, creation completions and change reports arrive on the
// library's own serial queue (never on the main thread), in the order they happened.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/NSError.h"
#include "platform/photos/PHAsset.h"
#include "runtime/Json.h"
#include "runtime/Ref.h"
#include "runtime/Result.h"

enum PHAuthorizationStatus : int64_t {
  PHAuthorizationStatusNotDetermined = 0,
  PHAuthorizationStatusRestricted = 1,
  PHAuthorizationStatusDenied = 2,
  PHAuthorizationStatusAuthorized = 3,
  PHAuthorizationStatusLimited = 4,
};

enum PHAccessLevel : int64_t {
  PHAccessLevelAddOnly = 1,
  PHAccessLevelReadWrite = 2,
};

inline constexpr char PHPhotosErrorDomain[] = "PHPhotosErrorDomain";
// The library's codes: access refused, an identifier that names nothing, bad data.
inline constexpr long PHPhotosErrorAccessUserDenied = 3311;
inline constexpr long PHPhotosErrorIdentifierNotFound = 3201;
inline constexpr long PHPhotosErrorInvalidResource = 3303;

struct PHChange {
  std::vector<std::string> inserted, removed, changed;
};

// What `performChanges` may do; used only inside the changes function.
class PHAssetChangeRequest {
 public:
  // Each returns the new asset's local identifier (the placeholder's).
  std::string creationRequestForAssetFromImageData(std::string data, std::string filename = {});
  std::string creationRequestForAssetFromVideoAtFileURL(const std::string& pathOrFileURL);
  // Adds the asset (by identifier, created in this change or before) to the user album
  // of that title, creating the album when missing.
  void addAssetToAlbum(const std::string& localIdentifier, const std::string& albumTitle);

  struct Item {
    enum class What { Image, Video, Album } what;
    std::string id, data, name, album;
  };
  std::vector<Item> items;
};

class PHPhotoLibrary {
 public:
  using ChangeObserver = std::function<void(const PHChange&)>;

  static PHAuthorizationStatus authorizationStatus();
  static PHAuthorizationStatus authorizationStatusForAccessLevel(PHAccessLevel level);
  static void requestAuthorization(std::function<void(PHAuthorizationStatus)> handler);
  static void requestAuthorizationForAccessLevel(PHAccessLevel level,
                                                 std::function<void(PHAuthorizationStatus)> handler);

  // Assets of one media type (Unknown: all) in creation order, as this application may
  // see them; none without read-write authorization (authorized or limited).
  static std::vector<rt::Ref<PHAsset>> fetchAssetsWithMediaType(PHAssetMediaType type);
  static std::vector<rt::Ref<PHAsset>> fetchAssetsInAssetCollection(const PHAssetCollection& collection,
                                                                    PHAssetMediaType type);
  static rt::Ref<PHAsset> fetchAssetWithLocalIdentifier(const std::string& localIdentifier);
  // The "Recents" smart album first, then the user albums by title.
  static std::vector<rt::Ref<PHAssetCollection>> fetchAssetCollections();

  // Applies the changes atomically: all are made or none (data that is no image, a video
  // file that cannot be read, no add-only or read-write authorization). While the user
  // has decided neither level, the add-only prompt is shown first (answered as
  // configured, or left open until `answerPrompt`) and the changes are made once it is
  // allowed. `completion` gets (success, error) on the library's queue, after the
  // observers were told.
  static void performChanges(std::function<void(PHAssetChangeRequest&)> changes,
                             std::function<void(bool, rt::Ref<NSError>)> completion);

  // Observers stay until unregistered; the token names one.
  static int registerChangeObserver(ChangeObserver observer);
  static void unregisterChangeObserver(int token);

  // --- the simulated device ----------------------------------------------------------
  // Replaces the whole library from a profile section (see above; `baseDir` resolves
  // "file"). An entry of the wrong shape refuses the whole section, nothing changed.
  static vor::Result<void> applyProfile(const vor::Json& section, const std::string& baseDir = {});
  // World events, one per line:
  //   {"add": asset entry}              a photo taken or synced (reported as inserted)
  //   {"remove": "id"}                  deleted on the device
  //   {"authorization": "denied", "level": "readWrite"}  the user changes the setting
  //   {"select": ["id", ...]}           the user's limited selection
  //   {"prompt": "allow"}               answers the open prompt (see answerPrompt)
  //   {"cloud": "id", "progress": [..], "fail": true}  an asset goes (back) to iCloud
  static vor::Result<void> change(const vor::Json& line);
  // Answers an open authorization prompt ("allow", "limited", "deny"); false when none
  // is open.
  static bool answerPrompt(const std::string& answer);
  static bool promptOpen();
  // What the device holds, whatever the application may see: {"authorization":
  // {"readWrite", "addOnly"}, "limitedSelection": [...], "assets": [{"id", "name",
  // "kind", "width", "height", "cloud", "album"s}]}.
  static vor::Json deviceContents();
  // Empties the library and sets the defaults back (no generated contents).
  static void reset();
  // The library's store ("vorland-photos-" and a unique suffix in the temporary folder),
  // made when first asked for or written to.
  static std::string storeDirectory();
  static constexpr const char* kStorePrefix = "vorland-photos-";
  // Removes the stores of runs that ended without removing theirs (killed), never a live
  // run's. May take long: call it off the main thread.
  static void removeAbandonedStores();
  // Waits (real time) until the library's queue has nothing left to deliver.
  static bool waitIdleForTesting();
};
