/*
 * Reads a local media file's duration, tags and first real video track through FFmpeg, without
 * decoding pictures. The container's name decides which metadata format the tags are filed under,
 * and each tag name is mapped to a common key; whatever has no mapping is left out. A file without
 * a known duration is an error, but one without video is not.
 */
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <sstream>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include "core/data/QXVideoInfoModel.h"
#include "platform/media/MediaInput.h"
#include "platform/media/MediaSource.h"
#include "runtime/Ascii.h"

namespace {

// Goes through every tag: the empty key with the ignore-suffix flag matches each entry, and
// passing the last one back moves on to the next. A key already present is kept, so the first
// value wins, also between tags that share a key, such as "date" and "creation_time".
void addTags(const AVDictionary* tags, vor::Json& into) {
  const AVDictionaryEntry* e = nullptr;
  while ((e = av_dict_get(tags, "", e, AV_DICT_IGNORE_SUFFIX))) {
    auto key = QXVideoInfoModel::commonKeyForTag(e->key);
    if (!key || !e->value || into.contains(*key)) continue;
    into[*key] = std::string(e->value);
  }
}

}  // namespace

std::optional<std::string> QXVideoInfoModel::commonKeyForTag(const std::string& tag) {
  static const std::pair<const char*, const char*> kTable[] = {
      {"title", "title"},
      {"artist", "artist"},
      {"album", "album"},
      {"composer", "creator"},
      {"author", "author"},
      {"genre", "type"},
      {"date", "creationDate"},
      {"creation_time", "creationDate"},
      {"comment", "description"},
      {"description", "description"},
      {"copyright", "copyrights"},
      {"publisher", "publisher"},
      {"encoder", "software"},
      {"encoded_by", "software"},
      {"language", "language"},
      {"location", "location"},
      {"location-eng", "location"},
      {"make", "make"},
      {"model", "model"},
  };
  // The table is in lower case, so "TITLE" and "title" find the same row.
  std::string t = vor::asciiLower(tag);
  for (const auto& [from, to] : kTable) {
    if (t == from) return std::string(to);
  }
  return std::nullopt;
}

std::optional<std::string> QXVideoInfoModel::metadataFormatFor(const std::string& demuxerName) {
  // FFmpeg names a demuxer by the formats it reads, comma-separated ("mov,mp4,m4a,...").
  std::stringstream names(demuxerName);
  std::string name;
  // The first name that is recognised decides. A list with none, such as "matroska,webm", gives
  // nothing, and mediaInfo then leaves the metadata out.
  while (std::getline(names, name, ',')) {
    if (name == "mov" || name == "mp4" || name == "m4a" || name == "3gp" || name == "3g2" || name == "mj2") {
      return std::string("com.apple.itunes");
    }
    if (name == "mp3" || name == "aac" || name == "wav") return std::string("org.id3");
    if (name == "ogg" || name == "flac") return std::string("org.xiph.vorbis-comment");
  }
  return std::nullopt;
}

vor::Result<QXVideoInfoModel::MediaInfo> QXVideoInfoModel::mediaInfo(const std::string& path, const std::string& name) {
  auto source = vor::media::classifySource(path);
  if (!source.isFile()) return vor::Error{-1, "not a local file: " + (name.empty() ? path : name)};
  vor::media::InputOptions options;
  options.name = name;
  auto opened = vor::media::MediaInput::open(source, std::move(options));
  if (!opened) return opened.error();
  AVFormatContext* ic = opened.value()->context();
  if (ic->duration == AV_NOPTS_VALUE || ic->duration < 0) return vor::Error{-1, "the duration is unknown"};

  MediaInfo info;
  // FFmpeg counts the container's duration in units of 1 / AV_TIME_BASE second, so 2500000 becomes
  // 2.5.
  info.duration = static_cast<double>(ic->duration) / AV_TIME_BASE;
  if (auto format = metadataFormatFor(ic->iformat ? ic->iformat->name : "")) {
    vor::Json common = vor::Json::object();
    // The container's tags go in before those of the streams, so they win where both have a key.
    addTags(ic->metadata, common);
    for (unsigned i = 0; i < ic->nb_streams; ++i) addTags(ic->streams[i]->metadata, common);
    if (!common.empty()) info.metadata[*format] = std::move(common);
  }

  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    AVStream* st = ic->streams[i];
    // Cover art is also listed as a video stream; the attached-picture flag keeps it from passing
    // for the film.
    if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
    info.hasVideo = true;
    info.width = st->codecpar->width;
    info.height = st->codecpar->height;
    size_t size = 0;
    if (const uint8_t* m = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size); m && size >= 9 * sizeof(int32_t)) {
      int32_t matrix[9];
      std::memcpy(matrix, m, sizeof matrix);
      // The track header's matrix as stored: a, b, u / c, d, v / x, y, w; a to d in 16.16.
      info.a = matrix[0] / 65536.0;
      info.b = matrix[1] / 65536.0;
      info.c = matrix[3] / 65536.0;
      info.d = matrix[4] / 65536.0;
    }
    // A track that does not state its bit rate gets the whole container's, which includes the
    // sound; 0 when neither is known.
    info.bitRate = st->codecpar->bit_rate > 0 ? st->codecpar->bit_rate : std::max<int64_t>(ic->bit_rate, 0);
    // The average rate is preferred, with the stream's base rate as fallback. 30000/1001 comes out
    // as about 29.97.
    AVRational rate = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate : st->r_frame_rate;
    info.frameRate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
    break;
  }
  return info;
}
