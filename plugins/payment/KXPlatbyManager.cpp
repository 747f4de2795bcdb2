/*
 * Routes a page's payment calls to the channel whose id is the call's first argument. getChannels
 * triggers the loading of the channel list from configuration; a lookup made before that finds
 * nothing. When no channel matches, requests and listener additions answer the page with -3, while
 * the other routed calls end without an error callback. A mutex guards the list and its loaded
 * flag, and channel operations run outside it.
 */
#include "plugins/payment/KXPlatbyManager.h"

#include <algorithm>
#include <cctype>

#include "core/app/LMRAppContext.h"
#include "core/app/LMRCore.h"
#include "core/engine/LMRFeatureList.h"
#include "core/web/LMRCoreAppFrame.h"

RT_DEFINE(KXPlatbyManager, KXPlugin, [](auto& b) {
  b.template method<&KXPlatbyManager::getChannels>("getChannels:")
      .template method<&KXPlatbyManager::request>("request:")
      .template method<&KXPlatbyManager::requestOrder>("requestOrder:")
      .template method<&KXPlatbyManager::addRequestListener>("addRequestListener:")
      .template method<&KXPlatbyManager::removeRequestListener>("removeRequestListener:")
      .template method<&KXPlatbyManager::restoreComplateRequest>("restoreComplateRequest:")
      .template method<&KXPlatbyManager::finishTransactionRequest>("finishTransactionRequest:")
      .template method<&KXPlatbyManager::installService>("installService:")
      .template method<&KXPlatbyManager::appStoreReceipt>("appStoreReceipt:");
})

