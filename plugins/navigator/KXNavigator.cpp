/*
 * Answers a page's questions about window, device, status bar, signature and cookies, and carries
 * out its requests to change them. Methods are called by the names registered below; arguments are
 * read by position, and an unusable one mostly leads to a null answer or to no action. Main-thread
 * state is fetched through onMain, which blocks the caller. Cookie work goes through the store's
 * queue: changes are queued and left, while reads wait their turn behind them. Methods that need
 * the application take it from appContext() and must cope with null, which is what it is set to
 * once the plugin's own frame closes.
 */
#include "plugins/navigator/KXNavigator.h"

#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>

#include "core/app/LMRAppContext.h"
#include "core/app/LMRAppWindow.h"
#include "core/app/LMRCore.h"
#include "core/web/LMRCoreAppFrame.h"
#include "core/base/LMRKeys.h"
#include "core/base/LMRLOG.h"
#include "core/base/LMRSysEvent.h"
#include "core/engine/KWDeviceOSInfo.h"
#include "core/base/KXPluginParamHelper.h"
#include "core/engine/QXCategories.h"
#include "core/data/QXColorCSS.h"
#include "core/net/QXYonCookieManager.h"
#include "core/net/QXYonSetCookie.h"
#include "platform/foundation/Crypto.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NSValueReaders.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URL.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIDevice.h"
#include "runtime/NSNumber.h"

// Pages reach a method by its text name, so a new one needs an entry here as well as a
// declaration. The colon belongs to the name and stands for the one KXMethod argument.
RT_DEFINE(KXNavigator, KXPlugin, [](auto& b) {
  b.template method<&KXNavigator::getSafeAreaInsets>("getSafeAreaInsets:")
      .template method<&KXNavigator::getCookie>("getCookie:")
      .template method<&KXNavigator::setCookie>("setCookie:")
      .template method<&KXNavigator::removeCookie>("removeCookie:")
      .template method<&KXNavigator::removeSessionCookie>("removeSessionCookie:")
      .template method<&KXNavigator::removeAllCookie>("removeAllCookie:")
      .template method<&KXNavigator::createShortcut>("createShortcut:")
      .template method<&KXNavigator::closeSplashscreen>("closeSplashscreen:")
      .template method<&KXNavigator::hasSplashscreen>("hasSplashscreen:")
      .template method<&KXNavigator::setFullscreen>("setFullscreen:")
      .template method<&KXNavigator::isFullScreen>("isFullScreen:")
      .template method<&KXNavigator::isBackground>("isBackground:")
      .template method<&KXNavigator::setStatusBarStyle>("setStatusBarStyle:")
      .template method<&KXNavigator::getStatusBarStyle>("getStatusBarStyle:")
      .template method<&KXNavigator::setStatusBarBackground>("setStatusBarBackground:")
      .template method<&KXNavigator::getStatusBarBackground>("getStatusBarBackground:")
      .template method<&KXNavigator::getStatusbarHeight>("getStatusbarHeight:")
      .template method<&KXNavigator::isImmersedStatusbar>("isImmersedStatusbar:")
      .template method<&KXNavigator::hasNotchInScreen>("hasNotchInScreen:")
      .template method<&KXNavigator::getUiStyle>("getUiStyle:")
      .template method<&KXNavigator::setUserAgent>("setUserAgent:")
      .template method<&KXNavigator::getUserAgent>("getUserAgent:")
      .template method<&KXNavigator::getOrientation>("getOrientation:")
      .template method<&KXNavigator::getSignature>("getSignature:")
      .template method<&KXNavigator::isSimulator>("isSimulator:")
      .template method<&KXNavigator::checkPermission>("checkPermission:")
      .template method<&KXNavigator::requestPermission>("requestPermission:");
})

