// How much of FFmpeg's own log reaches standard error in the program: its encoders'
// banners and statistics ("[libx264 @ 0x…] 264 - core …", "[aac @ …] Qavg") mix with
// the program's lines, which already say what went wrong. The program keeps them out
// unless asked (--verbose); tests and benches that set FFmpeg's level themselves are
// left alone, since nothing is set until this is called.
//
// Threads: any, before the media work it is for begins. FFmpeg is not loaded for it:
// a level set before FFmpeg's first use is applied as it loads (FFmpegLibraries.cpp).
#pragma once

namespace vor::media {

// FFmpeg's log level, in its numbering (-8 quiet, 16 errors, 32 information).
void setFFmpegLogLevel(int level);

}  // namespace vor::media
