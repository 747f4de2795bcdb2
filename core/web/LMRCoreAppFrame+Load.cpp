// Loading content into a frame beyond its start page: addresses with a base and headers,
// documents from text, and the rules for the page's navigations (see LMRCoreAppFrame.h).
#include "core/web/LMRCoreAppFrame.h"

#include <cctype>
#include <string_view>

#include "core/engine/KWPathUtil.h"
#include "core/base/LMRKeys.h"
#include "core/base/LMRLOG.h"
#include "core/net/KWNetConnection.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/TextEncoding.h"

// The headers are checked before anything is stored, so a refused load leaves the remembered
// headers, the base and the current page as they were.
void LMRCoreAppFrame::loadPage(const std::string& url, const std::string& baseURL,
                               const std::optional<vor::Json>& headers) {
  LMRLoadHeaders fields;
  if (headers) {
    auto checked = KWNetConnection::headerFields(*headers);
    if (!checked) {
      LMRLOG::NSLog("vorland: web view \"" + frameID_ + "\" does not load " + url + ": " + checked.error().message);
      return;
    }
    fields = std::move(checked.value());
  }
  {
    vor::MutexLock g(mutex_);
    // The argument is kept as given, null included, so a load without headers clears those of the
    // load before.
    lastLoadHeaders_ = headers;
  }
  // This must come before `startLoad`, which resolves a relative `url` against the base. Once the
  // address is known, `startLoad` sets the base again, to the folder above the loaded page.
  if (!baseURL.empty()) setBaseURL(baseURL);
  startLoad(url, fields);
}

std::optional<vor::Json> LMRCoreAppFrame::lastLoadHeaders() const {
  vor::MutexLock g(mutex_);
  return lastLoadHeaders_;
}

namespace {

// "type/subtype", each an HTTP token: what goes into the document's Content-Type.
bool isMimeType(std::string_view s) {
  // The split is at the first slash, so in "text/a/b" the subtype would be "a/b", which is no
  // token. Parameters are refused the same way: "text/html;charset=utf-8" does not pass.
  size_t slash = s.find('/');
  return slash != std::string_view::npos && KWNetConnection::isToken(s.substr(0, slash)) &&
         KWNetConnection::isToken(s.substr(slash + 1));
}

}  // namespace

// Text, type and base are all checked before any state changes, so after a false the frame still
// has its earlier base and last data load. A text that cannot be converted is refused without a
// log line.
bool LMRCoreAppFrame::loadData(const std::string& data, const std::string& mimeType, const std::string& encodingName,
                               const std::string& baseURL) {
  // The engines take the document as UTF-8 text.
  std::optional<std::string> text = vor::convertText(data, encodingName, "UTF-8");
  if (!text) return false;
  const std::string refused = "vorland: web view \"" + frameID_ + "\" does not load a text: ";
  if (!isMimeType(mimeType)) {
    LMRLOG::NSLog(refused + "\"" + mimeType + "\" is no MIME type");
    return false;
  }
  std::string address = "about:blank";
  if (!baseURL.empty() && baseURL != "about:blank") {
    size_t scheme = baseURL.find("://");
    if (scheme != std::string::npos) {
      address = baseURL;
      for (size_t i = 0; i < scheme; ++i) address[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(address[i])));
      if (!address.starts_with("http://") && !address.starts_with("https://") && !address.starts_with("file://")) {
        LMRLOG::NSLog(refused + "its base \"" + baseURL + "\" is no http(s) or file address");
        return false;
      }
    } else {
      rt::Ref<LMRWebHostApp> ctx = hostApp();
      // A base without "://" is a path of the application, resolved against the base the frame has
      // now.
      std::optional<std::string> sys = KWPathUtil::h5Path2SysPath(baseURL, this->baseURL(), ctx.get());
      if (!sys) {
        LMRLOG::NSLog(refused + "its base \"" + baseURL + "\" is no place of the application");
        return false;
      }
      address = "file://" + *sys;
    }
    address = address.substr(0, address.find('#'));
  }
  {
    vor::MutexLock g(mutex_);
    lastDataLoad_ = DataLoad{data, mimeType, encodingName, baseURL};
  }
  // A document at about:blank has no folder, so the frame keeps its earlier base and relative
  // paths resolve as before.
  if (address != "about:blank") setBaseURL(KWPathUtil::getUpOneLevelUrl(address));
  engine_->loadHTMLString(*text, address, mimeType);
  return true;
}

std::optional<LMRCoreAppFrame::DataLoad> LMRCoreAppFrame::lastDataLoad() const {
  vor::MutexLock g(mutex_);
  return lastDataLoad_;
}

// The rules are parsed before the lock is taken, and a failed parse changes nothing. The notes are
// logged whether or not the parse succeeds.
void LMRCoreAppFrame::overrideUrlLoading(const vor::Json& rules) {
  const std::string what = "vorland: the navigation rules of web view \"" + frameID_ + "\"";
  std::vector<std::string> notes;
  vor::Result<LMRRequestRules> parsed = LMRRequestRules::parse(rules, &notes);
  for (const std::string& note : notes) LMRLOG::NSLog(what + ": " + note);
  if (!parsed) {
    LMRLOG::NSLog(what + " are refused: " + parsed.error().message + "; the earlier ones stay");
    return;
  }
  {
    // The JSON and its parsed form change under one lock, so they belong to the same call. The
    // lock is released before the engine applies them, since `navigationRules()` takes the same
    // mutex.
    vor::MutexLock g(mutex_);
    overrideUrlRules_ = rules;
    navigationRules_ = std::move(parsed.value());
  }
  engine_->applyRequestRules();
}

vor::Json LMRCoreAppFrame::overrideUrlRules() const {
  vor::MutexLock g(mutex_);
  return overrideUrlRules_;
}

LMRRequestRules LMRCoreAppFrame::navigationRules() const {
  vor::MutexLock g(mutex_);
  return navigationRules_;
}

void LMRCoreAppFrame::reportOverrideUrlLoading(const std::optional<std::string>& url) {
  vor::Json info;
  // Without a url the notification still goes out, with null as its info.
  if (url) info = vor::Json{{g_lmr_string_url, *url}};
  vor::NotificationCenter::defaultCenter().post(LMRCoreAppFrameOverrideUrlLoadingNotificationKey, this, info);
}

void LMRCoreAppFrame::test(const vor::Json& argument) {
  vor::MutexLock g(mutex_);
  keepLatest(testCalls_, argument);
}

std::vector<vor::Json> LMRCoreAppFrame::testCalls() const {
  vor::MutexLock g(mutex_);
  return {testCalls_.begin(), testCalls_.end()};
}
