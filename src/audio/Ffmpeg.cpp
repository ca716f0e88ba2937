// FFmpeg: the decoder for what libsndfile cannot open (M4A/AAC, WavPack, other
// containers). Samples are decoded to interleaved float; encoder priming that
// the container declares is dropped by libavcodec itself, end padding that an
// MP4 edit list leaves out is cut here.
#include "audio/Decoders.h"

#include "audio/FfmpegApi.h"

#include "Paths.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace trimly {

namespace {

// The demuxers a session may use, probed by content: formats that hold one
// file's audio. Playlists, concatenations and anything else that opens what
// its text names are refused (a playlist could name a pipe, a network
// address or a file outside an archive).
constexpr const char* singleFileAudio = "wav,w64,aiff,caf,flac,ogg,mp3,aac,mov,wv,matroska,ape,tta,au,asf";

// How long a session may take: ten seconds, and one more for each MiB of the
// file, far above any decoder's speed; a session past it gives up.
std::chrono::steady_clock::duration timeFor(int64_t bytes)
{
    return std::chrono::seconds(10) + std::chrono::seconds(bytes >> 20);
}

// Nothing is opened from inside a file read through our own context.
int openNothing(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    return AVERROR(EPERM);
}

// Where a session reads: a local file by path, or bytes read where they lie
// (an archive entry, say) with a name that hints at the format.
struct Source {
    QByteArray path;
    std::shared_ptr<ByteSource> bytes;
    QByteArray name;
};

// Bytes read where they lie, through a custom AVIOContext: nothing but them.
struct Cursor {
    std::shared_ptr<ByteSource> bytes;
    int64_t at = 0;

    static int read(void* user, uint8_t* to, int size)
    {
        Cursor& c = *static_cast<Cursor*>(user);
        const qint64 n = c.bytes->read(c.at, reinterpret_cast<char*>(to), size);
        if (n < 0)
            return AVERROR(EIO);
        if (n == 0)
            return AVERROR_EOF;
        c.at += n;
        return int(n);
    }
    static int64_t seek(void* user, int64_t offset, int whence)
    {
        Cursor& c = *static_cast<Cursor*>(user);
        if (whence & AVSEEK_SIZE)
            return c.bytes->size();
        const int64_t base = (whence & 3) == SEEK_CUR ? c.at : (whence & 3) == SEEK_END ? c.bytes->size() : 0;
        if (base + offset < 0)
            return -1;
        c.at = base + offset;
        return c.at;
    }
};

// One open decoding session over a file, reading forward only.
struct Session {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    int channels = 0;
    double rate = 0;
    bool drained = false;   // the decoder has given its last frame
    bool flushing = false;  // the demuxer is at its end, the decoder is being emptied
    int64_t lastPts = AV_NOPTS_VALUE;   // time stamp of the last frame given, in the stream's time base

    AVIOContext* io = nullptr;   // bytes where they lie: the context that reads them
    Cursor cursor;

    // When to give up: past the deadline, or when the reader's stop flag (the
    // pointer is the reader's own, set once it is open) says so.
    std::chrono::steady_clock::time_point deadline;
    const std::atomic<bool>* const* stop = nullptr;

    static int interrupted(void* opaque)
    {
        const Session& s = *static_cast<const Session*>(opaque);
        if (s.stop && *s.stop && (*s.stop)->load(std::memory_order_relaxed))
            return 1;
        return std::chrono::steady_clock::now() > s.deadline;
    }

    // A format context that asks interrupted() while it waits or reads.
    bool allocate()
    {
        format = ffmpeg()->avformat_alloc_context();
        if (!format)
            return false;
        format->interrupt_callback.callback = &Session::interrupted;
        format->interrupt_callback.opaque = this;
        return true;
    }

    ~Session()
    {
        ffmpeg()->av_frame_free(&frame);
        ffmpeg()->av_packet_free(&packet);
        ffmpeg()->swr_free(&swr);
        ffmpeg()->avcodec_free_context(&codec);
        ffmpeg()->avformat_close_input(&format);
        if (io) {
            ffmpeg()->av_freep(&io->buffer);
            ffmpeg()->avio_context_free(&io);
        }
    }

