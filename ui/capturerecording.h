// The window's capture recording through its whole life: set up from the
// menu, handed to the stream engine at Start (or at once while streaming),
// finished at Stop, when unchecked, or when its writer fails. The recorder
// (audio/capturerecorder.h) does the writing; this class decides when the
// worker may push into it and when the file is finished.
//
// The worker reads the engine's recorder pointer once per block, so a
// recording taken back while streaming is finished only after the worker has
// completed one more block (poll() sees to it); until then it is "closing".
//
// Threads: window thread only. Failures are shown through the message
// callback, never thrown.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include <QString>

namespace zelvane::audio {
class capturerecorder;
class streamengine;
}

namespace zelvane::ui {

class capturerecording {
public:
    // name: the message box's object name; text and details as it shows them.
    using messagefn = std::function<void(const char* name, const QString& text, const QString& details)>;

    capturerecording(audio::streamengine& engine, messagefn showmessage);
    // Finishes what is still open, as Stop would. The engine's worker must
    // have ended (it may read the recorder until then).
    ~capturerecording();
    capturerecording(const capturerecording&) = delete;
    capturerecording& operator=(const capturerecording&) = delete;

    // A recording is set up (recording now, or from the next Start).
    bool active() const noexcept { return recorder != nullptr; }
    // Whether its writer has stopped on an error; end() then finishes it.
    bool failed() const noexcept;

    // The user chose `target` (the save dialog has asked before naming an
    // existing file, so one that exists may be replaced). False, with the
    // reason shown, when the file cannot be recorded.
    bool begin(const std::filesystem::path& target);
    // Unchecked, or the writer failed: ends the recording.
    void end();

    // Before a Start: a recording set up while stopped begins with its first block.
    void beforestart();
    // After Start or Stop, when no stream runs: a failed Start keeps the
    // recording set up for the next one; a Stop ends it. True when a Stop
    // ended one.
    bool afterstreamended(bool wasstart);
    // The window's stream watch: finishes a closing recording once the worker
    // is past the block that may still have pushed into it.
    void poll();

    // " - recording from Start", " - recording m:ss" or nothing, for the title.
    QString titlepart() const;

private:
    bool running() const noexcept;
    void finish(std::unique_ptr<audio::capturerecorder> done, bool replace);
    void finishclosing();

    audio::streamengine& engine;
    messagefn showmessage;
    std::unique_ptr<audio::capturerecorder> recorder;
    bool replaces = false;  // the user agreed to replace an existing file
    bool inengine = false;
    // Taken back while streaming: the worker may be inside the last push
    // until it has finished one more block; then the file is finished.
    std::unique_ptr<audio::capturerecorder> closing;
    bool closingreplaces = false;
    std::uint64_t closingafter = 0;
};

}  // namespace zelvane::ui
