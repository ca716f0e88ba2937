// FFmpeg's libraries, loaded on first use. Linking them outright costs every
// start of the program tens of milliseconds (they pull in ~100 libraries),
// while most runs never need them: libsndfile opens the usual formats.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

namespace trimly {

struct FfmpegApi {
#define ZT_FFMPEG_FUNCTIONS(X)                                                                       \
    X(av_log_set_level) X(av_dict_set) X(av_dict_free) X(av_packet_alloc) X(av_packet_free)        \
    X(av_packet_unref) X(av_frame_alloc) X(av_frame_free) X(av_frame_unref)                       \
    X(avformat_open_input) X(avformat_find_stream_info) X(av_find_best_stream) X(av_read_frame)   \
    X(avformat_close_input) X(avcodec_alloc_context3) X(avcodec_parameters_to_context)            \
    X(avcodec_open2) X(avcodec_send_packet) X(avcodec_receive_frame) X(avcodec_free_context)      \
    X(swr_alloc_set_opts2) X(swr_init) X(swr_convert) X(swr_free)                               \
    X(av_seek_frame) X(avcodec_flush_buffers) X(av_rescale_q) X(avcodec_descriptor_get)         \
    X(avformat_alloc_context) X(avio_alloc_context) X(avio_context_free) X(av_malloc) X(av_freep)
#define ZT_FFMPEG_POINTER(name) decltype(&::name) name = nullptr;
    ZT_FFMPEG_FUNCTIONS(ZT_FFMPEG_POINTER)
#undef ZT_FFMPEG_POINTER
};

// The loaded functions, or null when the libraries are not installed.
const FfmpegApi* ffmpeg();

} // namespace trimly
