// One XHR request's page events, made as its bytes arrive (KWNetConnection's
// observer): the headers event, then the data events, each answer's text written in
// one pass over the body and handed to the page's reply from there. A text larger than
// `kInlineEventBytes` is written on a worker, so the main loop never spends long on
// one. Meanwhile bytes are added only where they move nothing the worker reads (a
// UTF-8 body within its room); otherwise the transfer is paused until it is done.
//
// Data events carry the whole text so far, so their number is bounded by size as well
// as by time: the first chunk goes at once; a later event waits until the body is at
// least twice the size the previous one carried and `kMinEventGap` has passed since
// it, or until no byte came for `kMinEventGap` (a stream that pauses shows what it
// has); `transferDone` sends what is held, so the last data event carries everything.
//
// Memory: the body (the text itself for UTF-8; other encodings add their decoded
// text) and the event being sent. A body over `kMaxBodyBytes` stops the transfer.
//
// Threads: everything on the main thread but the large events' work, which reads the
// text's bytes it was given while `busy_`. `cancel` may come from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/net/KWNetConnection.h"
#include "plugins/xhr/XHRTextDecoder.h"
#include "runtime/Ref.h"

class KXXHR;
class KXXHRConnection;

class XHRTransfer : public KWNetTransferObserver, public std::enable_shared_from_this<XHRTransfer> {
 public:
  // Bodies a page may receive through one request: a phone gives an app a few hundred
  // MiB before it is ended for memory, and a body costs about twice its size here.
  static constexpr size_t kMaxBodyBytes = size_t{256} << 20;
  static constexpr std::chrono::milliseconds kMinEventGap{100};
  // Texts up to this size make their event on the main thread (a fraction of a
  // millisecond); larger ones on a worker.
  static constexpr size_t kInlineEventBytes = size_t{128} << 10;
  // A smaller cap for tests; 0 restores `kMaxBodyBytes`.
  static void setMaxBodyBytesForTesting(size_t bytes);

  XHRTransfer(rt::WeakRef<KXXHR> plugin, rt::WeakRef<KXXHRConnection> connection, std::string callbackId,
              std::optional<std::string> overrideMimeType);
  ~XHRTransfer() override;

  void transferResponse(const KWNetResponse& response) override;
  Flow transferData(std::string_view bytes) override;
  int transferTick() override;
  bool transferDone() override;

  // No event leaves after this returns, but one being delivered now.
  void cancel() { cancelled_ = true; }
  int64_t finalSize() const { return finalSize_; }
  // The whole body did not decode in its encoding.
  bool undecodable() const { return undecodable_; }
  bool tooLarge() const { return tooLarge_; }

  // The inside of a JSON string as the core writes it; `text` is valid UTF-8.
  static void appendJSONEscaped(std::string& out, std::string_view text);

 private:
  using Clock = std::chrono::steady_clock;
  void sendData();
  // The data event's answer for `text` (null when the body does not decode) and
  // `revSize` bytes received.
  std::string dataAnswer(std::optional<std::string_view> text, size_t revSize) const;
  void deliver(vor::Json message, std::string text, bool keep);

  rt::WeakRef<KXXHR> plugin_;
  rt::WeakRef<KXXHRConnection> connection_;
  std::string callbackId_;
  std::optional<std::string> overrideMimeType_;
  std::atomic<bool> cancelled_{false};
  std::atomic<int64_t> finalSize_{0};
  std::atomic<bool> undecodable_{false};
  std::atomic<bool> tooLarge_{false};

  // Main thread only, but the body and decoder while a worker writes an event.
  bool busy_ = false;
  std::string body_;
  std::unique_ptr<XHRTextDecoder> decoder_;
  bool sentAny_ = false;
  size_t sentSize_ = 0;
  Clock::time_point lastSent_{}, lastByte_{};
};
