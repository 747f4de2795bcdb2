#include "platform/media/MediaInput.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "platform/foundation/TLSTrust.h"
#include "platform/ui/UIImage.h"

namespace vor::media {
namespace {

// Options this layer sets on every open; a caller's value never reaches FFmpeg.
constexpr std::array kProtected = {
    "tls_verify", "ca_file", "cafile", "verifyhost", "cert_file", "key_file", "listen",
    "protocol_whitelist", "protocol_blacklist", "http_proxy", "safe", "allowed_extensions",
    "rtmp_listen", "format_whitelist",
};

// Every demuxer except concat, whose entries open in inputs of their own that bypass
// `ioOpen` (no certificate check, no time-out). Never destroyed: a probe on a global
// queue may still open an input while the process exits.
const std::string& allowedDemuxers() {
  static const std::string& list = *new std::string([] {
    std::string out;
    void* it = nullptr;
    while (const AVInputFormat* f = av_demuxer_iterate(&it)) {
      if (std::string_view(f->name) == "concat") continue;
      if (!out.empty()) out += ',';
      out += f->name;
    }
    return out;
  }());
  return list;
}

// Options that turn a stream source into a server waiting for any peer to connect: for
// RTMP a listen time-out implies listening, for RTSP the listen flag or a listen
// time-out does.
bool makesStreamListen(const MediaSource& source, std::string_view key, std::string_view value) {
  if (source.scheme.starts_with("rtmp")) return key == "timeout";
  if (source.scheme.starts_with("rtsp")) {
    if (key == "listen_timeout") return true;
    // Flags may also be given as a number.
    return key == "rtsp_flags" && (value.find("listen") != std::string_view::npos ||
                                   value.find_first_of("0123456789") != std::string_view::npos);
  }
  return false;
}

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Whether a nested URL (an HLS segment or key, a playlist's next level) lies on the
// source's own server: same scheme, host and port.
bool sameServer(const MediaSource& source, const MediaSource& nested) {
  auto port = [](const MediaSource& m) {
    return m.port >= 0 ? m.port : m.scheme == "https" ? 443 : m.scheme == "http" ? 80 : -1;
  };
  return nested.scheme == source.scheme && port(nested) == port(source) &&
         nested.host.size() == source.host.size() &&
         std::equal(nested.host.begin(), nested.host.end(), source.host.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

bool isTokenChar(char c) {
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Keeps the well-formed "Name: value" lines of a header block; a line with a stray CR
// or LF, or with a name that is not an HTTP token, is dropped. Returns false when any
// line was dropped.
bool sanitizeHeaderBlock(std::string_view block, std::string& out) {
  bool clean = true;
  out.clear();
  while (!block.empty()) {
    size_t end = block.find("\r\n");
    std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view{} : block.substr(end + 2);
    if (line.empty()) continue;
    size_t colon = line.find(':');
    bool ok = colon != std::string_view::npos && colon > 0 && !hasLineBreak(line);
    for (size_t i = 0; ok && i < colon; ++i) ok = isTokenChar(line[i]);
    if (!ok) {
      clean = false;
      continue;
    }
    out.append(line).append("\r\n");
  }
  return clean;
}

struct DictGuard {
  AVDictionary* d = nullptr;
  ~DictGuard() { av_dict_free(&d); }
};

}  // namespace

void initFFmpeg() {
  static std::once_flag once;
  std::call_once(once, [] { avformat_network_init(); });
}

bool isProtectedFormatOption(std::string_view key) {
  for (const char* k : kProtected)
    if (key == k) return true;
  return false;
}

std::string avErrorText(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

int MediaInput::interruptCallback(void* opaque) {
  auto* self = static_cast<MediaInput*>(opaque);
  return self->interrupted_ && self->interrupted_() ? 1 : 0;
}

// Every open of this input and of the demuxers inside it (HLS playlists and segments)
// passes here, so the rules hold for nested URLs too.
int MediaInput::ioOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                       AVDictionary** options) {
  auto* self = static_cast<MediaInput*>(s->opaque);
  // A local file is read alone. Its caller judged that one file; whatever it names (a
  // playlist's entries, a reference to another file) was judged by no one, and could be
  // any file of any application, or an address on the network.
  if (self->source_.kind == SourceKind::File && std::string_view(url) != self->source_.location) {
    if (self->refusedNested_.empty()) self->refusedNested_ = url;
    return AVERROR(EACCES);
  }
  AVDictionary* opts = nullptr;
  if (options) av_dict_copy(&opts, *options, 0);
  std::vector<const char*> added;
  auto force = [&](const char* key, const std::string& value) {
    if (!av_dict_get(opts, key, nullptr, 0)) added.push_back(key);
    av_dict_set(&opts, key, value.c_str(), 0);
  };
  // The page's header lines and the source's cookies belong to the source's server:
  // a playlist naming another server's segments does not carry them there.
  if (self->source_.kind == SourceKind::Network && !sameServer(self->source_, classifySource(url))) {
    av_dict_set(&opts, "headers", nullptr, 0);
    av_dict_set(&opts, "cookies", nullptr, 0);
  }
  force("protocol_whitelist", self->source_.whitelist);
  force("tls_verify", "1");
  if (!self->caFile_.empty()) force("ca_file", self->caFile_);
  if (!av_dict_get(opts, "rw_timeout", nullptr, 0) && self->ioTimeoutUs_ > 0)
    force("rw_timeout", std::to_string(self->ioTimeoutUs_));

  int ret = 0;
  const MediaSource target = classifySource(url);
  const bool credentials = self->source_.kind == SourceKind::Network &&
                           (target.scheme == "http" || target.scheme == "https") &&
                           (av_dict_get(opts, "headers", nullptr, 0) || av_dict_get(opts, "cookies", nullptr, 0));
  if (credentials) {
    // FFmpeg's HTTP protocol sends the header lines again after a redirect, to any
    // server, and matches a cookie's domain as a suffix of the new host. So the request
    // that carries them follows no redirect; a redirected source is opened again
    // without them, and only that request follows redirects.
    AVDictionary* first = nullptr;
    av_dict_copy(&first, opts, 0);
    av_dict_set(&first, "max_redirects", "0", 0);
    ret = avio_open2(pb, url, flags, &s->interrupt_callback, &first);
    if (ret == AVERROR(EIO)) {
      av_dict_free(&first);
      av_dict_set(&opts, "headers", nullptr, 0);
      av_dict_set(&opts, "cookies", nullptr, 0);
      ret = avio_open2(pb, url, flags, &s->interrupt_callback, &opts);
    } else {
      av_dict_free(&opts);
      opts = first;
      av_dict_set(&opts, "max_redirects", nullptr, 0);
    }
  } else {
    ret = avio_open2(pb, url, flags, &s->interrupt_callback, &opts);
  }
  // Hand back only what the caller's options left unused.
  for (const char* key : added) av_dict_set(&opts, key, nullptr, 0);
  if (options) {
    av_dict_free(options);
    *options = opts;
  } else {
    av_dict_free(&opts);
  }
  return ret;
}

Result<std::unique_ptr<MediaInput>> MediaInput::open(const MediaSource& source,
                                                      InputOptions options) {
  initFFmpeg();
  if (source.kind == SourceKind::Unsupported)
    return Error{AVERROR_PROTOCOL_NOT_FOUND, "unsupported source: " + source.location};

  std::unique_ptr<MediaInput> in(new MediaInput);
  in->source_ = source;
  in->interrupted_ = std::move(options.interrupted);
  in->caFile_ = vor::tlsTrust().caFile;
  in->ioTimeoutUs_ = options.ioTimeout.count();

  DictGuard dict;
  for (auto& [key, value] : options.format) {
    if (isProtectedFormatOption(key) || makesStreamListen(source, key, value)) {
      in->refused_.push_back(key);
      continue;
    }
    std::string v = value;
    if (key == "headers") {
      if (!sanitizeHeaderBlock(value, v)) in->refused_.push_back("headers");
      if (v.empty()) {
        av_dict_set(&dict.d, "headers", nullptr, 0);
        continue;
      }
    } else if (key == "cookies") {
      if (v.find('\r') != std::string::npos) {
        in->refused_.push_back(key);
        continue;
      }
    } else if (hasLineBreak(v)) {
      // Single-line values (user agent, referer, ...) end up in request lines.
      in->refused_.push_back(key);
      continue;
    }
    av_dict_set(&dict.d, key.c_str(), v.c_str(), 0);
  }

  AVFormatContext* ctx = avformat_alloc_context();
  if (!ctx) return Error{AVERROR(ENOMEM), "out of memory"};
  ctx->interrupt_callback = {&MediaInput::interruptCallback, in.get()};
  ctx->opaque = in.get();
  ctx->io_open = &MediaInput::ioOpen;
  av_opt_set(ctx, "protocol_whitelist", source.whitelist.c_str(), 0);
  av_opt_set(ctx, "format_whitelist", allowedDemuxers().c_str(), 0);

  int ret = avformat_open_input(&ctx, source.location.c_str(), nullptr, &dict.d);
  if (ret < 0) {
    in->sayRefusedNested();
    return Error{ret, "cannot open " + source.location + ": " + in->openError(ret)};
  }
  in->ctx_ = ctx;
  const AVDictionaryEntry* e = nullptr;
  while ((e = av_dict_get(dict.d, "", e, AV_DICT_IGNORE_SUFFIX))) in->unused_.push_back(e->key);

  if (options.findStreamInfo) {
    ret = avformat_find_stream_info(ctx, nullptr);
    if (ret < 0) {
      in->sayRefusedNested();
      return Error{ret, "cannot read streams of " + source.location + ": " + in->openError(ret)};
    }
  }
  return in;
}

void MediaInput::sayRefusedNested() const {
  if (refusedNested_.empty()) return;
  // Said once per file: a page that retries, or reads the file's information too, adds
  // nothing. Bounded, as a page may name any number of files.
  static std::mutex mutex;
  static std::set<std::string> said;
  constexpr size_t kMaxSaid = 256;
  {
    std::lock_guard<std::mutex> g(mutex);
    if (said.size() >= kMaxSaid || !said.insert(source_.location).second) return;
  }
  std::fprintf(stderr, "vorland: the local media file %s is not opened: %s\n", source_.location.c_str(),
               openError(0).c_str());
}

std::string MediaInput::openError(int err) const {
  if (refusedNested_.empty()) return avErrorText(err);
  // Appended piece by piece: gcc 12's optimiser takes a joined temporary for a copy out
  // of bounds (-Warray-bounds).
  std::string text = "it names another file or address (";
  text.append(refusedNested_, 0, 200);
  if (refusedNested_.size() > 200) text.append("...");
  text.append("), and a local media file is read alone");
  return text;
}

MediaInput::~MediaInput() {
  if (ctx_) avformat_close_input(&ctx_);
}

double MediaInput::duration() const {
  if (!ctx_ || source_.isLive() || ctx_->duration == AV_NOPTS_VALUE || ctx_->duration <= 0)
    return 0;
  return static_cast<double>(ctx_->duration) / AV_TIME_BASE;
}

double MediaInput::startTime() const {
  if (!ctx_ || ctx_->start_time == AV_NOPTS_VALUE) return 0;
  return static_cast<double>(ctx_->start_time) / AV_TIME_BASE;
}

int MediaInput::bestStream(AVMediaType type, int related) const {
  return ctx_ ? av_find_best_stream(ctx_, type, -1, related, nullptr, 0) : -1;
}

namespace {

// Clockwise degrees (0, 90, 180, 270) the stream's display matrix turns its pictures.
int displayRotation(AVStream* st) {
  size_t size = 0;
  const uint8_t* m = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!m || size < 9 * sizeof(int32_t)) return 0;
  double ccw = av_display_rotation_get(reinterpret_cast<const int32_t*>(m));
  if (std::isnan(ccw)) return 0;
  int cw = static_cast<int>(std::lround(-ccw / 90.0)) * 90;
  return ((cw % 360) + 360) % 360;
}

}  // namespace

Result<MediaInfo> probeMediaInfo(std::string_view url, InputOptions options) {
  auto opened = MediaInput::open(classifySource(url), std::move(options));
  if (!opened) return opened.error();
  MediaInput& in = **opened;
  AVFormatContext* ctx = in.context();
  MediaInfo info;
  info.duration = in.duration();
  info.format = ctx->iformat ? ctx->iformat->name : "";
  if (int v = in.bestStream(AVMEDIA_TYPE_VIDEO); v >= 0) {
    AVStream* st = ctx->streams[v];
    info.hasVideo = true;
    info.videoCodec = avcodec_get_name(st->codecpar->codec_id);
    info.width = st->codecpar->width;
    info.height = st->codecpar->height;
    AVRational fr = st->avg_frame_rate.num ? st->avg_frame_rate : st->r_frame_rate;
    if (fr.num && fr.den) info.frameRate = av_q2d(fr);
    info.rotation = displayRotation(st);
  }
  if (int a = in.bestStream(AVMEDIA_TYPE_AUDIO); a >= 0) {
    AVStream* st = ctx->streams[a];
    info.hasAudio = true;
    info.audioCodec = avcodec_get_name(st->codecpar->codec_id);
    info.sampleRate = st->codecpar->sample_rate;
    info.channels = st->codecpar->ch_layout.nb_channels;
  }
  return info;
}

Result<VideoStill> firstVideoStill(std::string_view url, InputOptions options) {
  auto opened = MediaInput::open(classifySource(url), std::move(options));
  if (!opened) return opened.error();
  MediaInput& in = **opened;
  AVFormatContext* ctx = in.context();
  const int index = in.bestStream(AVMEDIA_TYPE_VIDEO);
  if (index < 0) return Error{AVERROR_STREAM_NOT_FOUND, "no video stream in " + std::string(url)};
  AVStream* st = ctx->streams[index];
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) return Error{AVERROR_DECODER_NOT_FOUND, "no decoder for the video stream of " + std::string(url)};
  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> dec(avcodec_alloc_context3(codec), [](AVCodecContext* c) {
    avcodec_free_context(&c);
  });
  if (!dec || avcodec_parameters_to_context(dec.get(), st->codecpar) < 0 || avcodec_open2(dec.get(), codec, nullptr) < 0) {
    return Error{AVERROR_DECODER_NOT_FOUND, "the video decoder of " + std::string(url) + " does not open"};
  }
  std::unique_ptr<AVPacket, void (*)(AVPacket*)> pkt(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
  std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
  if (!pkt || !frame) return Error{AVERROR(ENOMEM), "out of memory"};
  const Error none{AVERROR_INVALIDDATA, "no picture could be decoded from " + std::string(url)};
  int packets = 0;
  bool flushed = false;
  for (;;) {
    int got = avcodec_receive_frame(dec.get(), frame.get());
    if (got == 0) break;
    if (got != AVERROR(EAGAIN) || flushed) return none;
    int r = av_read_frame(ctx, pkt.get());
    if (r < 0) {
      // The end (or a read error): what the decoder holds is all there is.
      avcodec_send_packet(dec.get(), nullptr);
      flushed = true;
      continue;
    }
    if (pkt->stream_index == index) {
      if (++packets > kMaxStillPackets) return none;
      // A broken packet is skipped; the next key frame may still decode.
      (void)avcodec_send_packet(dec.get(), pkt.get());
    }
    av_packet_unref(pkt.get());
  }
  const int w = frame->width, h = frame->height;
  if (w <= 0 || h <= 0) return none;
  if (static_cast<int64_t>(w) * h > UIImage::kMaxPixels) {
    return Error{AVERROR_INVALIDDATA, "the video's pictures of " + std::to_string(w) + "x" + std::to_string(h) +
                                          " pixels are too large for an image"};
  }
  SwsContext* sws = sws_getContext(w, h, static_cast<AVPixelFormat>(frame->format), w, h, AV_PIX_FMT_RGBA, SWS_BILINEAR,
                                   nullptr, nullptr, nullptr);
  if (!sws) return Error{AVERROR(EINVAL), "the video's pixel format cannot be converted"};
  VideoStill still{RGBABitmap(w, h), displayRotation(st)};
  uint8_t* dst[4] = {still.pixels.pixels.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {4 * w, 0, 0, 0};
  int rows = sws_scale(sws, frame->data, frame->linesize, 0, h, dst, dstStride);
  sws_freeContext(sws);
  if (rows != h) return Error{AVERROR(EINVAL), "the video's picture could not be converted"};
  return still;
}

}  // namespace vor::media
