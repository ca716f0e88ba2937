#include "AudioFixtures.h"

#include <QFile>
#include <sndfile.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace fixtures {

namespace {
SNDFILE* create(const QString& path, int format, int rate, int channels)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!f)
        throw std::runtime_error(std::string("sndfile: ") + sf_strerror(nullptr) + " for " + path.toStdString());
    return f;
}
} // namespace

void writeSndfile(const QString& path, int format, int rate, int channels, const std::vector<float>& samples)
{
    SNDFILE* f = create(path, format, rate, channels);
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_FALSE);
    sf_command(f, SFC_SET_SCALE_FLOAT_INT_READ, nullptr, SF_FALSE);
    // Integer formats: scale by 2^(bits-1) exactly, through ints.
    const int sub = format & SF_FORMAT_SUBMASK;
    if (sub != SF_FORMAT_FLOAT && sub != SF_FORMAT_DOUBLE && sub != SF_FORMAT_VORBIS && sub != SF_FORMAT_OPUS &&
        sub != SF_FORMAT_MPEG_LAYER_III) {
        std::vector<int32_t> ints(samples.size());
        for (size_t i = 0; i < samples.size(); ++i)
            ints[i] = int32_t(std::lround(std::clamp(double(samples[i]) * 2147483648.0, -2147483648.0, 2147483647.0)));
        sf_writef_int(f, ints.data(), sf_count_t(samples.size() / size_t(channels)));
    } else {
        sf_writef_float(f, samples.data(), sf_count_t(samples.size() / size_t(channels)));
    }
    sf_close(f);
}

void writeInts(const QString& path, int format, int rate, int channels, const std::vector<int32_t>& samples)
{
    SNDFILE* f = create(path, format, rate, channels);
    sf_writef_int(f, samples.data(), sf_count_t(samples.size() / size_t(channels)));
    sf_close(f);
}

std::vector<float> readSndfile(const QString& path, int* rate, int* channels, int* format)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!f)
        throw std::runtime_error("cannot read back " + path.toStdString());
    std::vector<float> out(size_t(info.frames) * size_t(info.channels));
    sf_readf_float(f, out.data(), info.frames);
    sf_close(f);
    if (rate) *rate = info.samplerate;
    if (channels) *channels = info.channels;
    if (format) *format = info.format;
    return out;
}

std::vector<float> sine(int64_t frames, int channels, float amplitude, double cyclesPerFrame)
{
    std::vector<float> out(size_t(frames * channels));
    for (int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out[size_t(i * channels + c)] = amplitude * float(std::sin(2 * M_PI * cyclesPerFrame * double(i) + c));
    return out;
}

std::vector<float> notes(int64_t frames, int channels, int rate)
{
    std::vector<float> out(size_t(frames * channels));
    const double note = 0.37 * rate;   // frames per note
    for (int64_t i = 0; i < frames; ++i) {
        const int64_t k = int64_t(double(i) / note);
        const double t = (double(i) - double(k) * note) / rate;   // seconds into the note
        const double level = 0.25 + 0.6 * std::fabs(std::sin(0.9 * double(k) + 0.3));
        const double pitch = 110.0 * std::pow(2.0, double((k * 7) % 24) / 12.0);
        for (int c = 0; c < channels; ++c)
            out[size_t(i * channels + c)] =
                float(level * std::exp(-4.0 * t) * std::sin(2 * M_PI * pitch * (1 + 0.5 * c) * t + c));
    }
    return out;
}

void encodeFfmpeg(const QString& path, const char* codecName, const char* container, int rate, int channels,
                  const std::vector<float>& samples)
{
    av_log_set_level(AV_LOG_QUIET);
    auto fail = [&](const char* what) { throw std::runtime_error(std::string("ffmpeg fixture: ") + what); };
    const QByteArray file = QFile::encodeName(path);
    AVFormatContext* fmt = nullptr;
    if (avformat_alloc_output_context2(&fmt, nullptr, container, file.constData()) < 0)
        fail("container");
    const AVCodec* codec = avcodec_find_encoder_by_name(codecName);
    if (!codec)
        fail("encoder");
    AVStream* st = avformat_new_stream(fmt, nullptr);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->sample_rate = rate;
    av_channel_layout_default(&c->ch_layout, channels);
    c->sample_fmt = AV_SAMPLE_FMT_NONE;
    for (const AVSampleFormat* f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == AV_SAMPLE_FMT_FLTP || (*f == AV_SAMPLE_FMT_S32P && c->sample_fmt != AV_SAMPLE_FMT_FLTP))
            c->sample_fmt = *f;
    if (c->sample_fmt == AV_SAMPLE_FMT_NONE)
        fail("sample format");
    c->time_base = {1, rate};
    if (std::string(codecName) == "aac")
        c->bit_rate = 192000;
    if (fmt->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(c, codec, nullptr) < 0)
        fail("open encoder");
    avcodec_parameters_from_context(st->codecpar, c);
    st->time_base = c->time_base;
    if (avio_open(&fmt->pb, file.constData(), AVIO_FLAG_WRITE) < 0)
        fail("open file");
    // The edit list in the movie's time scale: the default, milliseconds, would round the length.
    AVDictionary* options = nullptr;
    if (std::string(container) == "ipod")
        av_dict_set_int(&options, "movie_timescale", rate, 0);
    const int header = avformat_write_header(fmt, &options);
    av_dict_free(&options);
    if (header < 0)
        fail("header");

    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    const int64_t total = int64_t(samples.size()) / channels;
    const int chunk = c->frame_size > 0 ? c->frame_size : 4096;
    auto drain = [&] {
        while (avcodec_receive_packet(c, pkt) == 0) {
            av_packet_rescale_ts(pkt, c->time_base, st->time_base);
            pkt->stream_index = st->index;
            av_interleaved_write_frame(fmt, pkt);
        }
    };
    for (int64_t at = 0; at < total; at += chunk) {
        const int n = int(std::min<int64_t>(chunk, total - at));
        frame->nb_samples = n;
        frame->format = c->sample_fmt;
        av_channel_layout_copy(&frame->ch_layout, &c->ch_layout);
        frame->sample_rate = rate;
        if (av_frame_get_buffer(frame, 0) < 0)
            fail("frame");
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < channels; ++ch) {
                const float x = samples[size_t((at + i) * channels + ch)];
                switch (c->sample_fmt) {
                case AV_SAMPLE_FMT_FLTP: reinterpret_cast<float*>(frame->extended_data[ch])[i] = x; break;
                case AV_SAMPLE_FMT_S32P:
                    reinterpret_cast<int32_t*>(frame->extended_data[ch])[i] = int32_t(std::lround(x * 2147483647.0));
                    break;
                case AV_SAMPLE_FMT_S16P:
                    reinterpret_cast<int16_t*>(frame->extended_data[ch])[i] = int16_t(std::lround(x * 32767.0));
                    break;
                default: fail("sample format");
                }
            }
        frame->pts = at;
        if (avcodec_send_frame(c, frame) < 0)
            fail("encode");
        av_frame_unref(frame);
        drain();
    }
    avcodec_send_frame(c, nullptr);
    drain();
    av_write_trailer(fmt);
    avio_closep(&fmt->pb);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    avformat_free_context(fmt);
}

} // namespace fixtures