namespace {

// Plain text in place of an LMRPluginResult. Callers of rawBool therefore hand back the words
// "true" and "false", not a JSON boolean.
rt::Ref<rt::Object> raw(const std::string& text) { return rt::str(text); }
rt::Ref<rt::Object> rawBool(bool v) { return rt::str(v ? "true" : "false"); }

// The value of a page-thread read of main-thread state.
template <class T, class F>
T onMain(F&& fn) {
  T out{};
  LMRCore::syncRunInMainThread([&] { out = fn(); });
  return out;
}

// The value of work on the cookie store's queue, after what was queued before it.
template <class T, class F>
T onCookieQueue(F&& fn) {
  T out{};
  vor::Semaphore done;
  QXYonCookieManager::sharedManager().queue().async([&] {
    out = fn();
    done.signal();
  });
  done.wait();
  return out;
}

// A cookie change, queued: the browser's jar takes it without the caller waiting.
void inCookieQueue(std::function<void(QXYonCookieManager&)> change) {
  QXYonCookieManager::sharedManager().queue().async(
      [change = std::move(change)] { change(QXYonCookieManager::sharedManager()); });
}

bool isNotchModel(int code) { return code >= 16 && code <= 30; }

// A single-precision value as the page gets it: whole numbers without a fraction.
vor::Json single(double v) {
  float f = static_cast<float>(v);
  if (std::isfinite(f) && f == std::floor(f) && std::fabs(f) < 1e9f) return static_cast<int64_t>(f);
  return static_cast<double>(f);
}

std::string lowerTrimmed(std::string s) {
  // Text of blanks alone works too: npos makes this line erase everything, and in the next one
  // npos + 1 wraps to 0, which is valid on the empty string.
  s.erase(0, s.find_first_not_of(" \t\r\n"));
  s.erase(s.find_last_not_of(" \t\r\n") + 1);
  // tolower is undefined for negative values, which a plain char above 127 can have, hence the
  // cast to unsigned char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// --- window and device -------------------------------------------------------------

rt::Ref<rt::Object> KXNavigator::getSafeAreaInsets(KXMethod*) {
  rt::Ref<LMRCoreAppFrame> frame = JSFrameContext();
  bool title = frame && frame->isTitleNViewAppendStatusbarHeight();
  vor::Json insets = onMain<vor::Json>([&] {
    rt::Ref<LMRCore> core = LMRCore::Instance();
    vor::Json out = vor::Json::object();
    double v[8] = {0, 0, 0, 0, 0, 0, 0, 0};  // top, left, bottom, right, device...
    if (core) {
      // Comes before the insets are read, so that they are up to date.
      core->updateSafeArea();
      int64_t o = core->statusBarOrientation();
      UIEdgeInsets w = core->windowSafeAreaInsets();
      // A bottom inset is taken as the sign of a notch. The rest of the calculation hangs on it,
      // including the fallback to a 20-point status bar.
      bool notch = w.bottom > 0;
      rt::Ref<LMRAppContext> app = core->appManager()->activeApp();
      LMRSafeArea s = app ? app->appInfo()->safearea() : LMRSafeArea{};
      bool immersed = app && app->statusBarMode() == 2;
      rt::Ref<UIDevice> device = UIDevice::currentDevice();
      bool pad = device && device->userInterfaceIdiom() == UIUserInterfaceIdiomPad;
      bool padTitle = pad && title;
      // A setting of 2 for a side gives that side's inset up to the page. The device values below
      // do not look at it.
      double bottom = notch && s.bottom != 2 ? w.bottom : 0;
      if (o == 1 || o == 2) {
        // Upright. With insets of 47 above and 34 below, top and deviceTop are 47 and bottom is
        // 34; without a notch top and deviceTop are 20 and bottom is 0. The top drops to 0 just
        // when there is a notch, the status bar mode is 2, the window is not full screen and the
        // top setting is 2.
        v[0] = !notch ? 20 : (immersed && !LMRCore::isFullScreen() && s.top == 2 ? 0 : w.top);
        v[2] = bottom;
        v[4] = notch ? w.top : 20;
      } else if (o == 3 || o == 4) {
        // Sideways, the top is 0 except on a pad whose title view adds the status bar height. The
        // side insets now count for the page, each unless its own setting is 2.
        v[0] = s.top != 2 && padTitle ? 20 : 0;
        v[1] = notch && s.left != 2 ? w.left : 0;
        v[2] = bottom;
        v[3] = notch && s.right != 2 ? w.right : 0;
        v[4] = padTitle ? (notch ? w.top : 20) : 0;
      }
      if ((o >= 1 && o <= 4) && notch) {
        v[5] = w.left;
        v[6] = w.bottom;
        v[7] = w.right;
      }
    }
    const char* keys[8] = {"top", "left", "bottom", "right", "deviceTop", "deviceLeft", "deviceBottom", "deviceRight"};
    for (int i = 0; i < 8; ++i) out[keys[i]] = single(v[i]);
    return out;
  });
  return LMRPluginResult::resultWithJSON(insets);
}

rt::Ref<rt::Object> KXNavigator::isFullScreen(KXMethod*) {
  return LMRPluginResult::resultWithBool(onMain<bool>([] { return LMRCore::isFullScreen(); }));
}

rt::Ref<rt::Object> KXNavigator::isBackground(KXMethod*) {
  rt::Ref<LMRAppContext> app = appContext();
  return rawBool(app && app->appStatus() == 2);
}

rt::Ref<rt::Object> KXNavigator::hasSplashscreen(KXMethod*) {
  rt::Ref<LMRAppContext> app = appContext();
  return rawBool(app && !app->splashClosed());
}

// The block holds the application strongly, so it is still there when the delay has passed.
void KXNavigator::closeSplashscreen(KXMethod*) {
  LMRLOG::shared()->debug("JSWindow_closeSplashscreen");
  rt::Ref<LMRAppContext> app = appContext();
  if (!app) return;
  // The main loop's, whichever thread asked: a delay on another thread's loop might
  // never run.
  vor::RunLoop::main().performAfterDelay(app.get(), vor::seconds(0.1), [app] { app->doCloseSplashscreen(); });
}

// Only a number or a boolean counts; the text "true" changes nothing. The mode is set before the
// event goes out, so a listener that asks isFullScreen() gets the new value.
void KXNavigator::setFullscreen(KXMethod* method) {
  const vor::Json* on = method->getArgumentAtIndex(0);
  if (!on || !(on->is_number() || on->is_boolean())) return;
  bool full = vor::ns::boolValue(*on);
  LMRCore::setFullScreen(full);
  if (rt::Ref<LMRCore> core = LMRCore::Instance()) {
    auto value = rt::make<NSNumber>(static_cast<int64_t>(full ? 1 : 0));
    core->handleSysEventOnInstance(LMRSysEventFullScreen, value.get());
  }
}

void KXNavigator::setStatusBarStyle(KXMethod* method) {
  rt::Ref<LMRCore> core = LMRCore::Instance();
  // While the core window's own bar is visible a page cannot change the style.
  if (core && core->coreWindow() && core->coreWindow()->getBarVisble()) return;
  auto word = KXPluginParamHelper::getStringValue(method->getArgumentAtIndex(0));
  if (!word) return;
  // Both sides are trimmed and lowercased, so " Light" and "light" match alike if that is the
  // key's word.
  std::string w = lowerTrimmed(*word);
  if (w == "uistatusbarstyleblackopaque" || w == lowerTrimmed(g_lmr_string_light) ||
      w == "uistatusbarstyleblacktranslucent") {
    LMRCore::setStatusBarStyle(1);
  } else if (w == "uistatusbarstyledefault" || w == lowerTrimmed(g_lmr_string_dark)) {
    LMRCore::setStatusBarStyle(0);
  }
  // Reached for unknown words too: the application then records the style already in force.
  if (rt::Ref<LMRAppContext> app = appContext()) app->setStatusBarStyle(LMRCore::getStatusBarStyle());
}

rt::Ref<rt::Object> KXNavigator::getStatusBarStyle(KXMethod*) {
  int64_t style = onMain<int64_t>([] { return LMRCore::getStatusBarStyle(); });
  // The setter stores just 0 or 1, but a style of 2 is reported as light as well.
  return LMRPluginResult::resultWithString(style == 1 || style == 2 ? g_lmr_string_light : g_lmr_string_dark);
}

void KXNavigator::setStatusBarBackground(KXMethod* method) {
  auto css = KXPluginParamHelper::getStringValue(method->getArgumentAtIndex(0));
  if (!css) return;
  rt::Ref<UIColor> color = qx_colorWithCSS(*css);
  rt::Ref<LMRAppContext> app = appContext();
  // A text that is no colour keeps the colour there is.
  if (!color || !app) return;
  // Stored on the application, where getStatusBarBackground reads it back, and passed to its
  // window to be drawn.
  app->setStatusBarColor(color.get());
  app->appWindow()->setStatusbarColor(color.get());
}

rt::Ref<rt::Object> KXNavigator::getStatusBarBackground(KXMethod*) {
  rt::Ref<LMRAppContext> app = appContext();
  rt::Ref<UIColor> color = app ? app->statusBarColor() : nullptr;
  if (!color) return LMRPluginResult::resultWithNull();
  return LMRPluginResult::resultWithString(qx_CSSColor(*color, false));
}

// The measured top inset wins and loses its fraction: 47.7 gives 47. A top of 0 does not count as
// a measurement, so the height then comes from the device model.
rt::Ref<rt::Object> KXNavigator::getStatusbarHeight(KXMethod*) {
  double top = onMain<double>([] { return LMRCore::rootViewEdgeInsets().top; });
  if (top != 0 && std::isfinite(top)) return LMRPluginResult::resultWithInt(static_cast<int64_t>(top));
  return LMRPluginResult::resultWithInt(isNotchModel(KWDeviceOSInfo::deviceType()) ? 44 : 20);
}

// A visible bar on the core window makes the answer false even if the application's status bar
// mode is 2.
rt::Ref<rt::Object> KXNavigator::isImmersedStatusbar(KXMethod*) {
  bool covered = onMain<bool>([] {
    rt::Ref<LMRCore> core = LMRCore::Instance();
    return core && core->coreWindow() && core->coreWindow()->getBarVisble();
  });
  rt::Ref<LMRAppContext> app = appContext();
  return LMRPluginResult::resultWithBool(!covered && app && app->statusBarMode() == 2);
}

// A known model answers at once, without blocking on the main thread; for others a bottom inset
// above 0 decides.
rt::Ref<rt::Object> KXNavigator::hasNotchInScreen(KXMethod*) {
  if (isNotchModel(KWDeviceOSInfo::deviceType())) return LMRPluginResult::resultWithBool(true);
  bool bottom = onMain<bool>([] {
    rt::Ref<LMRCore> core = LMRCore::Instance();
    return core && core->windowSafeAreaInsets().bottom > 0;
  });
  return LMRPluginResult::resultWithBool(bottom);
}

rt::Ref<rt::Object> KXNavigator::getUiStyle(KXMethod*) {
  bool dark = onMain<bool>([] {
    rt::Ref<UIDevice> device = UIDevice::currentDevice();
    // Before major version 12 the answer is light without looking at the window.
    if (!device || device->systemMajorVersion() < 12) return false;
    rt::Ref<UIWindow> key = qx_getKeyWindow();
    return key && key->overrideUserInterfaceStyle() == UIUserInterfaceStyleDark;
  });
  return LMRPluginResult::resultWithString(dark ? g_lmr_string_dark : g_lmr_string_light);
}

// The second argument counts as true when it is missing. The answer is null whether or not an
// agent was set.
rt::Ref<rt::Object> KXNavigator::setUserAgent(KXMethod* method) {
  auto agent = KXPluginParamHelper::getStringValue(method->getArgumentAtIndex(0));
  bool check = KXPluginParamHelper::getBoolValue(method->getArgumentAtIndex(1), true);
  rt::Ref<LMRAppContext> app = appContext();
  if (agent && app) LMRCore::syncRunInMainThread([&] { app->setCustumUserArgent(*agent, check); });
  return LMRPluginResult::resultWithNull();
}

rt::Ref<rt::Object> KXNavigator::getUserAgent(KXMethod*) {
  rt::Ref<LMRAppContext> app = appContext();
  auto agent = app ? app->userAgent() : std::nullopt;
  // No application, or one without an agent, gives empty text and not null.
  return raw(agent.value_or(""));
}

rt::Ref<rt::Object> KXNavigator::getOrientation(KXMethod*) {
  int64_t o = onMain<int64_t>([] {
    rt::Ref<LMRCore> core = LMRCore::Instance();
    // Without a core the orientation counts as 1, which is answered as 0 degrees.
    return core ? core->statusBarOrientation() : int64_t{1};
  });
  return LMRPluginResult::resultWithInt(o == 2 ? 180 : o == 3 ? 90 : o == 4 ? -90 : 0);
}

rt::Ref<rt::Object> KXNavigator::isSimulator(KXMethod*) { return LMRPluginResult::resultWithBool(false); }

// Takes the application identifier out of a provisioning profile, searched line by line because
// the property list sits inside a binary file. The value is expected on the line after its key.
// Once there is a profile the bundle ID is not used, even when nothing is found in it: the result
// is then empty.
std::string KXNavigator::signatureSource(const std::optional<std::string>& profile, const std::string& bundleID) {
  if (!profile) return bundleID;
  std::vector<std::string> lines;
  std::istringstream in(*profile);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("application-identifier") == std::string::npos) continue;
    if (i + 1 >= lines.size()) return "";
    const std::string& next = lines[i + 1];
    size_t open = next.find("<string>");
    // The search for the end tag starts behind the 8 characters of the start tag.
    size_t close = open == std::string::npos ? std::string::npos : next.find("</string>", open + 8);
    if (close == std::string::npos) return "";
    std::string id = next.substr(open + 8, close - open - 8);
    // The part up to the first dot is the prefix: "ABCDE12345.com.example.app" gives
    // "com.example.app". An identifier without a dot gives nothing.
    size_t dot = id.find('.');
    return dot == std::string::npos ? std::string() : id.substr(dot + 1);
  }
  return "";
}

