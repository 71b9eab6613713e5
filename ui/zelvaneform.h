// The main window: the sliders that drive the processing, the two device
// lists, the Start/Stop button and File menu, the four needle meters and the
// "CD-4" lamp. Its constructor also lists the devices, builds the processing
// state once per run and takes up the settings File, Store config kept
// (storedconfig.h); a stored file that cannot be read is named in the status
// bar and the initial settings are used.
//
// The decode: the CD-4 chain unless Options, Standard chain is checked (the
// fixed-point chain bit for bit, the sliders with their original meanings);
// in the CD-4 chain the separation sliders trim each side's difference gain
// and the spin boxes beside the "Auto" buttons its delay (windowsettings.h
// gives the mapping), on top of the calibration profile File, Calibration…
// loads. Options holds the worn-record switches and the capture's curve,
// View the rear monitor. Every change reaches the worker from its next block
// as one whole set of chain settings.
//
// The "Auto" buttons: without a stream, the lamp test they always had
// (beside "30kHz level" it lights the lamp, beside "Lch separation" it
// darkens it, beside "Rch separation" nothing); with one, a second's
// measurement (autotrim.h) that sets the threshold or that side's trims and
// says in the status bar what it measured, or why it set nothing.
//
// Threads: everything here runs on the window thread. The stream engine's
// worker never calls the window; it talks to the enginelink the window owns
// (the settings through a triple buffer, block results through a ring).
//
// Lifetime: exactly one window exists at a time; Zelvaneform points to it from
// the first statement of its constructor until its destructor, and is null
// again when the constructor throws. A running stream is stopped when the
// window closes, and at the latest in the destructor, before the processing
// state and the sound platform go away.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <QMainWindow>

#include "../audio/devices.h"
#include "../audio/engine.h"
#include "../audio/platform.h"
#include "../dsp/dspstate.h"
#include "autotrim.h"
#include "capturerecording.h"
#include "enginelink.h"
#include "windowsettings.h"

class QAction;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QScrollBar;
class QTimer;

namespace zelvane::ui {
class carrierview;
class needlemeter;
}

class TZelvaneform : public QMainWindow {
    Q_OBJECT

public:
    // Takes over the sound platform; it is released after the stream has
    // stopped. Throws what listing the devices or building the state throws.
    explicit TZelvaneform(std::unique_ptr<zelvane::audio::platform> sound, QWidget* parent = nullptr);
    ~TZelvaneform() override;

    // Starts (true) or stops (false) the stream and sets the Start/Stop
    // controls from the outcome; returns whether a stream runs. A failed start
    // shows nothing but the stopped state. After a stop the worker's last
    // results, the dark lamp included, are already shown.
    bool StartStop(bool start);
    bool running() const noexcept;

    // Lamp red when on, the window's button face when off.
    void ShowCarrier(bool on);

    // The controls, named as their object names.
    QComboBox* PlayDevList = nullptr;
    QComboBox* RecDevList = nullptr;
    QScrollBar* lev30k = nullptr;
    QScrollBar* levsepL = nullptr;
    QScrollBar* levsepR = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* CD4rader = nullptr;
    QPushButton* Auto30k = nullptr;
    QPushButton* AutosepLch = nullptr;
    QPushButton* AutosepRch = nullptr;
    QPushButton* btnStartStop = nullptr;
    QMenuBar* MainMenu1 = nullptr;
    QMenu* File1 = nullptr;
    QAction* menuStart = nullptr;
    QAction* menuStop = nullptr;
    QAction* N1 = nullptr;
    QAction* menuStoreConfig = nullptr;
    QAction* Close1 = nullptr;
    QAction* menuClose = nullptr;
    zelvane::ui::needlemeter* levCH1 = nullptr;
    zelvane::ui::needlemeter* levCH2 = nullptr;
    zelvane::ui::needlemeter* levCH3 = nullptr;
    zelvane::ui::needlemeter* levCH4 = nullptr;
    QScrollBar* levgain = nullptr;
    QLabel* Label4 = nullptr;

