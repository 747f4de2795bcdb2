// AMR-NB files (opencore-amr): a WAV recording to AMR, and AMR back to WAV for playing.
//
// `wavToAmr` reads the WAV's "data" samples (16-bit PCM only), resamples them to 8000
// Hz mono when they are at another rate or in stereo, and writes the AMR storage format:
// "#!AMR\n" then one 12.2 kbit/s frame (32 bytes with its header byte) per 160
// samples; a last partial frame is dropped. `amrToWav` decodes every whole frame of an
// AMR storage file into a WAV of 8000 Hz, one channel, 16 bits. Both return false, and
// leave no output file, when the input cannot be read or is not of their kind.
//
// Threads: any; each call has its own codec state. Blocking file I/O.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class VoiceConverter {
 public:
  static bool wavToAmr(const std::string& wavPath, const std::string& amrSavePath);
  static bool amrToWav(const std::string& amrPath, const std::string& wavSavePath);

  // The samples of AMR storage bytes (the whole file), or false when they do not
  // begin with the magic. Frames cut short at the end are dropped.
  static bool decodeAmr(std::string_view bytes, std::vector<int16_t>& samples);
};
