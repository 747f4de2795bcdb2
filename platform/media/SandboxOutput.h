// An FFmpeg output written through the sandbox's door (SandboxWriter.h).
//
// A muxer writes its file through `oc->pb`; `attach` gives it an I/O context over a
// SandboxWriter instead of a file opened by path, so every byte is charged to the disk
// budget, nothing follows a link, and an abandoned writer takes its partial file with
// it. Seeks move the writer's position (a WAV or MP4 header patched at the end), and a
// muxer that reads its own output back (an MP4's index moved to the front) reads the
// writer's file: the format context's `io_open` opens nothing else.
//
// When the door refuses a write (the budget, a disk error) the muxer's call fails and
// `failure` says why: map it to the feature's error road.
//
// Ownership: the caller owns the format context and the writer, both outliving the
// SandboxOutput; `detach` (or the destructor) flushes and frees the I/O context and
// clears `oc->pb` before the format context goes. Then commit or abandon the writer.
//
// Threads: the thread that drives the muxer.
#pragma once

#include <memory>
#include <optional>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/foundation/SandboxWriter.h"
#include "runtime/Result.h"

namespace vor::media {

class SandboxOutput {
 public:
  static Result<std::unique_ptr<SandboxOutput>> attach(AVFormatContext* oc, SandboxWriter& writer);
  ~SandboxOutput();
  SandboxOutput(const SandboxOutput&) = delete;
  SandboxOutput& operator=(const SandboxOutput&) = delete;

  // Flushes what FFmpeg still buffers and lets go of the format context; a refused
  // flush is reported by `failure`.
  void detach();
  // The door's error that stopped a write, if one did.
  const std::optional<Error>& failure() const { return failure_; }

 private:
  friend struct SandboxOutputCallbacks;
  SandboxOutput(AVFormatContext* oc, SandboxWriter& writer) : oc_(oc), writer_(writer) {}

  AVFormatContext* oc_;
  SandboxWriter& writer_;
  std::optional<Error> failure_;
};

}  // namespace vor::media
