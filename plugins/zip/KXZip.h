// The zip and compression plugin: packs a folder or a file into a zip archive, unpacks
// an archive, compresses a video into an MP4 and an image into a PNG or JPEG.
//
// Page paths go through KWPathUtil: sources are confined like reads (a source outside
// the readable roots is "not found"), every output passes the write gate. Unpacking
// refuses hostile archives whole and never creates links (QXZipArchive.h).
//
// Threads: actions run on the main thread. The work runs in three bounded queues of the
// process (vor::BoundedQueue), one for each kind, so that a page's burst of one kind
// never holds another's, nor any other feature's background work: archives are packed
// and unpacked one at a time in the order asked and answered on the main thread; images
// are compressed as many at a time as there are processors, videos two at a time (each
// encoder's own threads take the cores), and both answered from the worker. Each queue holds
// at most kMaxQueuedJobs, running or waiting; a call past that is refused at once with
// the queue's reason, and nothing is made. The plugin holds no other state.
#pragma once

#include <cstddef>
#include <string>

#include "core/engine/KXPlugin.h"
#include "platform/foundation/Dispatch.h"

class KXZip : public KXPlugin {
  RT_DECLARE(KXZip)

  KXZip() = default;

  // [source, destination archive, callback id]: status 1 without payload; errors -4
  // (source missing or not readable), -1 (destination not resolvable), 5 (not
  // writable), 1 (destination exists, left untouched), 3 (archive not written, or the
  // archive queue full).
  void compress(KXMethod* method);
  // [archive, destination folder, callback id]: status 1 with 0; 5 at once when the
  // destination is not writable; 4 when the archive is missing, broken or refused, also
  // when its files would take the sandbox past its disk budget ("no space: ...",
  // nothing written), when the program's end cut it (what it wrote is removed, and
  // standard error says so) and when the archive queue is full.
  void decompress(KXMethod* method);
  // [options, callback id]: status 1 {"tempFilePath", "size"}; -4, 5, 3 (also when the
  // video queue is full).
  void compressVideo(KXMethod* method);
  // [options, callback id]: status 1 {"path": "file://…", "w", "h", "size"}; -1, -4,
  // 5, 1, 3, 9, -5, -99 (also when the image queue is full).
  void compressImage(KXMethod* method);

  // A page compresses what a user picked (a pick gives up to 9), and unpacks or packs an
  // archive or two; each job holds cores or the disk for as long as its input lasts.
  static constexpr size_t kMaxQueuedJobs = 16;
  static vor::BoundedQueue& archiveQueue();
  static vor::BoundedQueue& imageQueue();
  static vor::BoundedQueue& videoQueue();

  std::string errorMsgWithCode(int code) override;

  // The frame rate, bit rate and scale `compressVideo:` asks for.
  struct VideoSettings {
    int64_t bitRate = 0;
    int64_t frameRate = 0;
    float scale = 0;
  };
  static VideoSettings videoSettings(const vor::Json* options);
  // Video frame rates above this are refused (each picture would be repeated).
  static constexpr int64_t kMaxFrameRate = 240;
  static constexpr int64_t kMaxVideoPixels = 4096 * 2304;
};
