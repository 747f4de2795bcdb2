/*
 * Each event takes a strong reference to the weakly held handler, casts it to the protocol and
 * returns the handler's answer. The handler slot has the mediator's own mutex and the launch text
 * a file-level one, so neither waits for the other. A handler must be set before an event arrives,
 * or the event is answered with false.
 */
#include "core/app/QXYonityHandleMediator.h"

RT_DEFINE(QXYonityHandleMediator, rt::Object)

namespace {

std::mutex gLaunchMutex;
// Built at first use; callers hold `gLaunchMutex` for as long as they use the reference.
std::string& launchSlot() {
  static std::string text;
  return text;
}

}  // namespace

QXYonityHandleMediator* QXYonityHandleMediator::sharedMediator() {
  static QXYonityHandleMediator* const mediator = rt::make<QXYonityHandleMediator>().detach();  // lives for the process
  return mediator;
}

void QXYonityHandleMediator::setQxyonity_wxHandler(rt::Object* handler) {
  std::lock_guard<std::mutex> g(mutex_);
  wxHandler_ = handler;
}

rt::Ref<rt::Object> QXYonityHandleMediator::qxyonity_wxHandler() const {
  std::lock_guard<std::mutex> g(mutex_);
  return wxHandler_.lock();
}

bool QXYonityHandleMediator::handleOpenURL(const std::string& url) {
  // The strong reference keeps the handler alive during the call. The lock is already released, so
  // the callback may itself replace the handler without a deadlock.
  rt::Ref<rt::Object> handler = qxyonity_wxHandler();
  auto* h = dynamic_cast<QXYonityHandleProtocol*>(handler.get());
  return h && h->qxyonity_handleOpenURL(url);
}

bool QXYonityHandleMediator::handleOpenUniversalLink(const vor::Json& activity) {
  rt::Ref<rt::Object> handler = qxyonity_wxHandler();
  auto* h = dynamic_cast<QXYonityHandleProtocol*>(handler.get());
  return h && h->qxyonity_handleOpenUniversalLink(activity);
}

void QXYonityHandleMediator::setLaunchFromWXReq(const std::string& extMsg) {
  std::lock_guard<std::mutex> g(gLaunchMutex);
  launchSlot() = extMsg;
}

std::string QXYonityHandleMediator::launchFromWXReq() {
  std::lock_guard<std::mutex> g(gLaunchMutex);
  return launchSlot();
}
