// Where the core sends the ways back into the application that belong to an outside
// client: the shell's "open URL" and "continue user activity" events (system events 5 and
// 21) go to the WeChat handler, the object that last made itself that handler (the
// payment channel does). The handler is held weakly; with none, or once it is gone, the
// URL is nobody's.
//
// `setLaunchFromWXReq:` keeps the extra message of the last mini-program launch WeChat
// answered, for the core's advertising code to read.
//
// Threads: main thread (the system events and the plugins that set the handler run there);
// the launch message may be read from any thread.
#pragma once

#include <mutex>
#include <string>

#include "runtime/Class.h"
#include "runtime/Json.h"
#include "runtime/Ref.h"

class QXYonityHandleProtocol {
 public:
  virtual ~QXYonityHandleProtocol() = default;
  virtual bool qxyonity_handleOpenURL(const std::string& url) = 0;
  // `activity`: the platform's user activity as JSON ({"activityType", "webpageURL", ...}).
  virtual bool qxyonity_handleOpenUniversalLink(const vor::Json& activity) = 0;
};

class QXYonityHandleMediator : public rt::Object {
  RT_DECLARE(QXYonityHandleMediator)

  QXYonityHandleMediator() = default;
  static QXYonityHandleMediator* sharedMediator();

  // `handler` must adopt QXYonityHandleProtocol; null clears it.
  void setQxyonity_wxHandler(rt::Object* handler);
  rt::Ref<rt::Object> qxyonity_wxHandler() const;

  // False when no handler takes it.
  bool handleOpenURL(const std::string& url);
  bool handleOpenUniversalLink(const vor::Json& activity);

  static void setLaunchFromWXReq(const std::string& extMsg);
  static std::string launchFromWXReq();

 private:
  mutable std::mutex mutex_;
  rt::WeakRef<rt::Object> wxHandler_;
};
