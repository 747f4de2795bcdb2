// The navigator's permission queries: each permission is answered by a class found by
// name at run time (none is linked here), through a class method that returns one of
// the core's status keys. A class or method not there answers "unknown".
#include <cctype>

#include "core/base/KXPluginParamHelper.h"
#include "core/app/LMRCore.h"
#include "core/base/LMRKeys.h"
#include "plugins/navigator/KXNavigator.h"
#include "runtime/Exception.h"
#include "runtime/Method.h"
#include "runtime/NSString.h"
#include "runtime/Send.h"

namespace {

constexpr int kUnknown = 3;

// The class method's status text, or nothing (no class, no method, not a text).
std::optional<std::string> statusText(const char* className, const char* selector) {
  rt::ClassInfo* cls = rt::getClass(className);
  rt::SEL sel = rt::sel(selector);
  if (!cls || !rt::respondsTo(cls, sel)) return std::nullopt;
  try {
    rt::Ref<rt::Object> r = rt::send<rt::Ref<rt::Object>>(cls, sel);
    if (auto* text = rt::cast<NSString>(r.get())) return text->utf8();
  } catch (const std::exception&) {
    // A method of another shape is no answer.
  }
  return std::nullopt;
}

int status(const char* className, const char* selector) {
  // The holders keep their state on the main thread.
  std::optional<std::string> text;
  LMRCore::syncRunInMainThread([&] { text = statusText(className, selector); });
  return KXNavigator::getStatusWithAuthStr(text);
}

bool equalsIgnoringCase(const std::string& a, const char* b) {
  std::string_view bv(b);
  if (a.size() != bv.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(bv[i]))) return false;
  }
  return true;
}

}  // namespace

int KXNavigator::checkCameraPermission() { return status("KXCamera", "authorizationStatusForVideoType"); }
int KXNavigator::checkContactsPermission() { return status("KXContacts", "authorizationStatus"); }
int KXNavigator::checkGalleryPermission() { return status("KXGallery", "authorizationStatus"); }
int KXNavigator::checkLocationPermission() { return status("KXGeolocation", "locationAuthorized"); }
int KXNavigator::checkNotifitionPermission() { return status("KXPush", "notificationAuthorized"); }
int KXNavigator::checkRecordPermission() { return status("KXRecord", "authorizationStatusForRecord"); }

int KXNavigator::getStatusWithAuthStr(const std::optional<std::string>& text) {
  if (!text) return kUnknown;
  if (*text == g_lmr_string_denied) return 1;
  if (*text == g_lmr_string_notDetermined) return 2;
  if (*text == g_lmr_string_authorized) return 0;
  return kUnknown;
}

rt::Ref<rt::Object> KXNavigator::checkPermission(KXMethod* method) {
  static const struct {
    const char* name;
    int (*check)();
  } table[] = {{"CAMERA", &checkCameraPermission},     {"CONTACTS", &checkContactsPermission},
               {"GALLERY", &checkGalleryPermission},   {"LOCATION", &checkLocationPermission},
               {"NOTIFITION", &checkNotifitionPermission}, {"RECORD", &checkRecordPermission}};
  static const char* const answers[] = {"authorized", "denied", "undetermined", "unknown"};
  auto name = KXPluginParamHelper::getStringValue(method->getArgumentAtIndex(0));
  if (name) {
    for (const auto& row : table) {
      if (equalsIgnoringCase(*name, row.name)) return LMRPluginResult::resultWithString(answers[row.check()]);
    }
  }
  return LMRPluginResult::resultWithString("unsupported");
}

void KXNavigator::requestPermission(KXMethod* method) {
  std::string callbackId = callbackIdOf(method->getArgumentAtIndex(1));
  if (callbackId.empty()) return;
  toSucessCallback(callbackId, vor::Json{{"result", "unsupported"}});
}