    bool open(const Source& source, const std::atomic<bool>* const* stopFlag)
    {
        stop = stopFlag;
        if (source.bytes ? !openSource(source) : !openFile(source.path))
            return false;
        if (ffmpeg()->avformat_find_stream_info(format, nullptr) < 0)
            return false;
        const AVCodec* decoder = nullptr;
        stream = ffmpeg()->av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
        if (stream < 0 || !decoder)
            return false;
        for (unsigned i = 0; i < format->nb_streams; ++i)
            if (int(i) != stream)
                format->streams[i]->discard = AVDISCARD_ALL;
        codec = ffmpeg()->avcodec_alloc_context3(decoder);
        if (!codec || ffmpeg()->avcodec_parameters_to_context(codec, format->streams[stream]->codecpar) < 0)
            return false;
        if (ffmpeg()->avcodec_open2(codec, decoder, nullptr) < 0)
            return false;
        channels = codec->ch_layout.nb_channels;
        rate = codec->sample_rate;
        if (channels < 1 || rate <= 0)
            return false;
        if (ffmpeg()->swr_alloc_set_opts2(&swr, &codec->ch_layout, AV_SAMPLE_FMT_FLT, codec->sample_rate, &codec->ch_layout,
                                codec->sample_fmt, codec->sample_rate, 0, nullptr) < 0 ||
            ffmpeg()->swr_init(swr) < 0)
            return false;
        packet = ffmpeg()->av_packet_alloc();
        frame = ffmpeg()->av_frame_alloc();
        return packet && frame;
    }

    bool openFile(const QByteArray& path)
    {
        // Paths come from project files: read local regular files only, never
        // a URL, a pipe or another protocol that a name could ask for.
        struct stat st{};
        if (::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            return false;
        deadline = std::chrono::steady_clock::now() + timeFor(st.st_size);
        if (!allocate())
            return false;
        AVDictionary* options = nullptr;
        ffmpeg()->av_dict_set(&options, "protocol_whitelist", "file", 0);
        ffmpeg()->av_dict_set(&options, "format_whitelist", singleFileAudio, 0);
        const QByteArray url = "file:" + path;
        const int opened = ffmpeg()->avformat_open_input(&format, url.constData(), nullptr, &options);
        ffmpeg()->av_dict_free(&options);
        return opened >= 0;
    }

    // No protocol at all: the demuxer reads the bytes through our context;
    // the name only helps it guess the format.
    bool openSource(const Source& source)
    {
        constexpr int bufferSize = 1 << 16;
        cursor.bytes = source.bytes;
        auto* buffer = static_cast<unsigned char*>(ffmpeg()->av_malloc(bufferSize));
        if (!buffer)
            return false;
        io = ffmpeg()->avio_alloc_context(buffer, bufferSize, 0, &cursor, &Cursor::read, nullptr, &Cursor::seek);
        if (!io) {
            ffmpeg()->av_freep(&buffer);
            return false;
        }
        deadline = std::chrono::steady_clock::now() + timeFor(source.bytes->size());
        if (!allocate())
            return false;
        format->pb = io;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        // The buffer is all there is: no protocol, and nothing a demuxer
        // would open by name.
        format->io_open = &openNothing;
        AVDictionary* options = nullptr;
        ffmpeg()->av_dict_set(&options, "protocol_whitelist", "none", 0);
        ffmpeg()->av_dict_set(&options, "format_whitelist", singleFileAudio, 0);
        // On a failure the demuxer frees the format context, not our I/O context.
        const int opened = ffmpeg()->avformat_open_input(&format, source.name.constData(), nullptr, &options);
        ffmpeg()->av_dict_free(&options);
        return opened >= 0;
    }

    // Appends the next decoded frame's samples to `out`; 1 when samples came,
    // 0 at the end, -1 on a failure.
    int next(std::vector<float>& out)
    {
        while (!drained) {
            if (interrupted(this) || (cursor.bytes && cursor.bytes->failed()))
                return -1;
            const int got = ffmpeg()->avcodec_receive_frame(codec, frame);
            if (got == 0) {
                lastPts = frame->best_effort_timestamp;
                const int n = frame->nb_samples;
                const size_t at = out.size();
                out.resize(at + size_t(n) * size_t(channels));
                uint8_t* dest = reinterpret_cast<uint8_t*>(out.data() + at);
                const int converted = ffmpeg()->swr_convert(swr, &dest, n, const_cast<const uint8_t**>(frame->extended_data), n);
                ffmpeg()->av_frame_unref(frame);
                if (converted < 0)
                    return -1;
                out.resize(at + size_t(converted) * size_t(channels));
                return 1;
            }
            if (got == AVERROR_EOF) {
                drained = true;
                break;
            }
            if (got != AVERROR(EAGAIN))
                return -1;
            if (flushing)
                return -1;   // the decoder wants input after being told there is none
            const int read = ffmpeg()->av_read_frame(format, packet);
            if (read == AVERROR_EOF) {
                flushing = true;
                if (ffmpeg()->avcodec_send_packet(codec, nullptr) < 0)
                    return -1;
                continue;
            }
            if (read < 0)
                return -1;
            if (packet->stream_index == stream) {
                const int sent = ffmpeg()->avcodec_send_packet(codec, packet);
                ffmpeg()->av_packet_unref(packet);
                // A damaged packet is a decoding failure, never silently skipped.
                if (sent < 0 && sent != AVERROR(EAGAIN))
                    return -1;
            } else {
                ffmpeg()->av_packet_unref(packet);
            }
        }
        return 0;
    }

    // Moves the demuxer to the last point at or before `ts` and empties the
    // decoder; decoding goes on from there.
    bool seekBefore(int64_t ts)
    {
        if (ffmpeg()->av_seek_frame(format, stream, ts, AVSEEK_FLAG_BACKWARD) < 0)
            return false;
        ffmpeg()->avcodec_flush_buffers(codec);
        drained = false;
        flushing = false;
        lastPts = AV_NOPTS_VALUE;
        return true;
    }

    AVRational timeBase() const { return format->streams[stream]->time_base; }
};

class FfmpegReader final : public AudioReader {
public:
    explicit FfmpegReader(Source source) : source(std::move(source)) {}

