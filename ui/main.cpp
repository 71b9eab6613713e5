// Zelvane: the window. Opens the sound devices through PortAudio, builds the
// main window (device lists, then the processing state) and runs until the
// window closes.
#include <memory>

#include <QWidget>

#include "../audio/portaudio/paplatform.h"
#include "entry.h"
#include "zelvaneform.h"

int main(int argc, char** argv)
{
    return zelvane::ui::runapplication(argc, argv, []() -> std::unique_ptr<QWidget> {
        return std::make_unique<TZelvaneform>(zelvane::audio::openportaudio());
    });
}
