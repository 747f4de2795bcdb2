// One XHR request's page events, made as its bytes arrive (KWNetConnection's
// observer): the headers event, then the data events. Each byte of the body is decoded
// once, into a text the events share (XHRResponseText): an event is a short head, the
// text up to its length (escaped only as it is written to the page) and a short tail,
// so its cost here is proportional to the bytes that came since the last one, not to
// the whole text. An
// event whose text is larger than `kInlineEventBytes` is sent from a worker (the page
// channel's write of it may wait for its reader), so the main loop never spends long on
// one; meanwhile the body goes on arriving.
//
// Data events carry the whole text so far, so their number is bounded by size as well
// as by time: the first chunk goes at once; a later event waits until the body is at
// least twice the size the previous one carried and `kMinEventGap` has passed since
// it, or until no byte came for `kMinEventGap` (a stream that pauses shows what it
// has); `transferDone` sends what is held, so the last data event carries everything.
//
// Memory: the decoded text (the body is not kept besides it), about the body's size
// whatever its bytes, and the event being sent, which shares it. A body over
// `kMaxBodyBytes` stops the transfer, and so does one whose bytes would take what all
// transfers hold at once past `kMaxHeldBytes` (a process-wide count, charged as bytes
// arrive and given back as each transfer ends).
//
// Threads: everything on the main thread but the large events' sending, which reads
// only what it was handed. `cancel` may come from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/base/LMRSharedText.h"
#include "core/net/KWNetConnection.h"
#include "plugins/xhr/XHRResponseText.h"
#include "plugins/xhr/XHRTextDecoder.h"
#include "runtime/Ref.h"

class KXXHR;
class KXXHRConnection;

class XHRTransfer : public KWNetTransferObserver, public std::enable_shared_from_this<XHRTransfer> {
 public:
  // Bodies a page may receive through one request: a phone gives an app a few hundred
  // MiB before it is ended for memory, and a body costs about its size here (its
  // escaped text) and as much again in the page.
  static constexpr size_t kMaxBodyBytes = size_t{256} << 20;
  // Body bytes all transfers hold at once: two of the largest bodies. Eight downloads at
  // the cap once asked for about 35 GB.
  static constexpr size_t kMaxHeldBytes = size_t{512} << 20;
  static constexpr std::chrono::milliseconds kMinEventGap{100};
  // Events whose text is up to this size are sent from the main thread (a fraction of a
  // millisecond); larger ones from a worker.
  static constexpr size_t kInlineEventBytes = size_t{128} << 10;
  // A smaller cap for tests; 0 restores `kMaxBodyBytes`.
  static void setMaxBodyBytesForTesting(size_t bytes);
  // A smaller bound on what all transfers hold, for tests; 0 restores `kMaxHeldBytes`.
  static void setMaxHeldBytesForTesting(size_t bytes);
  // What all transfers hold now.
  static size_t heldBytes();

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
  // Stopped because all transfers together would have held more than `kMaxHeldBytes`.
  bool overHeldBound() const { return overHeldBound_; }

 private:
  using Clock = std::chrono::steady_clock;
  void sendData();
  // The data event's answer: the text when the body decodes so far, and the bytes
  // received.
  LMRSharedText dataAnswer() const;
  void deliver(vor::Json message, std::optional<LMRSharedText> text, bool keep);
  // Gives back what this transfer holds of the process-wide count.
  void releaseHeld();

  rt::WeakRef<KXXHR> plugin_;
  rt::WeakRef<KXXHRConnection> connection_;
  std::string callbackId_;
  std::optional<std::string> overrideMimeType_;
  std::atomic<bool> cancelled_{false};
  std::atomic<int64_t> finalSize_{0};
  std::atomic<bool> undecodable_{false};
  std::atomic<bool> tooLarge_{false};
  std::atomic<bool> overHeldBound_{false};

  // Main thread only.
  bool busy_ = false;  // a worker sends an event
  size_t received_ = 0;
  size_t held_ = 0;  // charged to the process-wide count
  std::unique_ptr<XHRTextDecoder> decoder_;
  XHRResponseText text_;
  bool sentAny_ = false;
  size_t sentSize_ = 0;
  Clock::time_point lastSent_{}, lastByte_{};
};