    bool start()
    {
        session = std::make_unique<Session>();
        pending.clear();
        offset = 0;
        position = 0;
        if (!session->open(source, &stop))
            return false;
        // The first frame tells where frame 0 lies on the stream's clock.
        const int got = session->next(pending);
        if (got < 0)
            return false;
        originPts = got > 0 ? session->lastPts : AV_NOPTS_VALUE;
        end = declaredEnd();
        const AVCodecDescriptor* codec = ffmpeg()->avcodec_descriptor_get(session->codec->codec_id);
        jumps = codec && (codec->props & AV_CODEC_PROP_LOSSLESS) &&
                (!(codec->props & AV_CODEC_PROP_LOSSY) || codec->id == AV_CODEC_ID_WAVPACK);
        return true;
    }

    // Counted by decoding the whole file once: container durations of lossy
    // files are estimates, and regions need the exact length.
    int64_t frames() override
    {
        if (!length) {
            FfmpegReader counter(source);
            counter.stop = stop;
            int64_t total = -1;
            if (counter.start()) {
                total = int64_t(counter.pending.size()) / counter.session->channels;
                std::vector<float> block;
                for (int got; (got = counter.session->next(block)) > 0; block.clear())
                    total += int64_t(block.size()) / counter.session->channels;
                if (!counter.session->drained)
                    total = -1;
                else if (counter.end)
                    total = std::min(total, *counter.end);
            }
            length = total;
        }
        return *length;
    }

    // The declared end, else the container's duration with a margin: lossy
    // durations are estimates.
    int64_t framesAtMost() override
    {
        if (length)
            return *length;
        if (end)
            return *end;
        const AVStream* st = session->format->streams[session->stream];
        double seconds = -1;
        if (st->duration > 0)
            seconds = double(st->duration) * av_q2d(st->time_base);
        else if (session->format->duration > 0)
            seconds = double(session->format->duration) / AV_TIME_BASE;
        // A damaged header can declare any duration: one past what a frame
        // count holds is as unknown as none.
        const double frames = seconds * 1.01 * sampleRate() + sampleRate();
        if (!(seconds >= 0) || !(frames < 0x1p62))
            return -1;
        return int64_t(frames);
    }

    double sampleRate() const override { return session->rate; }
    int channels() const override { return session->channels; }

