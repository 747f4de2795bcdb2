// The engine's queues and per-stream state, shared by its source files. Everything
// here is guarded by the engine's lock, except what a comment gives to one thread.
#pragma once

#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include "packages/playback/Engine.h"

namespace vor::playback {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Seconds of media buffered ahead of the position before playback (re)starts, and
// the "playthrough possible" mark.
inline constexpr double kHighWaterSeconds = 2.0;
// The demuxer pauses once every stream holds this much (and a few packets), or the
// queues hold kMaxQueueBytes.
inline constexpr double kQueueSeconds = 3.0;
inline constexpr int kQueueMinPackets = 25;
inline constexpr int64_t kMaxQueueBytes = 16 << 20;
inline constexpr size_t kPictureQueueSize = 3;
inline constexpr size_t kAudioQueueSize = 12;

class PacketQueue {
 public:
  struct Entry {
    AVPacket* packet;  // null: the end of the stream
    int serial;
  };
  ~PacketQueue() { clear(); }
  void put(AVPacket* packet, int serial, double seconds) {
    q_.push_back({packet, serial});
    bytes_ += packet->size;
    seconds_ += seconds;
  }
  void putEnd(int serial) { q_.push_back({nullptr, serial}); }
  bool pop(Entry& out, double tb) {
    if (q_.empty()) return false;
    out = q_.front();
    q_.pop_front();
    if (out.packet) {
      bytes_ -= out.packet->size;
      if (out.packet->duration > 0) seconds_ -= out.packet->duration * tb;
    }
    if (q_.empty()) seconds_ = 0;
    return true;
  }
  void clear() {
    for (Entry& e : q_) av_packet_free(&e.packet);
    q_.clear();
    bytes_ = 0;
    seconds_ = 0;
  }
  bool empty() const { return q_.empty(); }
  size_t size() const { return q_.size(); }
  int64_t bytes() const { return bytes_; }
  double seconds() const { return seconds_; }

 private:
  std::deque<Entry> q_;
  int64_t bytes_ = 0;
  double seconds_ = 0;
};

struct Engine::Stream {
  bool isVideo = false;
  int index = -1;
  AVCodecContext* codec = nullptr;  // used by this stream's decode thread
  double timeBase = 0;
  PacketQueue packets;
  std::condition_variable decodeCv;
  bool endQueued = false;  // the end marker of the current serial was queued
  bool finished = false;   // the sink played out the current serial's end
  bool gotFrame = false;   // a frame (or the end) of the current serial was decoded
  double demuxedEnd = kNaN;  // end of the last packet read in the current serial (media s)
  double frameDuration = 0.04;
  // Decode thread only.
  int decoderSerial = -1;
  SwrContext* swr = nullptr;
  int swrRate = 0, swrFormat = -1;
  AVChannelLayout swrLayout{};
  int64_t errors = 0;
  int64_t frames = 0;
  double nextPts = kNaN;

  ~Stream() {
    avcodec_free_context(&codec);
    swr_free(&swr);
    av_channel_layout_uninit(&swrLayout);
  }
  bool enoughPackets() const {
    return packets.size() > static_cast<size_t>(kQueueMinPackets) &&
           (packets.seconds() <= 0 || packets.seconds() > kQueueSeconds);
  }
};

struct Engine::DecodedPicture {
  AVFrame* frame = nullptr;  // null: the end of the stream
  double pts = 0;
  double duration = 0;
  int serial = 0;
};

struct Engine::AudioChunk {
  std::vector<int16_t> pcm;  // interleaved; empty with `end`
  size_t frames = 0;
  size_t offset = 0;  // frames already played
  double pts = 0;     // of the first frame in `pcm`
  int serial = 0;
  bool end = false;
};

}  // namespace vor::playback