namespace {

// Ignores case: "Card" matches "cARD", but "card" and "cards" already differ in size. That size
// check also stops std::equal from reading past the end of b. The casts matter because tolower is
// undefined for negative char values other than EOF.
bool sameLetters(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

KXPlatbyManager::~KXPlatbyManager() {
  std::lock_guard<std::mutex> g(servicesMutex_);
  payServices_.clear();
}

vor::Json KXPlatbyManager::supportShare() const {
  rt::Ref<LMRAppContext> app = appContext();
  if (!app || !app->featureList()) return vor::Json::object();
  return app->featureList()->getPuginExtend("Payment");
}

// Builds the list without holding the lock, then publishes it in one step. Two threads may both
// build, but the first to publish wins.
void KXPlatbyManager::loadServices() {
  {
    std::lock_guard<std::mutex> g(servicesMutex_);
    if (loaded_) return;
  }
  vor::Json table = supportShare();
  std::vector<std::string> names;
  for (const auto& [name, value] : table.items()) names.push_back(name);
  // Fixes the order in which pages see the channels, and which one wins if two ids match.
  std::sort(names.begin(), names.end());
  std::vector<rt::Ref<KXPlatby>> made;
  made.reserve(3);
  rt::Ref<LMRCoreAppFrame> frame = JSFrameContext();
  rt::Ref<LMRAppContext> app = appContext();
  for (const std::string& name : names) {
    const vor::Json& value = table[name];
    // A non-string value, an unknown class or a class that is no KXPlatby drops just that entry;
    // the others still load.
    if (!value.is_string()) continue;
    rt::ClassInfo* cls = rt::getClass(value.get<std::string>());
    if (!cls) continue;
    rt::Ref<KXPlatby> channel = rt::cast<KXPlatby>(cls->allocInstance());
    if (!channel) continue;
    channel->init();
    channel->setJSFrameContext(frame.get());
    channel->setAppContext(app.get());
    channel->setName(this->name());
    channel->setErrorURL(errorURL());
    // Must follow init(), where a channel can set its description. The text is copied, so a later
    // setDescription does not change the content.
    channel->setContent(channel->description());
    made.push_back(std::move(channel));
  }
  std::lock_guard<std::mutex> g(servicesMutex_);
  // Another thread may have published during the build; its channels may already be in use, so
  // this list is dropped.
  if (loaded_) return;
  loaded_ = true;
  payServices_ = std::move(made);
}

void KXPlatbyManager::getChannels(KXMethod* method) {
  loadServices();
  rt::Ref<LMRCoreAppFrame> frame = JSFrameContext();
  vor::Json list = vor::Json::array();
  for (const rt::Ref<KXPlatby>& channel : payServices()) {
    // Channels outlive a closed frame, so each listing attaches them to the current one.
    channel->setJSFrameContext(frame.get());
    list.push_back(channel->JSDict());
  }
  auto r = LMRPluginResult::resultWithStatusMessageAsArray(LMRCommandStatusOK, std::move(list));
  toCallback(callbackIdOf(method->getArgumentAtIndex(0)), r.get());
}

// Takes each channel's own lock inside servicesMutex_, so code holding a channel's lock must not
// call in here. The returned reference keeps the channel alive after unlocking.
rt::Ref<KXPlatby> KXPlatbyManager::getShareObjectByType(const KXMethod* method) const {
  const vor::Json* id = method ? method->getArgumentAtIndex(0) : nullptr;
  if (!id || !id->is_string()) return nullptr;
  std::lock_guard<std::mutex> g(servicesMutex_);
  for (const rt::Ref<KXPlatby>& channel : payServices_) {
    if (sameLetters(channel->type(), id->get<std::string>())) return channel;
  }
  return nullptr;
}

// Moves the channel to the manager's current frame before it is used, so its answers go to that
// page.
rt::Ref<KXPlatby> KXPlatbyManager::channelForCall(const KXMethod* method) {
  rt::Ref<KXPlatby> channel = getShareObjectByType(method);
  if (channel) channel->setJSFrameContext(JSFrameContext().get());
  return channel;
}

void KXPlatbyManager::request(KXMethod* method) {
  rt::Ref<KXPlatby> channel = getShareObjectByType(method);
  if (!channel) {
    // The callback sits at index 2 here, but at index 1 for requestOrder and addRequestListener.
    toErrorCallback(callbackIdOf(method->getArgumentAtIndex(2)), -3);
    return;
  }
  // Set only once a channel is found, and before it starts, so a failed lookup leaves the flag
  // alone.
  if (rt::Ref<LMRCore> core = LMRCore::Instance()) core->setIsOauth_Pay_Share(true);
  channel->setJSFrameContext(JSFrameContext().get());
  channel->request(method);
}

void KXPlatbyManager::requestOrder(KXMethod* method) {
  rt::Ref<KXPlatby> channel = channelForCall(method);
  if (!channel) return toErrorCallback(callbackIdOf(method->getArgumentAtIndex(1)), -3);
  channel->requestOrder(method);
}

void KXPlatbyManager::addRequestListener(KXMethod* method) {
  rt::Ref<KXPlatby> channel = channelForCall(method);
  if (!channel) return toErrorCallback(callbackIdOf(method->getArgumentAtIndex(1)), -3);
  channel->addRequestListener(method);
}

void KXPlatbyManager::removeRequestListener(KXMethod* method) {
  if (rt::Ref<KXPlatby> channel = channelForCall(method)) channel->removeRequestListener(method);
}

void KXPlatbyManager::restoreComplateRequest(KXMethod* method) {
  // Unlike channelForCall, this lookup leaves the channel on the frame it already has.
  if (rt::Ref<KXPlatby> channel = getShareObjectByType(method)) channel->restoreComplateRequest(method);
}

void KXPlatbyManager::finishTransactionRequest(KXMethod* method) {
  if (rt::Ref<KXPlatby> channel = getShareObjectByType(method)) channel->finishTransactionRequest(method);
}

void KXPlatbyManager::installService(KXMethod* method) {
  if (rt::Ref<KXPlatby> channel = getShareObjectByType(method)) channel->installService();
}

// Null means either no matching channel or a channel without a receipt.
rt::Ref<rt::Object> KXPlatbyManager::appStoreReceipt(KXMethod* method) {
  rt::Ref<KXPlatby> channel = getShareObjectByType(method);
  if (!channel) return nullptr;
  return channel->appStoreReceipt();
}

void KXPlatbyManager::onAppFrameWillClose(LMRCoreAppFrame* frame) {
  rt::Ref<LMRCoreAppFrame> own = JSFrameContext();
  // Other frames' closings are ignored. The null test matters because a null frame would otherwise
  // equal an already cleared one.
  if (!frame || frame != own.get()) return;
  for (const rt::Ref<KXPlatby>& channel : payServices()) channel->setJSFrameContext(nullptr);
  setJSFrameContext(nullptr);
}

// Returns a snapshot, so callers can loop and call into channels without holding the lock.
std::vector<rt::Ref<KXPlatby>> KXPlatbyManager::payServices() const {
  std::lock_guard<std::mutex> g(servicesMutex_);
  return payServices_;
}
