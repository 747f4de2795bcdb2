// Loading content into a frame beyond its start page: addresses with a base and headers,
// documents from text, and the rules for the page's navigations (see LMRCoreAppFrame.h).
#include "core/web/LMRCoreAppFrame.h"
#include "core/base/LMRKeys.h"
#include "core/base/LMRLOG.h"
#include "core/net/KWNetConnection.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/TextEncoding.h"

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
    std::lock_guard<std::mutex> g(mutex_);
    lastLoadHeaders_ = headers;
  }
  if (!baseURL.empty()) setBaseURL(baseURL);
  startLoad(url, fields);
}

std::optional<vor::Json> LMRCoreAppFrame::lastLoadHeaders() const {
  std::lock_guard<std::mutex> g(mutex_);
  return lastLoadHeaders_;
}

bool LMRCoreAppFrame::loadData(const std::string& data, const std::string& mimeType, const std::string& encodingName,
                               const std::string& baseURL) {
  // The engines take the document as UTF-8 text.
  std::optional<std::string> text = vor::convertText(data, encodingName, "UTF-8");
  if (!text) return false;
  {
    std::lock_guard<std::mutex> g(mutex_);
    lastDataLoad_ = DataLoad{data, mimeType, encodingName, baseURL};
  }
  engine_->loadHTMLString(*text, baseURL.empty() ? "about:blank" : baseURL);
  return true;
}

std::optional<LMRCoreAppFrame::DataLoad> LMRCoreAppFrame::lastDataLoad() const {
  std::lock_guard<std::mutex> g(mutex_);
  return lastDataLoad_;
}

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
    std::lock_guard<std::mutex> g(mutex_);
    overrideUrlRules_ = rules;
    navigationRules_ = std::move(parsed.value());
  }
  engine_->applyRequestRules();
}

vor::Json LMRCoreAppFrame::overrideUrlRules() const {
  std::lock_guard<std::mutex> g(mutex_);
  return overrideUrlRules_;
}

LMRRequestRules LMRCoreAppFrame::navigationRules() const {
  std::lock_guard<std::mutex> g(mutex_);
  return navigationRules_;
}

void LMRCoreAppFrame::reportOverrideUrlLoading(const std::optional<std::string>& url) {
  vor::Json info;
  if (url) info = vor::Json{{g_lmr_string_url, *url}};
  vor::NotificationCenter::defaultCenter().post(LMRCoreAppFrameOverrideUrlLoadingNotificationKey, this, info);
}

void LMRCoreAppFrame::test(const vor::Json& argument) {
  std::lock_guard<std::mutex> g(mutex_);
  testCalls_.push_back(argument);
}

std::vector<vor::Json> LMRCoreAppFrame::testCalls() const {
  std::lock_guard<std::mutex> g(mutex_);
  return testCalls_;
}
