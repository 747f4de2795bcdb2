// One page request of the XHR plugin: a KWNetConnection that is its own delegate; each
// `send` gives the transfer an XHRTransfer, which collects the body and decodes it as
// text. The page hears on `mCallbackid` (status 1 answers, keys from LMRKeys.h):
//   headers:  {readyState 3, status, header, statusText, lengthComputable, totalSize}, kept
//   data:     {readyState 3, responseText (the whole text so far; left out while it
//             does not decode), revSize}, kept
//   finished: {readyState 4, revSize}
//   failed:   {readyState 4, status, error: true}
// A body that does not decode as a whole ends as failed with status 406; a failure
// reports the last status this request received (0 before any response). A body over
// XHRTransfer::kMaxBodyBytes stops the request: failed, with "errorMessage" saying so.
//
// The text encoding is chosen at the response: the charset of `overrideMimeType` (as
// it was at `send`) when it names one the platform knows, GB 18030 when it contains "gbk" or "gb2312",
// else the response's charset when known, else UTF-8. GBK and GB 2312 are read as
// GB 18030, their superset.
//
// The headers and data events are made by the transfer's observer (XHRTransfer, large
// ones on a worker); finished and failed here, after the last data event.
//
// Threads: main thread only (the base connection and its observer report there);
// `open`, `send` and the events check it (ThreadCheck.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/net/KWNetConnection.h"
#include "plugins/xhr/XHRTransfer.h"
#include "runtime/Ref.h"

class KXXHR;

class KXXHRConnection : public KWNetConnection, public KWNetConnectionDelegate {
  RT_DECLARE(KXXHRConnection)

  KXXHRConnection();
  ~KXXHRConnection() override;

  std::string UUID;
  rt::WeakRef<KXXHR> bridge;
  std::string mCallbackid;
  int64_t contentLength = 0;
  double timeout = 120;  // seconds
  std::optional<std::string> overrideMimeType;
  std::atomic<int64_t> statusCode{0};

  // Empties the body and forgets the last status: a reused uuid starts clean.
  void open();
  void send();
  // Abandons the request without an event; the connection can be opened again.
  void abort();

  void netConnection(KWNetConnection* connection, const KWNetResponse& response) override;
  void netConnection(KWNetConnection* connection, std::string_view data) override;
  void netConnectionFinished(KWNetConnection* connection) override;
  void netConnection(KWNetConnection* connection, const vor::Error& error) override;

  // The platform's text for a status code ("no error", "not found", ...).
  static std::string localizedStringForStatusCode(int64_t code);

  static constexpr const char* kTooLargeText = "the response is larger than an XHR may hold (256 MiB)";
  static constexpr const char* kTooMuchHeldText =
      "the responses being received would hold more than all XHRs may hold at once (512 MiB)";

 private:
  void answer(vor::Json payload, bool keep);
  void failed();
  void end();

  std::shared_ptr<XHRTransfer> transfer_;
};
