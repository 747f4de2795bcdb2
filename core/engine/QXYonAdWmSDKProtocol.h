// How the core's advertising code reaches WeChat: it finds the class `QXYonAdWmApi` by
// name, makes one with `init` and uses it through this protocol. Mini-program launch
// results come back to the delegate given at registration as `wxApiOnResp:` (a method
// taking the launch's extra message as an NSString), when the delegate answers it.
//
// Threads: main thread.
#pragma once

#include <functional>
#include <string>

#include "runtime/Class.h"
#include "runtime/Json.h"

inline constexpr const char kQXYonAdWxApiOnResp[] = "wxApiOnResp:";

class QXYonAdWmSDKProtocol {
 public:
  virtual ~QXYonAdWmSDKProtocol() = default;
  // The delegate is held weakly.
  virtual bool registerApp(const std::string& appId, const std::string& universalLink, rt::Object* delegate) = 0;
  virtual bool handleOpenUrl(const std::string& url) = 0;
  virtual bool handleOpenUniversalLink(const vor::Json& activity) = 0;
  virtual bool isWXAppInstalled() = 0;
  // `type` "0", "1", "2" (release, test, preview); the completion (may be empty) gets
  // whether the request was sent.
  virtual void launchMiniProgram(const std::string& userName, const std::string& path, const std::string* type,
                                 std::function<void(bool sent)> completion) = 0;
};
