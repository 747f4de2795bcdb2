// The zip and compression plugin: packs a folder or a file into a zip archive, unpacks
// an archive, compresses a video into an MP4 and an image into a PNG or JPEG.
//
// Page paths go through KWPathUtil: sources are confined like reads (a source outside
// the readable roots is "not found"), every output passes the write gate. Unpacking
// refuses hostile archives whole and never creates links (QXZipArchive.h).
//
// Threads: actions run on the main thread. Packing and unpacking run on the core's
// serial background runner and answer on the main thread; a video is compressed on the
// core's concurrent runner and answered from there; an image is compressed on a global
// queue and answered from it, several at once. The plugin holds no state.
#pragma once

#include <string>

#include "core/engine/KXPlugin.h"

class KXZip : public KXPlugin {
  RT_DECLARE(KXZip)

  KXZip() = default;

  // [source, destination archive, callback id]: status 1 without payload; errors -4
  // (source missing or not readable), -1 (destination not resolvable), 5 (not
  // writable), 1 (destination exists, left untouched), 3 (archive not written).
  void compress(KXMethod* method);
  // [archive, destination folder, callback id]: status 1 with 0; 5 at once when the
  // destination is not writable; 4 when the archive is missing, broken or refused, also
  // when its files would take the sandbox past its disk budget ("no space: ...",
  // nothing written) and when the program's end cut it (what it wrote is removed, and
  // standard error says so).
  void decompress(KXMethod* method);
  // [options, callback id]: status 1 {"tempFilePath", "size"}; -4, 5, 3.
  void compressVideo(KXMethod* method);
  // [options, callback id]: status 1 {"path": "file://…", "w", "h", "size"}; -1, -4,
  // 5, 1, 3, 9, -5, -99.
  void compressImage(KXMethod* method);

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
