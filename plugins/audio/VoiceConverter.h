// AMR-NB files (opencore-amr): a WAV recording to AMR, and AMR back to WAV for playing.
//
// `wavToAmr` reads the WAV's "data" samples (16-bit PCM only), resamples them to 8000
// Hz mono when they are at another rate or in stereo, and writes the AMR storage format:
// "#!AMR\n" then one 12.2 kbit/s frame (32 bytes with its header byte) per 160
// samples; a last partial frame is dropped. `amrToWav` decodes every whole frame of an
// AMR storage file into a WAV of 8000 Hz, one channel, 16 bits, of at most
// `kMaxDecodedBytes` of samples. Both read and write in pieces (nothing whole in
// memory), only inside the sandbox and never through a link, their output through the
// door (SandboxWriter.h: charged to the disk budget, put in place whole at the end), and
// return false, leaving the output's name as it was, when the input cannot be read, is
// not of their kind, or the output cannot be written whole (the budget refuses it).
//
// Threads: any; each call has its own codec state. Blocking file I/O.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class VoiceConverter {
 public:
  // The decoded WAV's samples at most: over an hour of 8 kHz speech (57.6 MB), where a
  // voice note is minutes. An AMR frame of no data is one byte and decodes to 320, so a
  // 1 MiB file could otherwise become a 320 MiB WAV.
  static constexpr uint64_t kMaxDecodedBytes = uint64_t{64} << 20;

  static bool wavToAmr(const std::string& wavPath, const std::string& amrSavePath);
  static bool amrToWav(const std::string& amrPath, const std::string& wavSavePath);

  // The samples of AMR storage bytes (the whole file), or false when they do not
  // begin with the magic. Frames cut short at the end are dropped.
  static bool decodeAmr(std::string_view bytes, std::vector<int16_t>& samples);
};
