// The FFmpeg facilities the video player relies on are present in the libraries this
// system links (some, such as the VP6 family, can only be checked for presence here).
#include <gtest/gtest.h>

#include <set>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

namespace {

std::set<std::string> protocols(int output) {
  std::set<std::string> out;
  void* it = nullptr;
  while (const char* name = avio_enum_protocols(&it, output)) out.insert(name);
  return out;
}

std::set<AVCodecID> parserCodecs() {
  std::set<AVCodecID> out;
  void* it = nullptr;
  while (const AVCodecParser* p = av_parser_iterate(&it))
    for (int id : p->codec_ids)
      if (id != AV_CODEC_ID_NONE) out.insert(static_cast<AVCodecID>(id));
  return out;
}

TEST(FFmpegFacilities, DecodersAndParsers) {
  const auto parsers = parserCodecs();
  struct Row {
    const char* decoder;
    bool parsed;  // a parser exists for its codec
  };
  const Row rows[] = {
      {"h264", true}, {"hevc", true},  {"h263", true},  {"h263i", false}, {"h263p", false},
      {"flv", false}, {"vp6", true},   {"vp6a", true},  {"vp6f", true},   {"mjpeg", true},
      {"aac", true},  {"aac_latm", true}, {"mp3", true}, {"mpeg4", true}, {"mpeg2video", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.decoder);
    const AVCodec* c = avcodec_find_decoder_by_name(r.decoder);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(av_codec_is_decoder(c));
    if (r.parsed) {
      EXPECT_TRUE(parsers.count(c->id));
    }
  }
}

TEST(FFmpegFacilities, Demuxers) {
  for (const char* name : {"mov", "flv", "live_flv", "hls", "mpegts", "mpeg", "mp3", "aac", "loas",
                           "hevc", "h264", "m4v", "mpegvideo", "mjpeg", "asf", "rm", "concat",
                           "data", "rtp", "rtsp", "sdp"}) {
    EXPECT_NE(av_find_input_format(name), nullptr) << name;
  }
}

TEST(FFmpegFacilities, BitstreamFilters) {
  for (const char* name : {"h264_mp4toannexb", "hevc_mp4toannexb", "aac_adtstoasc"})
    EXPECT_NE(av_bsf_get_by_name(name), nullptr) << name;
}

TEST(FFmpegFacilities, Protocols) {
  const auto in = protocols(0);
  for (const char* name : {"file", "pipe", "http", "https", "httpproxy", "tls", "tcp", "udp",
                           "udplite", "hls", "rtmp", "rtmpt", "rtp", "ftp", "concat", "crypto",
                           "data", "cache", "async", "subfile"})
    EXPECT_TRUE(in.count(name)) << name;
  // These exist only for writing in this FFmpeg; nothing reads through them.
  const auto out = protocols(1);
  for (const char* name : {"icecast", "md5", "prompeg", "tee"}) EXPECT_TRUE(out.count(name)) << name;
}

}  // namespace
