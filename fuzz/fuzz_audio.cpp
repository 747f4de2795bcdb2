// The audio files the recorder side reads: WAV headers (recordings handed to the AMR
// encoder) and AMR storage files (decoded for playing). Whatever the bytes, a header
// read stays inside the file, and decoding gives 160 samples per whole frame.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "plugins/audio/VoiceConverter.h"
#include "platform/media/WAVFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (uint64_t fileSize : {static_cast<uint64_t>(size), static_cast<uint64_t>(size) + 1000}) {
    auto info = vor::parseWAVHeader(bytes, fileSize);
    if (info.ok()) {
      VORFUZZ_CHECK(info->dataOffset <= size && info->dataOffset + info->dataSize <= fileSize,
                    "a WAV header's samples lie outside the file");
    }
  }
  std::vector<int16_t> samples;
  if (VoiceConverter::decodeAmr(bytes, samples)) {
    VORFUZZ_CHECK(samples.size() % 160 == 0, "AMR decoding gives a partial frame");
    VORFUZZ_CHECK(samples.size() / 160 <= size, "AMR decoding gives more frames than bytes");
  }
  return 0;
}