rt::Ref<rt::Object> KXNavigator::getSignature(KXMethod*) {
  rt::Ref<LMRAppContext> app = appContext();
  std::optional<std::string> profile;
  std::string bundleID;
  if (app) {
    // Binary mode, because a profile is signed data around its text. If the file cannot be opened,
    // `profile` stays empty and the bundle ID is used.
    std::ifstream f(app->workRootPath() + "/embedded.mobileprovision", std::ios::binary);
    if (f) {
      std::ostringstream ss;
      ss << f.rdbuf();
      profile = ss.str();
    }
    auto id = app->infoPlist().is_object() ? app->infoPlist().find("CFBundleIdentifier") : app->infoPlist().end();
    if (app->infoPlist().is_object() && id != app->infoPlist().end() && id->is_string()) bundleID = id->get<std::string>();
  }
  std::string source = signatureSource(profile, bundleID);
  // An empty source is answered with empty text; hashing it would give a value that looks like a
  // real signature.
  return LMRPluginResult::resultWithString(source.empty() ? std::string() : vor::hexEncode(vor::md5(source)));
}

// --- cookies -----------------------------------------------------------------------

rt::Ref<rt::Object> KXNavigator::getCookie(KXMethod* method) {
  auto url = KXPluginParamHelper::getStringValue(method->getArgumentAtIndex(0));
  if (!url) return LMRPluginResult::resultWithNull();
  // The changes the page asked for before are queued from the main thread: once it has
  // caught up, the read waits behind them, so a page reads what it just set.
  LMRCore::syncRunInMainThread([] {});
  auto cookies = onCookieQueue<std::vector<QXYonCookie>>([&] { return QXYonCookieManager::sharedManager().cookiesForURL(*url); });
  std::string out;
  for (const QXYonCookie& c : cookies) {
    // HttpOnly cookies are by definition kept from scripts, so they are left out. The rest are
    // joined as "a=1; b=2", and if none is left the answer is null.
    if (c.httpOnly) continue;
    if (!out.empty()) out += "; ";
    out += c.name + "=" + c.value;
  }
  return out.empty() ? LMRPluginResult::resultWithNull() : raw(out);
}

