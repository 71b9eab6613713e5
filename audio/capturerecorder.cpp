/*
 * Moves capture halves from push() through a ring to a thread that feeds the sink. Two growing
 * counters, written and read, tell how full the ring is and which slot comes next. finish() joins
 * that thread before it touches the sink or rethrows a stored write error.
 */
#include "capturerecorder.h"

#include <cstring>

#include "files/soundfilewriter.h"

namespace zelvane::audio {

namespace {

class soundfilesink final : public recordsink {
public:
    soundfilesink(const std::filesystem::path& target, outputcontainer container)
        : writer(target, container, captureframebytes / 3)
    {
    }
    void write(std::span<const std::byte> frames) override { writer.write(frames); }
    void finish(bool replace) override { writer.finish(replace); }

private:
    soundfilewriter writer;
};

}  // namespace

capturerecorder::capturerecorder(const std::filesystem::path& target, outputcontainer container)
    : capturerecorder(std::make_unique<soundfilesink>(target, container))
{
}

capturerecorder::capturerecorder(std::unique_ptr<recordsink> sink)
    : sink(std::move(sink)), ring(ringhalves * halfbytes), thread([this] { writer(); })
{
}

capturerecorder::~capturerecorder()
{
    endwriter();
}

bool capturerecorder::push(std::span<const std::byte> half) noexcept
{
    const std::uint64_t tail = written.load(std::memory_order_relaxed);
    // With written 18 and read 2 the ring is full; once read is 3, the half goes into slot 18 % 16
    // = 2.
    if (half.size() != halfbytes || tail - read.load(std::memory_order_acquire) == ringhalves) {
        lost.fetch_add(1);
        return false;
    }
    std::memcpy(ring.data() + (tail % ringhalves) * halfbytes, half.data(), halfbytes);
    written.store(tail + 1, std::memory_order_release);
    kept.fetch_add(1);
    wake.set();
    return true;
}

void capturerecorder::writer()
{
    for (;;) {
        const std::uint64_t head = read.load(std::memory_order_relaxed);
        if (head == written.load(std::memory_order_acquire)) {
            if (stopping.load())
                return;
            wake.wait();
            continue;
        }
        // After a failure halves are still consumed but dropped, so push() goes on succeeding and
        // counting them as kept.
        if (!failed.load()) {
            try {
                sink->write(std::span(ring).subspan((head % ringhalves) * halfbytes, halfbytes));
            } catch (...) {
                error = std::current_exception();
                failed.store(true);
            }
        }
        // Only now may push() reuse the slot; releasing it earlier could overwrite bytes the sink
        // is reading.
        read.store(head + 1, std::memory_order_release);
    }
}

void capturerecorder::endwriter()
{
    // Already joined when the destructor runs after finish().
    if (!thread.joinable())
        return;
    stopping.store(true);
    wake.set();
    thread.join();
}

std::optional<std::string> capturerecorder::failure() const
{
    if (!failed.load())
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (...) {
        return std::string("unknown error");
    }
}

void capturerecorder::finish(bool replace)
{
    endwriter();
    if (failed.load())
        std::rethrow_exception(error);
    sink->finish(replace);
}

}  // namespace zelvane::audio
