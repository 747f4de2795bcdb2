// FFmpeg, loaded on first use.
//
// Most processes of the system never touch media, yet linking FFmpeg made every one of
// them load and relocate its libraries and their sixty-odd codec, network and GPU
// dependencies at start. So the base library links none of them: each FFmpeg function
// it calls is defined here, with the signature of FFmpeg's own header, and forwards to
// the real one, which the first call to any of them loads (dlopen) and looks up.
//
// The definitions are hidden, so they bind only this library's calls and never
// interpose on FFmpeg's own calls between its libraries. A function the base library
// starts calling must be listed below (the program's link fails otherwise); a wrong
// parameter count does not compile. FFmpeg missing at run time ends the process with
// the loader's message, as it would have at start before.
//
// Threads: any; the first call to each function resolves it once (a function-local
// static), and loading is dlopen's own thread-safe work.
//
// At exit: FFmpeg is never loaded once the process is exiting (LibraryStart.h). A call
// that would have loaded it then answers as an unavailable FFmpeg would: nothing of
// FFmpeg's exists, so a free has nothing to free, and a start fails (null, or
// AVERROR(ENOSYS)).
#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <atomic>
#include <cstdlib>
#include <tuple>
#include <type_traits>

#include "platform/foundation/LibraryStart.h"
#include "platform/media/FFmpegLog.h"

#pragma GCC visibility push(hidden)
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}
#pragma GCC visibility pop

// FFmpeg marks some functions warn_unused_result; a function-pointer type carries no
// such attribute, and the forwarders return every result.
#pragma GCC diagnostic ignored "-Wignored-attributes"

namespace {

#define VOR_SONAME(lib, major) "lib" lib ".so." AV_STRINGIFY(major)

void* load(const char* soname) {
  void* lib = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "vorland: cannot load FFmpeg: %s\n", dlerror());
    std::abort();
  }
  return lib;
}

constexpr int kLibraryCount = 5;

// The level asked before FFmpeg loaded (kNoLevel: none), and whether it has loaded.
constexpr int kNoLevel = -1000;
std::atomic<int> gAskedLogLevel{kNoLevel};
std::atomic<bool> gLoaded{false};

void applyLogLevel(void* avutil) {
  int level = gAskedLogLevel.load();
  if (level == kNoLevel) return;
  if (auto set = reinterpret_cast<void (*)(int)>(dlsym(avutil, "av_log_set_level"))) set(level);
}

// The libraries, loaded by the first call; null when that call came at exit.
void* const* libraries() {
  static void* const* const loaded = []() -> void* const* {
    static void* handles[kLibraryCount] = {};
    bool started = vor::startLibrary([] {
      // Each library's lookup also searches the ones it depends on.
      handles[0] = load(VOR_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR));
      handles[1] = load(VOR_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR));
      handles[2] = load(VOR_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR));
      handles[3] = load(VOR_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR));
      handles[4] = load(VOR_SONAME("swresample", LIBSWRESAMPLE_VERSION_MAJOR));
      applyLogLevel(handles[2]);
      gLoaded = true;
    });
    return started ? handles : nullptr;
  }();
  return loaded;
}

// Null when FFmpeg was refused at exit.
void* resolve(const char* name) {
  void* const* libs = libraries();
  if (!libs) return nullptr;
  for (int i = 0; i < kLibraryCount; ++i) {
    if (void* f = dlsym(libs[i], name)) return f;
  }
  std::fprintf(stderr, "vorland: FFmpeg has no %s\n", name);
  std::abort();
}

// A call's answer when FFmpeg was refused at exit.
template <typename R>
R unloaded() {
  if constexpr (std::is_void_v<R>) {
    return;
  } else if constexpr (std::is_same_v<R, const char*>) {
    return "";
  } else if constexpr (std::is_pointer_v<R>) {
    return nullptr;
  } else if constexpr (std::is_integral_v<R> && std::is_signed_v<R>) {
    return AVERROR(ENOSYS);
  } else {
    return R{};
  }
}

