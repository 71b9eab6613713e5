/*
 * Passes capture halves from the pushing thread to a sink through a ring of fixed cells. push
 * fills a cell, publishes it and signals; the writer thread hands it to the sink and then frees
 * it. Ending raises a stop flag and joins the thread once the ring is drained, and only after that
 * is the sink finished or the stored error thrown.
 */
#include "capturerecorder.h"

#include <cstring>

#include "files/soundfilewriter.h"

namespace zelvane::audio {

namespace {

class soundfilesink final : public recordsink {
public:
    // Six bytes a frame over three bytes a sample gives 2 channels.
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
    const fifoindex::regions room = index.preparetowrite(1);
    if (half.size() != halfbytes || room.total() == 0) {
        lost.fetch_add(1);
        return false;
    }
    std::memcpy(ring.data() + room.first.start * halfbytes, half.data(), halfbytes);
    // Publishing comes after the copy, or the writer could read a half-filled cell.
    index.finishedwrite(1);
    kept.fetch_add(1);
    wake.set();
    return true;
}

void capturerecorder::writer()
{
    for (;;) {
        const fifoindex::regions next = index.preparetoread(1);
        if (next.total() == 0) {
            // A half pushed before finish() set `stopping` is in the ring
            // once `stopping` is seen: look once more before ending.
            if (stopping.load() && index.readable() == 0)
                return;
            wake.wait();
            continue;
        }
        // After a failure cells are still freed unwritten, so push keeps finding room and counting
        // halves as kept.
        if (!failed.load()) {
            try {
                sink->write(std::span(ring).subspan(next.first.start * halfbytes, halfbytes));
            } catch (...) {
                error = std::current_exception();
                failed.store(true);
            }
        }
        // The sink reads straight from the ring, so the cell is freed only now.
        index.finishedread(1);
    }
}

void capturerecorder::endwriter()
{
    // The destructor comes here again after finish, when the thread is already joined.
    if (!thread.joinable())
        return;
    // Set before the wake, or the writer could see no stop and sleep again.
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