void KXNavigator::setCookie(KXMethod* method) {
  auto url = KXPluginParamHelper::getStringValue(method->getArgumentAtIndex(0));
  auto text = KXPluginParamHelper::getStringValue(method->getArgumentAtIndex(1));
  if (!url || !text) return;
  // The store's verdict is dropped: by the time the change runs the call has returned, and the
  // page is not told.
  inCookieQueue([url = *url, text = *text](QXYonCookieManager& store) { (void)qx_storeSetCookie(store, text, url); });
}

void KXNavigator::removeCookie(KXMethod* method) {
  auto url = KXPluginParamHelper::getStringValue(method->getArgumentAtIndex(0));
  if (!url) return;
  // The lookup is done inside the queued job, so cookies set just before are found and removed as
  // well.
  inCookieQueue([url = *url](QXYonCookieManager& store) {
    for (const QXYonCookie& c : store.cookiesForURL(url)) store.deleteCookie(c);
  });
}

void KXNavigator::removeSessionCookie(KXMethod*) {
  inCookieQueue([](QXYonCookieManager& store) { store.deleteSessionCookies(); });
}

void KXNavigator::removeAllCookie(KXMethod*) {
  inCookieQueue([](QXYonCookieManager& store) { store.deleteAllCookies(); });
}

// --- shortcut ----------------------------------------------------------------------

