/*
 * Makes test photos and clips from a recipe, and reads the kind, displayed size, duration and
 * extension of media it is given. Photos go through libvips and clips through FFmpeg. Both
 * directions treat sizes as displayed ones, so width and height swap wherever a quarter turn is
 * involved. Failures come back as a Result with one error code and differ only in their text;
 * libvips exceptions are caught here and its error buffer is cleared.
 */
#include "platform/photos/PHMediaGenerator.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vips/vips8>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "platform/media/MediaInput.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/ui/Vips.h"

namespace vor::photos {

namespace {

vor::Error invalid(const std::string& why) { return vor::Error{PHPhotosErrorInvalidResource, why}; }

// Built from single images: the vector forms of libvips's C++ calls (bandjoin of a
// list, draw_rect's ink) misbehave with this libvips.
vips::VImage pattern(int w, int h) {
  // Each pixel of xyz holds its own coordinates, so scaling them gives a ramp across in red, a
  // ramp down in green and their mean in blue. At width 320 the last column is 319 * 255 / 320,
  // about 254, which fits a byte.
  vips::VImage xy = vips::VImage::xyz(w, h);
  vips::VImage x = xy.extract_band(0) * (255.0 / std::max(1, w));
  vips::VImage y = xy.extract_band(1) * (255.0 / std::max(1, h));
  vips::VImage img = x.bandjoin(y).bandjoin((x + y) * 0.5).cast(VIPS_FORMAT_UCHAR);
  // The block is an eighth of each side, 40x30 for 320x240, and at least one pixel for tiny
  // images.
  vips::VImage z = vips::VImage::black(std::max(1, w / 8), std::max(1, h / 8));
  vips::VImage red = (z + 255).bandjoin(z).bandjoin(z).cast(VIPS_FORMAT_UCHAR);
  return img.insert(red, 0, 0).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// A clip of a moving pattern and a tone; `path` gets a QuickTime file.
vor::Result<void> encodeClip(const std::string& path, int w, int h, double seconds) {
  // YUV 4:2:0 halves both sides for its colour planes, so sizes are rounded down to even: 321
  // becomes 320, and 1 becomes 2.
  w = std::max(2, w / 2 * 2);
  h = std::max(2, h / 2 * 2);
  AVFormatContext* oc = nullptr;
  if (avformat_alloc_output_context2(&oc, nullptr, "mov", path.c_str()) < 0 || !oc) return invalid("no muxer");
  // Every early return below relies on this guard to close the output, if it was opened, and to
  // free the context with its streams.
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> ocGuard(oc, [](AVFormatContext* c) {
    if (c->pb) avio_closep(&c->pb);
    avformat_free_context(c);
  });
  auto freeCodec = [](AVCodecContext* c) { avcodec_free_context(&c); };
  const AVCodec* venc = avcodec_find_encoder_by_name("libx264");
  if (!venc) venc = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  const AVCodec* aenc = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!venc || !aenc) return invalid("no encoder");
  std::unique_ptr<AVCodecContext, decltype(freeCodec)> ve(avcodec_alloc_context3(venc), freeCodec);
  std::unique_ptr<AVCodecContext, decltype(freeCodec)> ae(avcodec_alloc_context3(aenc), freeCodec);
  const int fps = 25;
  ve->width = w;
  ve->height = h;
  ve->pix_fmt = AV_PIX_FMT_YUV420P;
  ve->time_base = {1, fps};
  ve->framerate = {fps, 1};
  ve->gop_size = fps;
  ve->bit_rate = 400000;
  // Asks for the codec headers once, in the container's header, instead of in the stream. It must
  // be set before the encoder is opened.
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) ve->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* opts = nullptr;
  if (std::strcmp(venc->name, "libx264") == 0) {
    av_dict_set(&opts, "preset", "ultrafast", 0);
    av_dict_set(&opts, "x264-params", "log=-1", 0);
  }
  int e = avcodec_open2(ve.get(), venc, &opts);
  // Opening leaves unused options in the dictionary, so it is freed before the result is checked.
  av_dict_free(&opts);
  if (e < 0) return invalid("cannot open the video encoder");
  ae->sample_fmt = AV_SAMPLE_FMT_FLTP;
  ae->sample_rate = 44100;
  // One channel of planar float: all samples of a frame are in data[0], which the tone loop below
  // fills.
  av_channel_layout_default(&ae->ch_layout, 1);
  ae->bit_rate = 64000;
  ae->time_base = {1, 44100};
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) ae->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(ae.get(), aenc, nullptr) < 0) return invalid("cannot open the audio encoder");
  AVStream* vs = avformat_new_stream(oc, nullptr);
  AVStream* as = avformat_new_stream(oc, nullptr);
  if (!vs || !as) return invalid("no streams");
  // Copied only after both encoders are open, since opening is what fills in their global headers.
  avcodec_parameters_from_context(vs->codecpar, ve.get());
  avcodec_parameters_from_context(as->codecpar, ae.get());
  vs->time_base = ve->time_base;
  as->time_base = ae->time_base;
  if (avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return invalid("cannot write " + path);
  if (avformat_write_header(oc, nullptr) < 0) return invalid("cannot write the header");

  AVPacket* pkt = av_packet_alloc();
  AVFrame* f = av_frame_alloc();
  std::unique_ptr<AVPacket, void (*)(AVPacket*)> pktGuard(pkt, [](AVPacket* p) { av_packet_free(&p); });
  std::unique_ptr<AVFrame, void (*)(AVFrame*)> fGuard(f, [](AVFrame* p) { av_frame_free(&p); });
  // Writes out whatever packets the encoder has ready. Running dry (EAGAIN) and reaching the end
  // (EOF) are both success; other codes fail the clip. The writer takes over each packet's data,
  // so one packet can be reused throughout.
  auto drain = [&](AVCodecContext* c, AVStream* st) -> bool {
    int r;
    while ((r = avcodec_receive_packet(c, pkt)) >= 0) {
      // Writing the header may change a stream's time base, so the stream's present value is used,
      // not the one requested earlier.
      av_packet_rescale_ts(pkt, c->time_base, st->time_base);
      pkt->stream_index = st->index;
      if (av_interleaved_write_frame(oc, pkt) < 0) return false;
    }
    return r == AVERROR(EAGAIN) || r == AVERROR_EOF;
  };
  // 2 seconds give 50 frames; a length that rounds to none still gives one.
  const int frames = std::max(1, static_cast<int>(std::lround(seconds * fps)));
  for (int i = 0; i < frames; ++i) {
    // The encoder may still hold the last frame's buffers, so they are let go and new ones taken,
    // never overwritten.
    av_frame_unref(f);
    f->format = AV_PIX_FMT_YUV420P;
    f->width = w;
    f->height = h;
    if (av_frame_get_buffer(f, 0) < 0) return invalid("out of memory");
    for (int y = 0; y < h; ++y) {
      // Rows are linesize bytes apart, which can be more than the width. The sum wraps at 256 (280
      // becomes 24), and i * 3 shifts the pattern with each frame.
      for (int x = 0; x < w; ++x) f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>(x + y + i * 3);
    }
    for (int y = 0; y < h / 2; ++y) {
      for (int x = 0; x < w / 2; ++x) {
        f->data[1][y * f->linesize[1] + x] = static_cast<uint8_t>(128 + y + i * 2);
        f->data[2][y * f->linesize[2] + x] = static_cast<uint8_t>(64 + x + i * 5);
      }
    }
    f->pts = i;
    if (avcodec_send_frame(ve.get(), f) < 0 || !drain(ve.get(), vs)) return invalid("cannot encode the video");
  }
  // A null frame tells the encoder that input has ended; without it, the frames it holds back
  // would be missing from the clip.
  if (avcodec_send_frame(ve.get(), nullptr) < 0 || !drain(ve.get(), vs)) return invalid("cannot encode the video");
  const int frameSize = ae->frame_size > 0 ? ae->frame_size : 1024;
  const int64_t samples = static_cast<int64_t>(seconds * ae->sample_rate);
  // The last frame is full too, so the tone can run slightly long: 2 seconds are 88200 samples,
  // which take 87 frames of 1024, or 89088.
  for (int64_t at = 0; at < samples; at += frameSize) {
    av_frame_unref(f);
    f->format = ae->sample_fmt;
    f->sample_rate = ae->sample_rate;
    f->nb_samples = frameSize;
    av_channel_layout_copy(&f->ch_layout, &ae->ch_layout);
    if (av_frame_get_buffer(f, 0) < 0) return invalid("out of memory");
    auto* s = reinterpret_cast<float*>(f->data[0]);
    // The phase counts from the clip's start, so the tone has no jump between frames.
    for (int i = 0; i < frameSize; ++i) s[i] = 0.2f * static_cast<float>(std::sin(2 * M_PI * 440 * (at + i) / 44100.0));
    f->pts = at;
    if (avcodec_send_frame(ae.get(), f) < 0 || !drain(ae.get(), as)) return invalid("cannot encode the audio");
  }
  if (avcodec_send_frame(ae.get(), nullptr) < 0 || !drain(ae.get(), as)) return invalid("cannot encode the audio");
  // A QuickTime file's index is written here, so both encoders must be flushed first.
  if (av_write_trailer(oc) < 0) return invalid("cannot finish " + path);
  return {};
}

}  // namespace

