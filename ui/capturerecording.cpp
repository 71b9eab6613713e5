#include "capturerecording.h"

#include <exception>
#include <optional>
#include <string>

#include "../audio/capturerecorder.h"
#include "../audio/engine.h"
#include "../audio/files/filefailure.h"
#include "../audio/files/soundfilewriter.h"

namespace zelvane::ui {

capturerecording::capturerecording(audio::streamengine& engine, messagefn showmessage)
    : engine(engine), showmessage(std::move(showmessage))
{
}

capturerecording::~capturerecording()
{
    finishclosing();
    if (recorder)
        finish(std::move(recorder), replaces);
}

bool capturerecording::running() const noexcept
{
    return engine.isrunning();
}

bool capturerecording::failed() const noexcept
{
    return recorder && recorder->failure();
}

bool capturerecording::begin(const std::filesystem::path& target)
{
    const std::optional<outputcontainer> container = containerfor(target);
    try {
        if (!container)
            throw filefailure(target, "unknown file type; use " + std::string(knownextensions));
        // An existing file may be replaced; one that appears later may not.
        replaces = std::filesystem::exists(target);
        refuseunsafetarget(target, nullptr, replaces);
        recorder = std::make_unique<audio::capturerecorder>(target, *container);
    } catch (const std::exception& error) {
        showmessage("recordfailure", QStringLiteral("The capture cannot be recorded."),
                    QString::fromLocal8Bit(error.what()));
        return false;
    }
    // Streaming: from the next block on. Stopped: from the next Start.
    if (running()) {
        engine.setrecorder(recorder.get());
        inengine = true;
    }
    return true;
}

void capturerecording::end()
{
    if (!recorder)
        return;
    engine.setrecorder(nullptr);
    if (inengine && running()) {
        // The worker reads the recorder once per block: it is finished after
        // the worker has completed the block it may be in now.
        finishclosing();  // cannot happen twice within a block
        closing = std::move(recorder);
        closingreplaces = replaces;
        closingafter = engine.blocks();
    } else {
        finish(std::move(recorder), replaces);
    }
    inengine = false;
}

void capturerecording::beforestart()
{
    if (recorder && !running()) {
        engine.setrecorder(recorder.get());
        inengine = true;
    }
}

bool capturerecording::afterstreamended(bool wasstart)
{
    // The worker has ended: one that waited for its last block can be
    // finished at once.
    finishclosing();
    if (wasstart) {
        engine.setrecorder(nullptr);
        inengine = false;
        return false;
    }
    if (!inengine)
        return false;
    end();
    return true;
}

void capturerecording::poll()
{
    if (closing && (!running() || engine.blocks() > closingafter))
        finishclosing();
}

void capturerecording::finishclosing()
{
    if (closing)
        finish(std::move(closing), closingreplaces);
}

void capturerecording::finish(std::unique_ptr<audio::capturerecorder> done, bool replace)
{
    const std::uint64_t lost = done->losthalves();
    // Set up and given up before any block: no file at all.
    if (done->recordedhalves() == 0 && lost == 0)
        return;
    try {
        done->finish(replace);
    } catch (const std::exception& error) {
        showmessage("recordfailure", QStringLiteral("The recording could not be completed."),
                    QString::fromLocal8Bit(error.what()));
        return;
    }
    if (lost > 0)
        showmessage("recordfailure", QStringLiteral("The recording has gaps."),
                    QStringLiteral("%1 blocks of a quarter second were lost because the disk did not keep up; "
                                   "the file holds the rest.")
                        .arg(lost));
}

QString capturerecording::titlepart() const
{
    if (!recorder)
        return {};
    if (!inengine)
        return QStringLiteral(" - recording from Start");
    // Each recorded block is a quarter of a second of capture.
    const std::uint64_t seconds = recorder->recordedhalves() / 4;
    return QStringLiteral(" - recording %1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace zelvane::ui
