#include "audio/FfmpegApi.h"

#include <dlfcn.h>

#include <string>

namespace trimly {

namespace {

// The same major versions the program was built against: their ABI is the one
// the headers describe.
void* openLibrary(const char* name, int major)
{
    const std::string file = std::string("lib") + name + ".so." + std::to_string(major);
    return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

FfmpegApi* load()
{
    void* libraries[] = {
        openLibrary("avutil", LIBAVUTIL_VERSION_MAJOR),
        openLibrary("swresample", LIBSWRESAMPLE_VERSION_MAJOR),
        openLibrary("avcodec", LIBAVCODEC_VERSION_MAJOR),
        openLibrary("avformat", LIBAVFORMAT_VERSION_MAJOR),
    };
    for (void* library : libraries)
        if (!library)
            return nullptr;
    auto* api = new FfmpegApi;
    auto find = [&](const char* symbol) -> void* {
        for (void* library : libraries)
            if (void* address = dlsym(library, symbol))
                return address;
        return nullptr;
    };
    bool complete = true;
#define ZT_FFMPEG_FIND(name)                                                \
    api->name = reinterpret_cast<decltype(api->name)>(find(#name));         \
    complete = complete && api->name;
    ZT_FFMPEG_FUNCTIONS(ZT_FFMPEG_FIND)
#undef ZT_FFMPEG_FIND
    if (!complete) {
        delete api;
        return nullptr;
    }
    // FFmpeg logs to standard error by default; the command line writes nothing there.
    api->av_log_set_level(AV_LOG_QUIET);
    return api;
}

} // namespace

const FfmpegApi* ffmpeg()
{
    static const FfmpegApi* api = load();   // loaded once, thread-safely; kept for the process
    return api;
}

} // namespace trimly