    // Frame-accurate: the samples that follow are those a reading from the
    // start gives at that frame. Lossless codecs give the same samples however
    // decoding began, so far jumps seek the container to a point a little
    // before the frame and learn from the decoded time stamps where they
    // landed; without usable time stamps, or when the container lands past the
    // point, decoding restarts from the beginning. A lossy decoder carries
    // state from packet to packet for good (AAC's noise substitution draws on
    // one running random sequence), so it decodes on to the frame, from the
    // beginning when the frame lies behind. Either way the frames before the
    // wanted one are decoded and dropped.
    bool seek(int64_t frame) override
    {
        if (frame == position)
            return true;
        const int64_t runIn = std::max<int64_t>(8192, int64_t(sampleRate() / 2));
        const bool near = frame > position && frame - position <= 2 * runIn;
        if (!near && jumps && frame > 2 * runIn && originPts != AV_NOPTS_VALUE) {
            if (!seekContainer(frame - runIn) && !start())   // the container has moved: begin again
                return false;
        } else if (frame < position && !start()) {
            return false;
        }
        return skipTo(frame);
    }

    int64_t read(float* buffer, int64_t count) override
    {
        const int ch = channels();
        if (end)
            count = std::min(count, std::max<int64_t>(0, *end - position));
        int64_t done = 0;
        while (done < count) {
            const int64_t available = int64_t(pending.size()) / ch - offset;
            if (available <= 0) {
                pending.clear();
                offset = 0;
                const int got = session->next(pending);
                if (got < 0)
                    return -1;
                if (got == 0)
                    break;
                continue;
            }
            const int64_t take = std::min(available, count - done);
            std::memcpy(buffer + done * ch, pending.data() + offset * ch, size_t(take * ch) * sizeof(float));
            offset += take;
            done += take;
        }
        position += done;
        return done;
    }

private:
    bool skipTo(int64_t frame)
    {
        const int64_t block = blockFramesFor(channels());
        std::vector<float> scratch(size_t(block) * size_t(channels()));
        while (position < frame) {
            const int64_t got = read(scratch.data(), std::min(frame - position, block));
            if (got <= 0)
                return false;
        }
        return true;
    }

    // MP4 and QuickTime declare the exact length in the edit list (the
    // encoder's priming and end padding left out), which the demuxer gives as
    // the stream's duration; libavcodec drops the priming but decodes the last
    // packet whole, padding and all. Other containers mark their padding in
    // the packets, which libavcodec drops, or give only estimates.
    std::optional<int64_t> declaredEnd() const
    {
        const AVStream* st = session->format->streams[session->stream];
        if (std::strncmp(session->format->iformat->name, "mov,", 4) != 0 || st->duration <= 0 ||
            originPts == AV_NOPTS_VALUE)
            return std::nullopt;
        const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        const AVRational samples{1, int(sampleRate())};
        return std::max<int64_t>(0, ffmpeg()->av_rescale_q(start + st->duration - originPts, st->time_base, samples));
    }

    bool seekContainer(int64_t target)
    {
        const AVRational samples{1, int(sampleRate())};
        const int64_t ts = originPts + ffmpeg()->av_rescale_q(target, samples, session->timeBase());
        if (!session->seekBefore(ts))
            return false;
        pending.clear();
        offset = 0;
        if (session->next(pending) <= 0 || session->lastPts == AV_NOPTS_VALUE)
            return false;
        const int64_t at = ffmpeg()->av_rescale_q(session->lastPts - originPts, session->timeBase(), samples);
        if (at < 0 || at > target)
            return false;
        position = at;
        return true;
    }

    Source source;
    std::unique_ptr<Session> session;
    int64_t originPts = AV_NOPTS_VALUE;   // time stamp of frame 0
    std::vector<float> pending;   // decoded samples not yet handed out
    int64_t offset = 0;           // frames of `pending` already handed out
    int64_t position = 0;         // frame index of the next frame to hand out
    std::optional<int64_t> end;   // the declared length: no frame at or past it is handed out
    bool jumps = false;           // container seeks give the same samples as decoding on
    std::optional<int64_t> length;
};

} // namespace

std::unique_ptr<AudioReader> openFfmpeg(const QString& path)
{
    if (!ffmpeg())
        return nullptr;
    Source source;
    source.path = pathBytes(path);
    auto reader = std::make_unique<FfmpegReader>(std::move(source));
    if (!reader->start())
        return nullptr;
    return reader;
}

std::unique_ptr<AudioReader> openFfmpeg(std::shared_ptr<ByteSource> bytes, const QString& name)
{
    if (!ffmpeg())
        return nullptr;
    Source source;
    source.bytes = std::move(bytes);
    source.name = name.toUtf8();
    auto reader = std::make_unique<FfmpegReader>(std::move(source));
    if (!reader->start())
        return nullptr;
    return reader;
}

} // namespace trimly