std::string KXNavigator::shortcutURL(const vor::Json& options) {
  std::string url = std::string("http://") + H5Server::kHost + ":" + std::to_string(LMRCore::shortcutServerPort()) +
                    H5Server::kShortcutPath;
  try {
    // Unreserved characters only stay: "!*'();:@&=+$,/?%#[] " are escaped too, "%"
    // always (a text that looks escaped already must come back as it was).
    std::string text = options.dump(2), escaped;
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
      if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
        escaped.push_back(static_cast<char>(c));
      } else {
        escaped += {'%', hex[c >> 4], hex[c & 15]};
      }
    }
    // dump throws on text that is not valid UTF-8; the address is then returned without a query.
    return url + "?" + escaped;
  } catch (const vor::Json::exception&) {
    return url;
  }
}

void KXNavigator::createShortcut(KXMethod* method) {
  std::string callbackId = callbackIdOf(method->getArgumentAtIndex(1));
  const vor::Json* given = method->getArgumentAtIndex(0);
  vor::Json options = given && given->is_object() ? *given : vor::Json::object();
  rt::Ref<LMRAppContext> app = appContext();
  if (app && app->appInfo()) {
    // The application's own ID replaces whatever the page gave, whereas name and icon below are
    // filled in just when the page left them out.
    options[g_lmr_string_appid] = app->appInfo()->appID();
    if (app->isDriftApp()) {
      options[g_lmr_string_stream] = true;
      if (!options.contains(g_lmr_string_name)) options[g_lmr_string_name] = app->appInfo()->name();
      if (!options.contains(g_lmr_string_icon)) {
        std::string root = app->workRootPath();
        if (!root.empty() && root.back() != '/') root += '/';
        options[g_lmr_string_icon] = root + "icon.png";
      }
      if (app->appSetting()) options["testver"] = app->appSetting()->isTestVersion();
    }
  }
  std::string url = shortcutURL(options);
  rt::Ref<LMRCore> core = LMRCore::Instance();
  if (core && !core->isCanCreateShortCut() && app && app->isDriftApp()) return;

  // What the user does in the browser is not known here, so the result stays "unknown" even after
  // a successful open. A "code" of -1 is added when the page could not be opened.
  vor::Json answer = {{"result", "unknown"}, {"sure", false}};
  rt::Ref<UIApplication> ui = UIApplication::sharedApplication();
  // A page nobody serves cannot be opened either.
  if (ui && ui->canOpenURL(url) && core && core->startHttpServerForShortcut()) {
    // Set before openURL, which may send the application to the background, so the flag is already
    // up by then.
    core->setIsCreateShortCut(true);
    ui->openURL(url, vor::Json::object(), nullptr);
  } else {
    answer["code"] = -1;
  }
  if (callbackId.empty()) return;
  toCallback(callbackId, LMRPluginResult::resultWithStatusMessageAsDictionary(LMRCommandStatusError, answer).get());
}

void KXNavigator::onAppFrameWillClose(LMRCoreAppFrame* frame) {
  // Only its own frame ends this plugin's use.
  if (!frame || frame->frameID() != JSFrameContextID()) return;
  // From here on methods that ask for the application find none and give their empty answers or do
  // nothing.
  setJSFrameContext(nullptr);
  setAppContext(nullptr);
}