template <typename F>
struct Signature;
template <typename R, typename... A>
struct Signature<R (*)(A...)> {
  using Result = R;
  template <std::size_t I>
  using Param = std::tuple_element_t<I, std::tuple<A...>>;
};

}  // namespace

#define VOR_PARAM(f, i) Signature<decltype(&::f)>::Param<i>
#define VOR_PARAMS0(f)
#define VOR_PARAMS1(f) VOR_PARAM(f, 0) a0
#define VOR_PARAMS2(f) VOR_PARAMS1(f), VOR_PARAM(f, 1) a1
#define VOR_PARAMS3(f) VOR_PARAMS2(f), VOR_PARAM(f, 2) a2
#define VOR_PARAMS4(f) VOR_PARAMS3(f), VOR_PARAM(f, 3) a3
#define VOR_PARAMS5(f) VOR_PARAMS4(f), VOR_PARAM(f, 4) a4
#define VOR_PARAMS6(f) VOR_PARAMS5(f), VOR_PARAM(f, 5) a5
#define VOR_PARAMS7(f) VOR_PARAMS6(f), VOR_PARAM(f, 6) a6
#define VOR_PARAMS8(f) VOR_PARAMS7(f), VOR_PARAM(f, 7) a7
#define VOR_PARAMS9(f) VOR_PARAMS8(f), VOR_PARAM(f, 8) a8
#define VOR_PARAMS10(f) VOR_PARAMS9(f), VOR_PARAM(f, 9) a9
#define VOR_ARGS0
#define VOR_ARGS1 a0
#define VOR_ARGS2 a0, a1
#define VOR_ARGS3 a0, a1, a2
#define VOR_ARGS4 a0, a1, a2, a3
#define VOR_ARGS5 a0, a1, a2, a3, a4
#define VOR_ARGS6 a0, a1, a2, a3, a4, a5
#define VOR_ARGS7 a0, a1, a2, a3, a4, a5, a6
#define VOR_ARGS8 a0, a1, a2, a3, a4, a5, a6, a7
#define VOR_ARGS9 a0, a1, a2, a3, a4, a5, a6, a7, a8
#define VOR_ARGS10 a0, a1, a2, a3, a4, a5, a6, a7, a8, a9

