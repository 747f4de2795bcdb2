// The native XMLHttpRequest plugin: the page names each request by a uuid and drives
// it with these actions (none answers by itself; events go to the callback given to
// `send:`, see KXXHRConnection.h):
//   open: [uuid, method, url, user, password, timeout in ms (default 120000; 0 or
//         less is the default)]: makes or reuses the uuid's request; a method that is
//         not a string is "GET"; the url is escaped with qx_URLEncode
//   send: [uuid, callback id, body text, header dictionary]: starts an opened request
//   abort: [uuid]: stops it silently; the uuid can be opened and sent again
//   overrideMimeType: [uuid, MIME type]: the type whose charset decodes the body
// Missing or mistyped arguments end an action silently (`send:` of a uuid never
// opened does nothing; a header list that is not a dictionary sends no header).
// The request's rules (http and https only, verified TLS, refused CR/LF, redirects,
// cookies) are KWNetConnection's.
//
// A request leaves the plugin's table after its finished or failed event; requests
// still running when the plugin goes are abandoned.
//
// Threads: main thread only (every action returns nothing, so the core runs it there);
// the actions and the request table's methods check it (ThreadCheck.h).
#pragma once

#include <map>
#include <string>

#include "core/engine/KXPlugin.h"
#include "plugins/xhr/KXXHRConnection.h"
#include "runtime/Ref.h"

class KXXHR : public KXPlugin {
  RT_DECLARE(KXXHR)

  KXXHR() = default;
  ~KXXHR() override;

  void open(KXMethod* method);
  void send(KXMethod* method);
  void abort(KXMethod* method);
  void overrideMimeType(KXMethod* method);

  // The uuid's request, made and registered when missing.
  rt::Ref<KXXHRConnection> getXHR(const std::string& uuid);
  void connectionEnd(KXXHRConnection* connection);
  void stopXhr();

  void onDestroy() override;

  size_t connectionCountForTesting() const { return _XHRConnections.size(); }
  rt::Ref<KXXHRConnection> connectionForTesting(const std::string& uuid) const;

 private:
  std::map<std::string, rt::Ref<KXXHRConnection>> _XHRConnections;
};