    // Beside the controls above: the delay trims, File's "Calibration…", the
    // "View" menu with the carrier view and the rear monitor, the "Options"
    // menu with the chain, the clock, the capture curve and the worn-record
    // switches, and "Help".
    QDoubleSpinBox* delaysepL = nullptr;  // µs, beside AutosepLch
    QDoubleSpinBox* delaysepR = nullptr;
    QAction* menuRecord = nullptr;  // File, after Stop: "Record capture…" (checkable)
    QAction* menuCalibration = nullptr;  // File, before Store config
    QMenu* View1 = nullptr;
    QAction* menuCarrier = nullptr;
    QAction* menuMonitorDifference = nullptr;
    QMenu* Options1 = nullptr;
    QAction* menuStandard = nullptr;
    QAction* menuFollow = nullptr;
    QAction* menuCaptureFlat = nullptr;
    QAction* menuCaptureRiaa = nullptr;
    QAction* menuDeclick = nullptr;
    QAction* menuSoftBlend = nullptr;
    QAction* menuCrosstalk = nullptr;
    QAction* menuTrackCarrier = nullptr;
    QAction* menuForceDifference = nullptr;
    QLabel* statusline = nullptr;     // the status bar's latest word (Auto, Store config, ...)
    QLabel* profilestatus = nullptr;  // the status bar's note of the profile
    QMenu* Help1 = nullptr;
    QAction* menuAbout = nullptr;  // Help: "About Zelvane" (ui/aboutbox.h)
    zelvane::ui::carrierview* carrierview = nullptr;

    // The device tables behind the two lists.
    const zelvane::audio::devicetables& devicetables() const noexcept { return devices; }
    // The engine, for what it counts (dropouts, blocks).
    const zelvane::audio::streamengine& streamengine() const noexcept { return *engine; }

    // The clock against which a capture that delivers nothing counts as
    // dead (2 s); tests that move the simulated hardware by hand set their own.
    using clockfn = std::function<std::chrono::steady_clock::time_point()>;
    void setclock(clockfn now) { clock = std::move(now); }

    // Where "Record capture…" asks for the file: a save dialog that asks
    // before it names an existing file. Empty: the user cancelled.
    using filechooserfn = std::function<QString()>;
    void setfilechooser(filechooserfn choose) { choosefile = std::move(choose); }
    // Whether a recording is set up (recording from the next Start or block).
    bool recording() const noexcept { return recorder && recorder->active(); }

    // Where "Calibration…" asks for the profile (an open dialog by default).
    void setprofilechooser(filechooserfn choose) { chooseprofile = std::move(choose); }
    // Reads a profile on the window thread; one that cannot be read brings a
    // message box naming the file and the line, and changes nothing.
    bool loadprofile(const QString& path);
    // File, Store config; false (and a message box) when it cannot be written.
    bool storeconfig();

    // What the window holds now, and what the worker decodes with.
    const zelvane::ui::windowsettings& settings() const noexcept { return current; }
    // The status bar's latest word.
    QString statusmessage() const;
    // An "Auto" measurement is going on.
    bool measuring() const noexcept { return automeasuring != nullptr; }

public Q_SLOTS:
    void Auto30kClick();
    void AutosepLchClick();
    void AutosepRchClick();
    void btnStartStopClick();
    void menuStartClick();
    void menuStopClick();
    void PlayDevListSelect();
    void RecDevListSelect();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildcontrols();
    void buildmenu();
    void buildextras();
    void showstreamstate(bool streaming);
    void showblock(const zelvane::ui::shownblock& block);
    void warnstartfailed();
    void warnbandlimited();
    void watchstream();
    void showtitle();
    void showmessage(const char* name, const QString& text, const QString& details);
    void recordclicked(bool on);
    void startrecording(const QString& path);
    void endrecording();
    void buildswitches();
    void applysettings(const zelvane::ui::windowsettings& settings);
    void restoreconfig();
    void publish();
    void showtrims();
    void showprofile();
    void say(const QString& text);
    void startauto(zelvane::ui::autotarget target);
    void autoblock();
    void stopauto(const QString& why);
    void saynostream();

    std::unique_ptr<zelvane::audio::platform> sound;
    zelvane::audio::devicetables devices;
    std::unique_ptr<zelvane::ui::enginelink> link;
    std::unique_ptr<zelvane::dspstate> state;
    std::unique_ptr<zelvane::audio::streamengine> engine;

    // While streaming: the engine's fault and dropout counts, polled.
    QTimer* streamwatch = nullptr;
    clockfn clock = [] { return std::chrono::steady_clock::now(); };
    std::uint64_t shownxruns = 0;
    QString shownclock;  // the clock line in the lamp's tool tip
    bool tearingdown = false;  // the destructor runs: no more message boxes

    // The capture recording: set up by the menu, handed to the engine at
    // Start (or at once while streaming), finished at Stop or when unchecked.
    filechooserfn choosefile;
    std::unique_ptr<zelvane::ui::capturerecording> recorder;

    // The settings as the controls show them; every change is published.
    zelvane::ui::windowsettings current;
    filechooserfn chooseprofile;
    std::unique_ptr<zelvane::ui::automeasure> automeasuring;
};

// The one main window, for code outside its own handlers.
extern TZelvaneform* Zelvaneform;