vor::Result<MediaFacts> probeMedia(bool image, const std::string& data) {
  if (image) {
    if (!vor::ensureVips()) return invalid("no image decoder");
    try {
      // Opening reads the header only and keeps pointing into `data`, which outlives the image
      // here.
      vips::VImage img = vips::VImage::new_from_buffer(data.data(), data.size(), "");
      std::string loader = img.get_typeof("vips-loader") ? img.get_string("vips-loader") : "";
      MediaFacts f;
      // The loader's name tells the format; it is matched by prefix because a suffix says how the
      // data was loaded. The sizes stay 0 until the orientation is known.
      if (loader.rfind("jpeg", 0) == 0) f = {PHAsset::Kind::JPEG, 0, 0, 0, "JPG"};
      else if (loader.rfind("heif", 0) == 0) f = {PHAsset::Kind::HEIC, 0, 0, 0, "HEIC"};
      else if (loader.rfind("png", 0) == 0) f = {PHAsset::Kind::PNG, 0, 0, 0, "PNG"};
      else if (loader.rfind("gif", 0) == 0) f = {PHAsset::Kind::GIF, 0, 0, 0, "GIF"};
      else return invalid("not a photo the library keeps");
      int o = img.get_typeof(VIPS_META_ORIENTATION) ? img.get_int(VIPS_META_ORIENTATION) : 1;
      // Frames of an animation are stacked in one tall image, so the page height, when present, is
      // the height of one frame.
      int h = img.get_typeof(VIPS_META_PAGE_HEIGHT) ? img.get_int(VIPS_META_PAGE_HEIGHT) : img.height();
      // Orientations 5 to 8 swap the axes: 4032x3024 stored with orientation 6 is displayed as
      // 3024x4032.
      bool turned = o >= 5 && o <= 8;
      f.width = turned ? h : img.width();
      f.height = turned ? img.width() : h;
      return f;
    } catch (const vips::VError&) {
      vips_error_clear();
      return invalid("not an image");
    }
  }
  auto info = vor::media::probeMediaInfo(data);
  if (!info) return invalid("not a video: " + info.error().message);
  const std::string& format = info->format;
  // FFmpeg opens stills through image2 or demuxers such as png_pipe, and reports a video stream
  // for them, so hasVideo alone is not enough.
  bool stillImage = format.find("image2") != std::string::npos || format.find("_pipe") != std::string::npos;
  if (!info->hasVideo || stillImage) return invalid("no video track");
  bool turned = info->rotation == 90 || info->rotation == 270;
  auto dot = data.rfind('.');
  std::string ext = dot == std::string::npos ? "MOV" : data.substr(dot + 1);
  for (auto& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Unknown endings become MOV. This also covers a dot in a folder name: "a.b/clip" yields
  // "B/CLIP", which is not in the list.
  if (ext != "MP4" && ext != "MOV" && ext != "M4V") ext = "MOV";
  return MediaFacts{PHAsset::Kind::Video, turned ? info->height : info->width, turned ? info->width : info->height,
                    info->duration, ext};
}

vor::Result<void> generateMedia(PHAsset::Kind kind, const vor::Json& recipe, const std::string& path) {
  const int w = recipe.value("width", 320), h = recipe.value("height", 240);
  if (kind == PHAsset::Kind::Video || kind == PHAsset::Kind::EditedVideo) {
    return encodeClip(path, w, h, recipe.value("seconds", 2.0));
  }
  if (!vor::ensureVips()) return invalid("no image encoder");
  try {
    const int orientation = recipe.value("orientation", 1);
    const bool turned = orientation >= 5 && orientation <= 8;
    // The recipe gives the displayed size; turned photos are stored the other way.
    vips::VImage img = pattern(turned ? h : w, turned ? w : h);
    switch (kind) {
      case PHAsset::Kind::JPEG:
        // Setting metadata changes an image in place, so it is done on a copy.
        img = img.copy();
        if (orientation != 1) img.set(VIPS_META_ORIENTATION, orientation);
        img.jpegsave(path.c_str(), vips::VImage::option()->set("Q", 85));
        break;
      case PHAsset::Kind::HEIC:
        img.heifsave(path.c_str(), vips::VImage::option()->set("Q", 60)->set("compression", VIPS_FOREIGN_HEIF_COMPRESSION_HEVC));
        break;
      case PHAsset::Kind::PNG: img.pngsave(path.c_str()); break;
      case PHAsset::Kind::GIF: {
        // The mirrored second frame has its red block at the top right, which tells the two frames
        // apart.
        vips::VImage second = img.flip(VIPS_DIRECTION_HORIZONTAL);
        vips::VImage both = img.join(second, VIPS_DIRECTION_VERTICAL).copy();
        // This is what makes the stack an animation: 320x480 with a page height of 240 is saved as
        // two frames. The delays are in milliseconds, one per frame.
        both.set(VIPS_META_PAGE_HEIGHT, img.height());
        both.set("delay", std::vector<int>{200, 200});
        both.gifsave(path.c_str());
        break;
      }
      default: break;
    }
    return {};
  } catch (const vips::VError& e) {
    // libvips gathers messages in a shared buffer; left there, this one would show up in a later
    // error.
    vips_error_clear();
    return invalid(std::string("cannot generate ") + path + ": " + e.what());
  }
}

}  // namespace vor::photos
