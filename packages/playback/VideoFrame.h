// A presented picture: BGRA pixels (bytes B, G, R, A; opaque), the layout of a
// native-endian 32-bit ARGB image, with its presentation time.
//
// Immutable once made and shared between the engine's video thread and the render
// view; any thread may read it.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ui/RGBABitmap.h"

struct AVFrame;

namespace vor::playback {

class VideoFrame {
 public:
  // Takes ownership of a BGRA AVFrame.
  VideoFrame(AVFrame* bgra, double pts, int serial);
  ~VideoFrame();
  VideoFrame(const VideoFrame&) = delete;
  VideoFrame& operator=(const VideoFrame&) = delete;

  int width() const;
  int height() const;
  int stride() const;  // bytes per row
  const uint8_t* data() const;
  double pts() const { return pts_; }  // seconds from the start of the media
  int serial() const { return serial_; }

  // The pixels as plain RGBA, for snapshots and tests.
  RGBABitmap toBitmap() const;

 private:
  AVFrame* frame_;
  double pts_;
  int serial_;
};

using VideoFramePtr = std::shared_ptr<const VideoFrame>;

}  // namespace vor::playback
