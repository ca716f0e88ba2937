#include "Context.h"

#include "Paths.h"

#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace trimly {

namespace {
std::mutex reporting;
} // namespace

void Context::report(Progress::Stage stage, int done, int total, const QString& file) const
{
    if (!progress)
        return;
    const std::lock_guard<std::mutex> lock(reporting);
    progress(Progress{stage, done, total, lastComponent(file)});
}

Cancelled::Cancelled() : EngineError(pick(QStringLiteral("Cancelled."), QStringLiteral("İptal edildi."))) {}

void throwIfStopped(const Context& context)
{
    if (context.stopped())
        throw Cancelled();
}

int workersFor(const Context& context, size_t jobs)
{
    const int cores = context.threads > 0 ? context.threads : int(std::max(1u, std::thread::hardware_concurrency()));
    return int(std::max<size_t>(1, std::min<size_t>(size_t(cores), jobs)));
}

void runInOrder(const Context& context, size_t count, const std::function<void(size_t)>& job)
{
    const int workers = workersFor(context, count);
    std::mutex lock;
    size_t next = 0;
    size_t failedAt = count;   // the first failing job in order
    std::exception_ptr failure;
    auto work = [&] {
        for (;;) {
            size_t i;
            {
                const std::lock_guard<std::mutex> guard(lock);
                if (next >= failedAt || next >= count || context.stopped())
                    return;
                i = next++;
            }
            try {
                job(i);
            } catch (...) {
                const std::lock_guard<std::mutex> guard(lock);
                if (i < failedAt) {
                    failedAt = i;
                    failure = std::current_exception();
                }
            }
        }
    };
    if (workers == 1) {
        work();
    } else {
        std::vector<std::thread> pool;
        pool.reserve(size_t(workers));
        for (int w = 0; w < workers; ++w)
            pool.emplace_back(work);
        for (std::thread& t : pool)
            t.join();
    }
    if (failure)
        std::rethrow_exception(failure);
    throwIfStopped(context);
}

} // namespace trimly
