/*
 * Wraps an FFmpeg frame that it owns and frees, reads size and pixels straight from it, and can
 * copy them out as a bitmap.
 */
#include "packages/playback/VideoFrame.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace vor::playback {

VideoFrame::VideoFrame(AVFrame* bgra, double pts, int serial) : frame_(bgra), pts_(pts), serial_(serial) {}
VideoFrame::~VideoFrame() { av_frame_free(&frame_); }

int VideoFrame::width() const { return frame_->width; }
int VideoFrame::height() const { return frame_->height; }
int VideoFrame::stride() const { return frame_->linesize[0]; }
const uint8_t* VideoFrame::data() const { return frame_->data[0]; }

RGBABitmap VideoFrame::toBitmap() const {
  RGBABitmap out(width(), height());
  for (int y = 0; y < height(); ++y) {
    // Rows lie `stride` bytes apart, which can be more than width * 4, so each row's start is
    // computed afresh.
    const uint8_t* src = data() + static_cast<size_t>(y) * stride();
    uint8_t* dst = out.pixels.data() + out.offset(0, y);
    for (int x = 0; x < width(); ++x, src += 4, dst += 4) {
      // Red and blue trade places: bytes 10, 20, 30 become 30, 20, 10.
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
      dst[3] = 255;
    }
  }
  return out;
}

}  // namespace vor::playback
