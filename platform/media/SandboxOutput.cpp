/*
 * Connects an FFmpeg muxer to a SandboxWriter, so that its output goes through the writer instead
 * of FFmpeg's own file access. attach installs a write context and the open and close hooks on the
 * format context; the callbacks find their object again through the opaque pointers. A muxer that
 * reopens its output gets a separate read context with its own position. detach flushes and takes
 * the write context apart.
 */
#include "platform/media/SandboxOutput.h"

#include <cerrno>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/mem.h>
}

namespace vor::media {

namespace {

constexpr int kBufferSize = 64 * 1024;

// FFmpeg 7 made the written buffer const.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
using WrittenBytes = const uint8_t*;
#else
using WrittenBytes = uint8_t*;
#endif

// A read-only view of the output, for a muxer that reads back what it wrote.
struct ReadBack {
  // Not owned: the writer must live as long as the read context does.
  const SandboxWriter* writer;
  uint64_t position = 0;
};

// Shared by both contexts. AVSEEK_SIZE reports the size and moves nothing; with size 100, SEEK_END
// and -10 give position 90. A position past the end is accepted, a negative one is not.
int64_t seekIn(uint64_t& position, uint64_t size, int64_t offset, int whence) {
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return static_cast<int64_t>(size);
    case SEEK_SET: break;
    case SEEK_CUR: offset += static_cast<int64_t>(position); break;
    case SEEK_END: offset += static_cast<int64_t>(size); break;
    default: return AVERROR(EINVAL);
  }
  if (offset < 0) return AVERROR(EINVAL);
  position = static_cast<uint64_t>(offset);
  return offset;
}

}  // namespace

struct SandboxOutputCallbacks {
  static int write(void* opaque, WrittenBytes buf, int size) {
    auto* self = static_cast<SandboxOutput*>(opaque);
    auto r = self->writer_.write(std::string_view(reinterpret_cast<const char*>(buf), static_cast<size_t>(size)));
    if (r) return size;
    // Only the first failure is kept, as later ones are often just its consequences.
    if (!self->failure_) self->failure_ = r.error();
    return r.error().code == NSFileWriteOutOfSpaceError ? AVERROR(ENOSPC) : AVERROR(EIO);
  }

  static int64_t seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<SandboxOutput*>(opaque);
    uint64_t position = self->writer_.position();
    int64_t r = seekIn(position, self->writer_.size(), offset, whence);
    // A size query also returns a non-negative value, so it has to be excluded here or it would
    // reposition the writer.
    if (r >= 0 && (whence & ~AVSEEK_FORCE) != AVSEEK_SIZE) self->writer_.seek(position);
    return r;
  }

  static int read(void* opaque, uint8_t* buf, int size) {
    auto* back = static_cast<ReadBack*>(opaque);
    auto n = back->writer->readAt(back->position, reinterpret_cast<char*>(buf), static_cast<size_t>(size));
    if (!n) return AVERROR(EIO);
    // FFmpeg expects AVERROR_EOF at the end of data, not a count of zero.
    if (*n == 0) return AVERROR_EOF;
    back->position += *n;
    return static_cast<int>(*n);
  }

  static int64_t seekRead(void* opaque, int64_t offset, int whence) {
    auto* back = static_cast<ReadBack*>(opaque);
    return seekIn(back->position, back->writer->size(), offset, whence);
  }

  // Only the output itself, and only for reading, is ever opened again.
  static int open(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary**) {
    auto* self = static_cast<SandboxOutput*>(s->opaque);
    if (!self || (flags & AVIO_FLAG_WRITE) || !url || !s->url || std::strcmp(url, s->url) != 0) return AVERROR(EPERM);
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (!buffer) return AVERROR(ENOMEM);
    auto* back = new ReadBack{&self->writer_};
    *pb = avio_alloc_context(buffer, kBufferSize, 0, back, &SandboxOutputCallbacks::read, nullptr,
                             &SandboxOutputCallbacks::seekRead);
    // Without a context nothing else owns the buffer or the ReadBack, so both are released here.
    if (!*pb) {
      av_free(buffer);
      delete back;
      return AVERROR(ENOMEM);
    }
    return 0;
  }

  static int close(AVFormatContext*, AVIOContext* pb) {
    if (!pb) return 0;
    // The cast holds because the open hook puts a ReadBack in each context it creates.
    delete static_cast<ReadBack*>(pb->opaque);
    // Freed through pb and not a saved pointer, because libavformat may have replaced the buffer;
    // avio_context_free does not free it.
    av_freep(&pb->buffer);
    avio_context_free(&pb);
    return 0;
  }
};

Result<std::unique_ptr<SandboxOutput>> SandboxOutput::attach(AVFormatContext* oc, SandboxWriter& writer) {
  if (!oc || oc->pb || !writer.isOpen()) return Error{EINVAL, "no output to attach"};
  std::unique_ptr<SandboxOutput> out(new SandboxOutput(oc, writer));
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  if (!buffer) return Error{ENOMEM, "out of memory"};
  oc->pb = avio_alloc_context(buffer, kBufferSize, 1, out.get(), nullptr, &SandboxOutputCallbacks::write,
                              &SandboxOutputCallbacks::seek);
  if (!oc->pb) {
    av_free(buffer);
    return Error{ENOMEM, "out of memory"};
  }
  // Tells libavformat that the caller owns pb and will free it.
  oc->flags |= AVFMT_FLAG_CUSTOM_IO;
  oc->opaque = out.get();
  oc->io_open = &SandboxOutputCallbacks::open;
  oc->io_close2 = &SandboxOutputCallbacks::close;
  return out;
}

void SandboxOutput::detach() {
  if (!oc_) return;
  if (oc_->pb) {
    // Must come before the frees: up to 64 KiB may still be buffered, and flushing calls the write
    // callback.
    avio_flush(oc_->pb);
    av_freep(&oc_->pb->buffer);
    avio_context_free(&oc_->pb);
  }
  // With opaque cleared, a later call to the open hook gets EPERM instead of a stale pointer.
  oc_->opaque = nullptr;
  oc_ = nullptr;
}

// Unless detach ran earlier, the format context must still be alive here.
SandboxOutput::~SandboxOutput() { detach(); }

}  // namespace vor::media