#define VOR_LAZY(f, n)                                                      \
  extern "C" Signature<decltype(&::f)>::Result f(VOR_PARAMS##n(f)) {        \
    static const auto real = reinterpret_cast<decltype(&::f)>(resolve(#f));  \
    if (!real) return unloaded<Signature<decltype(&::f)>::Result>();         \
    return real(VOR_ARGS##n);                                               \
  }

VOR_LAZY(av_audio_fifo_alloc, 3)
VOR_LAZY(av_audio_fifo_free, 1)
VOR_LAZY(av_audio_fifo_read, 3)
VOR_LAZY(av_audio_fifo_size, 1)
VOR_LAZY(av_audio_fifo_write, 3)
VOR_LAZY(av_buffer_pool_get, 1)
VOR_LAZY(av_buffer_pool_init, 2)
VOR_LAZY(av_buffer_pool_uninit, 1)
VOR_LAZY(av_channel_layout_compare, 2)
VOR_LAZY(av_channel_layout_copy, 2)
VOR_LAZY(av_channel_layout_default, 2)
VOR_LAZY(av_channel_layout_uninit, 1)
VOR_LAZY(av_demuxer_iterate, 1)
VOR_LAZY(av_dict_copy, 3)
VOR_LAZY(av_dict_free, 1)
VOR_LAZY(av_dict_get, 4)
VOR_LAZY(av_dict_set, 4)
VOR_LAZY(av_display_rotation_get, 1)
VOR_LAZY(av_find_best_stream, 6)
VOR_LAZY(av_frame_alloc, 0)
VOR_LAZY(av_frame_free, 1)
VOR_LAZY(av_frame_get_buffer, 2)
VOR_LAZY(av_frame_make_writable, 1)
VOR_LAZY(av_frame_move_ref, 2)
VOR_LAZY(av_frame_unref, 1)
VOR_LAZY(av_free, 1)
VOR_LAZY(av_freep, 1)
VOR_LAZY(av_malloc, 1)
VOR_LAZY(av_image_fill_arrays, 7)
VOR_LAZY(av_image_get_buffer_size, 4)
VOR_LAZY(av_interleaved_write_frame, 2)
VOR_LAZY(av_log_set_level, 1)
VOR_LAZY(av_match_list, 3)
VOR_LAZY(av_opt_set, 4)
VOR_LAZY(av_opt_set_int, 4)
VOR_LAZY(av_packet_alloc, 0)
VOR_LAZY(av_packet_free, 1)
VOR_LAZY(av_packet_move_ref, 2)
VOR_LAZY(av_packet_rescale_ts, 3)
VOR_LAZY(av_packet_unref, 1)
VOR_LAZY(av_probe_input_buffer2, 6)
VOR_LAZY(av_read_frame, 2)
VOR_LAZY(av_rescale_q, 3)
VOR_LAZY(av_samples_alloc_array_and_samples, 6)
VOR_LAZY(av_stream_get_side_data, 3)
VOR_LAZY(av_stream_new_side_data, 3)
VOR_LAZY(av_strerror, 3)
VOR_LAZY(av_write_trailer, 1)
VOR_LAZY(avcodec_alloc_context3, 1)
VOR_LAZY(avcodec_find_decoder, 1)
VOR_LAZY(avcodec_find_encoder, 1)
VOR_LAZY(avcodec_find_encoder_by_name, 1)
VOR_LAZY(avcodec_flush_buffers, 1)
VOR_LAZY(avcodec_free_context, 1)
VOR_LAZY(avcodec_get_name, 1)
VOR_LAZY(avcodec_open2, 3)
VOR_LAZY(avcodec_parameters_copy, 2)
VOR_LAZY(avcodec_parameters_from_context, 2)
VOR_LAZY(avcodec_parameters_to_context, 2)
VOR_LAZY(avcodec_receive_frame, 2)
VOR_LAZY(avcodec_receive_packet, 2)
VOR_LAZY(avcodec_send_frame, 2)
VOR_LAZY(avcodec_send_packet, 2)
VOR_LAZY(avformat_alloc_context, 0)
VOR_LAZY(avformat_alloc_output_context2, 4)
VOR_LAZY(avformat_close_input, 1)
VOR_LAZY(avformat_find_stream_info, 2)
VOR_LAZY(avformat_free_context, 1)
VOR_LAZY(avformat_network_init, 0)
VOR_LAZY(avformat_new_stream, 2)
VOR_LAZY(avformat_open_input, 4)
VOR_LAZY(avformat_seek_file, 6)
VOR_LAZY(avformat_write_header, 2)
VOR_LAZY(avio_alloc_context, 7)
VOR_LAZY(avio_closep, 1)
VOR_LAZY(avio_context_free, 1)
VOR_LAZY(avio_flush, 1)
VOR_LAZY(avio_open, 3)
VOR_LAZY(avio_open2, 5)
VOR_LAZY(swr_alloc_set_opts2, 9)
VOR_LAZY(swr_convert, 5)
VOR_LAZY(swr_free, 1)
VOR_LAZY(swr_get_out_samples, 2)
VOR_LAZY(swr_init, 1)
VOR_LAZY(sws_alloc_context, 0)
VOR_LAZY(sws_freeContext, 1)
VOR_LAZY(sws_getContext, 10)
VOR_LAZY(sws_init_context, 3)
VOR_LAZY(sws_scale, 7)

void vor::media::setFFmpegLogLevel(int level) {
  gAskedLogLevel = level;
  // Loaded already: now; else as it loads.
  if (gLoaded.load()) av_log_set_level(level);
}
