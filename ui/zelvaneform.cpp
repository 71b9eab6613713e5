#include "zelvaneform.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTimer>

#include <filesystem>

#include "../audio/calibrationfile.h"
#include "../dsp/calibrationprofile.h"
#include "aboutbox.h"
#include "capturerecording.h"
#include "carrierview.h"
#include "comboview.h"
#include "needlemeter.h"
#include "storedconfig.h"

TZelvaneform* Zelvaneform = nullptr;

// The resources live in a static library, whose initialiser the linker would
// otherwise drop; the macro must be used outside any namespace.
static void loadresources()
{
    Q_INIT_RESOURCE(zelvane);
}

namespace {

using zelvane::ui::needlemeter;
using zelvane::ui::slider;

// The client area below the menu bar, in pixels at 96 DPI; Qt scales it
// with the display.
constexpr int clientwidth = 484;
constexpr int clientheight = 233;

// Character heights in pixels: the window's font and the lamp's own.
constexpr int fontpixels = 11;
constexpr int lampfontpixels = 16;

QFont tahoma(int pixels)
{
    QFont font;
    // Where Tahoma is missing, a face of about its width keeps the captions
    // inside their places; failing those, fontconfig picks a sans-serif one.
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                      QStringLiteral("DejaVu Sans Condensed")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixels);
    return font;
}

template <class W>
W* place(W* widget, const char* name, int left, int top, int width, int height)
{
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

// A label sizes itself to its caption; only its top-left corner is fixed.
QLabel* label(QWidget* parent, const char* name, const QString& caption, int left, int top)
{
    auto* l = new QLabel(caption, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->move(left, top);
    l->adjustSize();
    return l;
}

QScrollBar* scrollbar(QWidget* parent, const char* name, int maximum, int left, int top, int width)
{
    auto* bar = place(new QScrollBar(Qt::Horizontal, parent), name, left, top, width, 17);
    // Qt's page step is both the step by page and the thumb's length; 1 keeps
    // every position from 0 to the maximum reachable and steps a page by 1.
    bar->setRange(0, maximum);
    bar->setSingleStep(1);
    bar->setPageStep(1);
    bar->setValue(0);
    bar->setFocusPolicy(Qt::StrongFocus);
    return bar;
}

QPushButton* button(QWidget* parent, const char* name, const QString& caption, int left, int top, int width,
                    int height)
{
    auto* b = place(new QPushButton(caption, parent), name, left, top, width, height);
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

QComboBox* devicelist(QWidget* parent, const char* name, int left, int top)
{
    auto* combo = place(new QComboBox(parent), name, left, top, 145, 21);
    // A drop-down list with an edit field; typing in it adds no item, so the
    // items stay in step with the device table.
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    return combo;
}

// A delay trim in µs, within the chain's limit, a tenth of a µs a step
// (1 µs of delay error limits separation to about 28 dB at 6.3 kHz).
QDoubleSpinBox* delaybox(QWidget* parent, const char* name, int left, int top, const QString& side)
{
    auto* box = place(new QDoubleSpinBox(parent), name, left, top, 36, 17);
    box->setButtonSymbols(QAbstractSpinBox::NoButtons);
    box->setRange(-zelvane::ui::delaytrimlimitus, zelvane::ui::delaytrimlimitus);
    box->setDecimals(1);
    box->setSingleStep(0.1);
    box->setValue(0);
    box->setAlignment(Qt::AlignRight);
    box->setToolTip(QStringLiteral("Delay trim of the %1 difference against the sum, µs (CD-4 chain; positive "
                                   "delays the difference)")
                        .arg(side));
    return box;
}

// After the items are in: no item chosen, the list's name in the edit field.
void showinitialtext(QComboBox* combo)
{
    combo->setCurrentIndex(-1);
    combo->setEditText(combo->objectName());
}

}  // namespace

TZelvaneform::TZelvaneform(std::unique_ptr<zelvane::audio::platform> soundplatform, QWidget* parent)
try : QMainWindow(parent), sound(std::move(soundplatform)) {
    // The device listing below reaches the lists through the window, so the
    // window is known before any of its own work is done.
    Zelvaneform = this;

    // The window and its controls, with their settings.
    link = std::make_unique<zelvane::ui::enginelink>(
        *this, [this](bool streaming) { showstreamstate(streaming); },
        [this](const zelvane::ui::shownblock& block) { showblock(block); });
    buildcontrols();
    buildmenu();

    // The device lists, playback first.
    zelvane::ui::comboview playview(*PlayDevList);
    zelvane::ui::comboview recview(*RecDevList);
    zelvane::audio::listdevices(*sound, devices, playview, recview);
    showinitialtext(PlayDevList);
    showinitialtext(RecDevList);

    // The processing state, built in its fixed order (coefficient tables,
    // the ten FIRs, the oscillator tables, the six equalisers), then the
    // stream engine that runs on it and starts its own capture size at 0.
    state = std::make_unique<zelvane::dspstate>();
    engine = std::make_unique<zelvane::audio::streamengine>(*sound, *state, devices, *link);
    recorder = std::make_unique<zelvane::ui::capturerecording>(
        *engine, [this](const char* name, const QString& text, const QString& details) {
            showmessage(name, text, details);
        });

    // Beside the window: the carrier view, reading the engine's capture slot.
    buildextras();

    // The initial settings, then what File, Store config kept.
    applysettings(current);
    restoreconfig();
} catch (...) {
    Zelvaneform = nullptr;
}

TZelvaneform::~TZelvaneform()
{
    // The view reads the engine's slot: it goes first. The engine's own end
    // stops a stream quietly and joins the worker, which reads the link, the
    // state and the recorder: all three outlive it. A recording still going
    // then ends as at Stop, with no one left to show a failure.
    tearingdown = true;
    automeasuring.reset();
    delete carrierview;
    engine.reset();
    recorder.reset();
    state.reset();
    Zelvaneform = nullptr;
}

void TZelvaneform::buildcontrols()
{
    loadresources();
    setObjectName(QStringLiteral("Zelvaneform"));
    setWindowTitle(QStringLiteral("Zelvane"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/zelvane.png")));
    setFont(tahoma(fontpixels));

    // The window's colour is the button face, the lamp's dark colour.
    QPalette colours = palette();
    colours.setColor(QPalette::Window, colours.color(QPalette::Button));
    setPalette(colours);

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    client->setFixedSize(clientwidth, clientheight);
    setCentralWidget(client);

    // In the order of creation.
    Label1 = label(client, "Label1", QStringLiteral("30kHz level"), 8, 8);
    Label2 = label(client, "Label2", QStringLiteral("Lch separation"), 8, 40);
    Label3 = label(client, "Label3", QStringLiteral("Rch separation"), 6, 72);

    CD4rader = new QLabel(QStringLiteral("CD-4"), client);
    CD4rader->setObjectName(QStringLiteral("CD4rader"));
    CD4rader->setFont(tahoma(lampfontpixels));
    CD4rader->setAutoFillBackground(true);
    CD4rader->move(126, 152);
    CD4rader->adjustSize();
    ShowCarrier(false);

    levCH1 = place(new needlemeter(client), "levCH1", 27, 108, 81, 49);  // front-left
    levCH2 = place(new needlemeter(client), "levCH2", 27, 163, 81, 49);  // back-left
    levCH3 = place(new needlemeter(client), "levCH3", 184, 108, 81, 49); // front-right
    levCH4 = place(new needlemeter(client), "levCH4", 184, 163, 81, 49); // back-right

    Label4 = label(client, "Label4", QStringLiteral("PreGain"), 323, 176);

    PlayDevList = devicelist(client, "PlayDevList", 288, 105);
    RecDevList = devicelist(client, "RecDevList", 288, 132);

    lev30k = scrollbar(client, "lev30k", 100, 84, 8, 289);
    levsepL = scrollbar(client, "levsepL", 100, 84, 40, 289);
    levsepR = scrollbar(client, "levsepR", 100, 84, 72, 289);

    Auto30k = button(client, "Auto30k", QStringLiteral("Auto"), 379, 8, 65, 17);
    AutosepLch = button(client, "AutosepLch", QStringLiteral("Auto"), 379, 40, 65, 17);
    AutosepRch = button(client, "AutosepRch", QStringLiteral("Auto"), 379, 71, 65, 17);
    btnStartStop = button(client, "btnStartStop", QStringLiteral("Start"), 114, 113, 64, 33);

    levgain = scrollbar(client, "levgain", 8, 288, 195, 113);

    delaysepL = delaybox(client, "delaysepL", 447, 40, QStringLiteral("left"));
    delaysepR = delaybox(client, "delaysepR", 447, 71, QStringLiteral("right"));

    QWidget* const taborder[] = {PlayDevList, RecDevList, lev30k, levsepL, levsepR, Auto30k, AutosepLch,
                                 AutosepRch, delaysepL, delaysepR, btnStartStop, levgain};
    for (std::size_t i = 1; i < std::size(taborder); ++i)
        setTabOrder(taborder[i - 1], taborder[i]);

    // The worker reads the settings (and the positions in them) from the
    // link, which follows every move.
    const std::pair<QScrollBar*, slider> positions[] = {
        {lev30k, slider::lev30k}, {levgain, slider::levgain}, {levsepL, slider::levsepL}, {levsepR, slider::levsepR}};
    for (auto [bar, which] : positions)
        connect(bar, &QScrollBar::valueChanged, this, [this, which](int value) {
            link->setposition(which, value);
            switch (which) {
            case slider::lev30k: current.chain.threshold = value; break;
            case slider::levgain: current.chain.pregain = value; break;
            case slider::levsepL: current.separation()[0] = value; break;
            case slider::levsepR: current.separation()[1] = value; break;
            }
            showtrims();
            publish();
        });
    for (int side = 0; side < 2; ++side)
        connect(side == 0 ? delaysepL : delaysepR, &QDoubleSpinBox::valueChanged, this, [this, side](double us) {
            current.delayus[static_cast<std::size_t>(side)] = us;
            publish();
        });

    connect(Auto30k, &QPushButton::clicked, this, &TZelvaneform::Auto30kClick);
    connect(AutosepLch, &QPushButton::clicked, this, &TZelvaneform::AutosepLchClick);
    connect(AutosepRch, &QPushButton::clicked, this, &TZelvaneform::AutosepRchClick);
    connect(btnStartStop, &QPushButton::clicked, this, &TZelvaneform::btnStartStopClick);
    // "activated" is the user's choice only, never a change made by the program.
    connect(PlayDevList, &QComboBox::activated, this, &TZelvaneform::PlayDevListSelect);
    connect(RecDevList, &QComboBox::activated, this, &TZelvaneform::RecDevListSelect);
}

void TZelvaneform::buildmenu()
{
    MainMenu1 = new QMenuBar(this);
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    setMenuBar(MainMenu1);

    File1 = MainMenu1->addMenu(QStringLiteral("File"));
    File1->setObjectName(QStringLiteral("File1"));
    auto item = [this](const char* name, const QString& caption) {
        QAction* action = caption.isEmpty() ? File1->addSeparator() : File1->addAction(caption);
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    menuStart = item("menuStart", QStringLiteral("Start"));
    menuStop = item("menuStop", QStringLiteral("Stop"));
    menuRecord = item("menuRecord", QStringLiteral("Record capture…"));
    menuRecord->setCheckable(true);
    N1 = item("N1", {});
    menuCalibration = item("menuCalibration", QStringLiteral("Calibration…"));
    menuStoreConfig = item("menuStoreConfig", QStringLiteral("Store config"));
    Close1 = item("Close1", {});
    menuClose = item("menuClose", QStringLiteral("Close"));
    menuStop->setEnabled(false);

    connect(menuStart, &QAction::triggered, this, &TZelvaneform::menuStartClick);
    connect(menuStop, &QAction::triggered, this, &TZelvaneform::menuStopClick);
    connect(menuRecord, &QAction::triggered, this, &TZelvaneform::recordclicked);
    connect(menuCalibration, &QAction::triggered, this, [this] {
        const QString path =
            chooseprofile ? chooseprofile()
                          : QFileDialog::getOpenFileName(this, QStringLiteral("Calibration profile"), QString(),
                                                         QStringLiteral("Calibration profiles (*.profile *.txt);;"
                                                                        "All files (*)"));
        if (!path.isEmpty())
            loadprofile(path);
    });
    connect(menuStoreConfig, &QAction::triggered, this, &TZelvaneform::storeconfig);

    // Below the client area: what Auto measured, what was stored or could
    // not be read, and the profile in force.
    // A line of its own, not the bar's passing message, which the menus'
    // status tips would wipe as the pointer moves over them; two lines
    // high, so that the window keeps its size whatever it says.
    statusline = new QLabel(this);
    statusline->setObjectName(QStringLiteral("statusline"));
    statusline->setWordWrap(true);
    statusline->setFixedHeight(2 * QFontMetrics(font()).lineSpacing() + 2);
    statusline->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    profilestatus = new QLabel(this);
    profilestatus->setObjectName(QStringLiteral("profilestatus"));
    statusBar()->setObjectName(QStringLiteral("statusbar"));
    statusBar()->setSizeGripEnabled(false);
    statusBar()->addWidget(statusline, 1);
    statusBar()->addPermanentWidget(profilestatus);

    // The client area keeps its designed size; the window is as large as the
    // menu bar, the client area and the status bar together, and the user
    // cannot resize it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void TZelvaneform::buildextras()
{
    carrierview = new zelvane::ui::carrierview(
        engine->captureview,
        [this] {
            return zelvane::ui::gatepositions{lev30k->value(), levgain->value(),
                                              current.chain.kind == zelvane::chainkind::standard};
        },
        this);
    connect(carrierview, &zelvane::ui::carrierview::bandlimited, this, &TZelvaneform::warnbandlimited);
    // The gate's mark and the blend's start follow the positions that set them.
    for (QScrollBar* bar : {lev30k, levgain})
        connect(bar, &QScrollBar::valueChanged, carrierview, qOverload<>(&QWidget::update));

    View1 = MainMenu1->addMenu(QStringLiteral("View"));
    View1->setObjectName(QStringLiteral("View1"));
    menuCarrier = View1->addAction(QStringLiteral("Carrier…"));
    menuCarrier->setObjectName(QStringLiteral("menuCarrier"));
    connect(menuCarrier, &QAction::triggered, this, [this] {
        carrierview->show();
        carrierview->raise();
        carrierview->activateWindow();
    });
    // The demodulated difference alone in the rears: what the carrier gives,
    // to hear whether the clicks, noise or distortion come from it.
    menuMonitorDifference = View1->addAction(QStringLiteral("Monitor the difference"));
    menuMonitorDifference->setObjectName(QStringLiteral("menuMonitorDifference"));
    menuMonitorDifference->setCheckable(true);
    connect(menuMonitorDifference, &QAction::toggled, this, [this](bool on) {
        current.chain.monitor = on ? zelvane::rearmonitor::difference : zelvane::rearmonitor::matrix;
        publish();
    });

    Options1 = MainMenu1->addMenu(QStringLiteral("Options"));
    Options1->setObjectName(QStringLiteral("Options1"));
    // Unchecked at start: the CD-4 chain, for records as they were cut.
    // Checked, the fixed-point chain bit for bit from the next block, its
    // sliders at their own positions.
    menuStandard = Options1->addAction(QStringLiteral("Standard chain"));
    menuStandard->setObjectName(QStringLiteral("menuStandard"));
    menuStandard->setCheckable(true);
    connect(menuStandard, &QAction::toggled, this, [this](bool on) {
        current.chain.kind = on ? zelvane::chainkind::standard : zelvane::chainkind::cd4;
        // Each chain has its own pair of separation positions.
        const std::array<int, 2> positions = current.separation();
        levsepL->setValue(positions[0]);
        levsepR->setValue(positions[1]);
        showtrims();
        publish();
    });
    // Checked at start: a playback device on another clock is followed once
    // its drift is measured, and until then (and for ever where the two
    // share a clock) the output is exactly as decoded. Unchecked, the next
    // Start never resamples and puts drift right by skipping or repeating.
    menuFollow = Options1->addAction(QStringLiteral("Follow the playback clock"));
    menuFollow->setObjectName(QStringLiteral("menuFollow"));
    menuFollow->setCheckable(true);
    menuFollow->setChecked(true);
    connect(menuFollow, &QAction::toggled, this, [this](bool on) { current.follow = on; });
    buildswitches();

    Help1 = MainMenu1->addMenu(QStringLiteral("Help"));
    Help1->setObjectName(QStringLiteral("Help1"));
    menuAbout = Help1->addAction(QStringLiteral("About Zelvane"));
    menuAbout->setObjectName(QStringLiteral("menuAbout"));
    connect(menuAbout, &QAction::triggered, this, [this] { zelvane::ui::showabout(this); });

    connect(carrierview, &zelvane::ui::carrierview::blocktaken, this, &TZelvaneform::autoblock);
    carrierview->setforceaction(menuForceDifference);

    // Four looks a second: as often as blocks come, well inside the 2 s
    // after which a silent capture counts as dead.
    streamwatch = new QTimer(this);
    streamwatch->setInterval(250);
    connect(streamwatch, &QTimer::timeout, this, &TZelvaneform::watchstream);
}

void TZelvaneform::showmessage(const char* name, const QString& text, const QString& details)
{
    if (tearingdown)
        return;
    // Not modal: the user may read it while changing the setup, and the
    // window goes on showing the stream (or its end).
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Zelvane"), text, QMessageBox::Ok, this);
    box->setObjectName(QString::fromLatin1(name));
    box->setInformativeText(details);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void TZelvaneform::warnstartfailed()
{
    // Most often there is no sound server and no sound card: say so rather
    // than leave the user with a button that reads "Start" again.
    const std::string reason = engine->failurereason();
    showmessage("startfailure", QStringLiteral("The stream could not start."),
                QStringLiteral("%1 failed: %2")
                    .arg(QString::fromUtf8(zelvane::audio::describe(engine->failedstep())),
                         reason.empty() ? QStringLiteral("no reason given") : QString::fromStdString(reason)));
}

void TZelvaneform::warnbandlimited()
{
    showmessage("bandlimitwarning", QStringLiteral("No audio above 24 kHz arrives from the capture device."),
                QStringLiteral("The sound server seems to run at 48 kHz and to resample the 96 kHz stream, "
                               "which removes the 30 kHz carrier: the output cannot be decoded.\n\n"
                               "Keep the server at 96000 Hz. PulseAudio: default-sample-rate = 96000 and "
                               "avoid-resampling = yes in daemon.conf. PipeWire: default.clock.allowed-rates = "
                               "[ 96000 ], or at run time: pw-metadata -n settings 0 clock.force-rate 96000."));
}

void TZelvaneform::watchstream()
{
    // A recording unchecked while streaming is finished once the worker is
    // past the block that may still have been pushing into it.
    recorder->poll();
    if (!running())
        return;
    if (const std::optional<std::string> fault = engine->fault(clock())) {
        StartStop(false);
        showmessage("streamfault", QStringLiteral("The stream has stopped."), QString::fromStdString(*fault));
    } else if (recorder->failed()) {
        endrecording();  // the writer has stopped: the file is finished with what it has, or the reason shown
    }
    showtitle();
}

void TZelvaneform::recordclicked(bool on)
{
    if (!on) {
        endrecording();
        return;
    }
    QString path = choosefile ? choosefile()
                              : QFileDialog::getSaveFileName(this, QStringLiteral("Record capture"), QString(),
                                                             QStringLiteral("Sound files (*.flac *.wav *.w64)"));
    if (path.isEmpty()) {
        menuRecord->setChecked(false);
        return;
    }
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".flac");
    startrecording(path);
}

void TZelvaneform::startrecording(const QString& path)
{
    if (!recorder->begin(path.toStdString())) {
        menuRecord->setChecked(false);
        return;
    }
    showtitle();
}

void TZelvaneform::endrecording()
{
    menuRecord->setChecked(false);
    recorder->end();
    showtitle();
}

void TZelvaneform::showtitle()
{
    const zelvane::audio::xruncounts xruns = engine->xruns();
    const QString clock = zelvane::ui::carrierview::clocktext(engine->follow());
    if (xruns.total() != shownxruns || clock != shownclock || CD4rader->toolTip().isEmpty()) {
        shownxruns = xruns.total();
        shownclock = clock;
        CD4rader->setToolTip(QStringLiteral("Dropouts since Start: %1\n(capture overflows %2, playback underflows "
                                            "%3, late blocks %4)\n%5")
                                 .arg(xruns.total())
                                 .arg(xruns.captureoverflows)
                                 .arg(xruns.playbackunderflows)
                                 .arg(xruns.lateblocks)
                                 .arg(clock));
    }
    if (carrierview)
        carrierview->showclock(engine->follow());
    QString title = QStringLiteral("Zelvane");
    title += recorder->titlepart();
    if (shownxruns > 0)
        title += QStringLiteral(" - %1 dropout%2").arg(shownxruns).arg(shownxruns == 1 ? "" : "s");
    setWindowTitle(title);
}

bool TZelvaneform::StartStop(bool start)
{
    // A recording set up while stopped begins with the first block.
    if (start)
        recorder->beforestart();
    if (start)
        engine->setfollow(menuFollow->isChecked() ? zelvane::audio::followmode::automatic
                                                  : zelvane::audio::followmode::off);
    const bool streaming = engine->StartStop(start);
    if (!streaming && automeasuring)
        stopauto(QStringLiteral("Auto: the stream stopped before the measurement ended; nothing set"));
    if (!streaming) {
        // The worker has ended: a recording ends with the stream, and one
        // that waited for its last block can be finished at once. After a
        // failed Start a recording stays set up for the next one.
        if (recorder->afterstreamended(start))
            menuRecord->setChecked(false);
        if (start)
            warnstartfailed();
    }
    // Each start is checked once for a server that resamples, and watched
    // for a stream that dies and for dropouts while it runs.
    if (streaming && start) {
        carrierview->checkband();
        streamwatch->start();
    } else if (!streaming) {
        streamwatch->stop();
    }
    showtitle();
    // The worker has ended: whatever it handed over, its darkening of the
    // lamp last, is shown now.
    if (!streaming)
        link->drain();
    return streaming;
}

bool TZelvaneform::running() const noexcept
{
    return engine && engine->isrunning();
}

void TZelvaneform::ShowCarrier(bool on)
{
    QPalette colours = CD4rader->palette();
    colours.setColor(QPalette::Window, on ? QColor(Qt::red) : palette().color(QPalette::Button));
    CD4rader->setPalette(colours);
}

void TZelvaneform::showstreamstate(bool streaming)
{
    btnStartStop->setText(streaming ? QStringLiteral("Stop") : QStringLiteral("Start"));
    menuStop->setEnabled(streaming);
    menuStart->setEnabled(!streaming);
}

void TZelvaneform::showblock(const zelvane::ui::shownblock& block)
{
    if (block.haslevels) {
        levCH1->setprogress(block.levels[0]);
        levCH2->setprogress(block.levels[1]);
        levCH3->setprogress(block.levels[2]);
        levCH4->setprogress(block.levels[3]);
    }
    ShowCarrier(block.carrier);
}

void TZelvaneform::Auto30kClick()
{
    if (!running()) {
        ShowCarrier(true);
        saynostream();
        return;
    }
    startauto(zelvane::ui::autotarget::threshold);
}

void TZelvaneform::AutosepLchClick()
{
    if (!running()) {
        ShowCarrier(false);
        saynostream();
        return;
    }
    startauto(zelvane::ui::autotarget::left);
}

void TZelvaneform::AutosepRchClick()
{
    if (!running()) {
        saynostream();
        return;
    }
    startauto(zelvane::ui::autotarget::right);
}

void TZelvaneform::saynostream()
{
    say(QStringLiteral("Auto: no stream to measure: press Start and play a test band (or the record, for 30kHz level)"));
}

void TZelvaneform::btnStartStopClick()
{
    StartStop(!running());
}

void TZelvaneform::menuStartClick()
{
    StartStop(true);
}

void TZelvaneform::menuStopClick()
{
    StartStop(false);
}

void TZelvaneform::PlayDevListSelect()
{
    zelvane::audio::PlayDevListSelect(devices, zelvane::ui::comboview(*PlayDevList));
    if (PlayDevList->currentIndex() >= 0)
        current.playdevice = PlayDevList->currentText().toStdString();
}

void TZelvaneform::RecDevListSelect()
{
    zelvane::audio::RecDevListSelect(devices, zelvane::ui::comboview(*RecDevList));
    if (RecDevList->currentIndex() >= 0)
        current.recdevice = RecDevList->currentText().toStdString();
}

void TZelvaneform::closeEvent(QCloseEvent* event)
{
    // The worker reads this window's link and the processing state: it ends
    // with the window, not after it.
    if (running())
        StartStop(false);
    QMainWindow::closeEvent(event);
}

void TZelvaneform::buildswitches()
{
    // What stands between the pickup and the converter: one of the two.
    Options1->addSeparator();
    auto* curves = new QActionGroup(this);
    menuCaptureFlat = Options1->addAction(QStringLiteral("Capture flat (no phono stage)"));
    menuCaptureFlat->setObjectName(QStringLiteral("menuCaptureFlat"));
    menuCaptureRiaa = Options1->addAction(QStringLiteral("Capture through a phono stage (RIAA)"));
    menuCaptureRiaa->setObjectName(QStringLiteral("menuCaptureRiaa"));
    for (QAction* a : {menuCaptureFlat, menuCaptureRiaa}) {
        a->setCheckable(true);
        curves->addAction(a);
    }
    menuCaptureFlat->setChecked(true);
    connect(menuCaptureRiaa, &QAction::toggled, this, [this](bool riaa) {
        current.chain.capture = riaa ? zelvane::capturecurve::riaa : zelvane::capturecurve::flat;
        publish();
    });

    // The worn-record switches, each as the chain's settings start it.
    Options1->addSeparator();
    const struct {
        QAction** action;
        const char* name;
        const char* caption;
        bool zelvane::chainsettings::*field;
    } switches[] = {
        {&menuDeclick, "menuDeclick", "Declick", &zelvane::chainsettings::declick},
        {&menuSoftBlend, "menuSoftBlend", "Soft fall back to stereo", &zelvane::chainsettings::softblend},
        {&menuCrosstalk, "menuCrosstalk", "Cancel the other wall's carrier", &zelvane::chainsettings::crosstalkcancel},
        {&menuTrackCarrier, "menuTrackCarrier", "Track the carrier", &zelvane::chainsettings::trackcarrier},
        {&menuForceDifference, "menuForceDifference", "Force the difference on",
         &zelvane::chainsettings::forcedifference},
    };
    for (const auto& s : switches) {
        QAction* a = Options1->addAction(QString::fromUtf8(s.caption));
        a->setObjectName(QString::fromLatin1(s.name));
        a->setCheckable(true);
        a->setChecked(current.chain.*s.field);
        connect(a, &QAction::toggled, this, [this, field = s.field](bool on) {
            current.chain.*field = on;
            publish();
        });
        *s.action = a;
    }
}

void TZelvaneform::applysettings(const zelvane::ui::windowsettings& settings)
{
    // The controls' handlers copy what they show into `current`: set it
    // first, so that every handler finds the rest already in place.
    current = settings;
    const zelvane::ui::windowsettings wanted = settings;
    menuStandard->setChecked(wanted.chain.kind == zelvane::chainkind::standard);
    lev30k->setValue(wanted.chain.threshold);
    levgain->setValue(wanted.chain.pregain);
    levsepL->setValue(wanted.separation()[0]);
    levsepR->setValue(wanted.separation()[1]);
    delaysepL->setValue(wanted.delayus[0]);
    delaysepR->setValue(wanted.delayus[1]);
    (wanted.chain.capture == zelvane::capturecurve::riaa ? menuCaptureRiaa : menuCaptureFlat)->setChecked(true);
    menuDeclick->setChecked(wanted.chain.declick);
    menuSoftBlend->setChecked(wanted.chain.softblend);
    menuCrosstalk->setChecked(wanted.chain.crosstalkcancel);
    menuTrackCarrier->setChecked(wanted.chain.trackcarrier);
    menuForceDifference->setChecked(wanted.chain.forcedifference);
    menuMonitorDifference->setChecked(wanted.chain.monitor == zelvane::rearmonitor::difference);
    menuFollow->setChecked(wanted.follow);
    current = wanted;
    showtrims();
    showprofile();
    publish();
}

void TZelvaneform::restoreconfig()
{
    const QString path = zelvane::ui::configpath();
    const zelvane::ui::loadedconfig loaded = zelvane::ui::readconfig(path, current);
    if (!loaded.found)
        return;
    if (!loaded.settings) {
        say(QStringLiteral("The stored settings could not be read (%1); the initial settings are in force")
                .arg(loaded.error));
        return;
    }
    applysettings(*loaded.settings);
    // The devices by their descriptions; one that is not there now leaves
    // the system's default in its place.
    QStringList missing;
    const std::pair<QComboBox*, std::string*> lists[] = {{PlayDevList, &current.playdevice},
                                                         {RecDevList, &current.recdevice}};
    for (auto [list, stored] : lists) {
        if (stored->empty())
            continue;
        const int index = list->findText(QString::fromStdString(*stored), Qt::MatchExactly);
        if (index < 0) {
            missing << QString::fromStdString(*stored);
            stored->clear();
            continue;
        }
        list->setCurrentIndex(index);
        if (list == PlayDevList)
            PlayDevListSelect();
        else
            RecDevListSelect();
    }
    QString note = QStringLiteral("Settings from %1").arg(path);
    if (!missing.isEmpty())
        note += QStringLiteral("; not connected now, the default used instead: %1").arg(missing.join(QStringLiteral(", ")));
    say(note);
}

void TZelvaneform::publish()
{
    link->setsettings(zelvane::ui::decodersettings(current));
}

void TZelvaneform::showtrims()
{
    const bool cd4 = current.chain.kind == zelvane::chainkind::cd4;
    const char* sides[] = {"Left", "Right"};
    QScrollBar* bars[] = {levsepL, levsepR};
    for (std::size_t side = 0; side < 2; ++side) {
        const int position = bars[side]->value();
        const double db = zelvane::ui::separationtrimdb(position);
        bars[side]->setToolTip(
            cd4 ? QStringLiteral("%1 difference gain trim: %2%3 dB (the middle: none)")
                      .arg(QString::fromLatin1(sides[side]), db >= 0 ? QStringLiteral("+") : QString())
                      .arg(db, 0, 'f', 2)
                : QStringLiteral("%1 sum weight %2 (standard chain)").arg(QString::fromLatin1(sides[side])).arg(position));
    }
    // The delay trims are the CD-4 chain's alone.
    delaysepL->setEnabled(cd4);
    delaysepR->setEnabled(cd4);
}

void TZelvaneform::showprofile()
{
    profilestatus->setText(current.profilepath.empty() && current.profiletext.empty()
                               ? QStringLiteral("No calibration profile")
                               : QStringLiteral("Profile: %1")
                                     .arg(current.profilepath.empty()
                                              ? QStringLiteral("(stored)")
                                              : QFileInfo(QString::fromStdString(current.profilepath)).fileName()));
    profilestatus->setToolTip(QString::fromStdString(current.profilepath));
}

void TZelvaneform::say(const QString& text)
{
    statusline->setText(text);
    statusline->setToolTip(text);
}

QString TZelvaneform::statusmessage() const
{
    return statusline->text();
}

bool TZelvaneform::loadprofile(const QString& path)
{
    // A small file, read here on the window thread; its errors name the
    // file and the line ("FILE:LINE: problem").
    zelvane::calibrationprofile profile;
    try {
        profile = zelvane::readcalibrationfile(std::filesystem::path(path.toStdString()));
    } catch (const zelvane::filefailure& failure) {
        showmessage("calibrationfailure", QStringLiteral("The calibration profile could not be read."),
                    QString::fromUtf8(failure.what()));
        return false;
    }
    current.chain.profile = profile.sides;
    current.profilepath = QFileInfo(path).absoluteFilePath().toStdString();
    // Kept as the values read, so that Store config holds the profile even
    // when the file moves.
    current.profiletext = zelvane::formatprofile(profile);
    showprofile();
    publish();
    say(QStringLiteral("Calibration profile %1 in force").arg(QFileInfo(path).fileName()));
    return true;
}

bool TZelvaneform::storeconfig()
{
    const QString path = zelvane::ui::configpath();
    QString error;
    if (!zelvane::ui::writeconfig(path, zelvane::ui::formatconfig(current), error)) {
        showmessage("storefailure", QStringLiteral("The settings could not be stored."), error);
        return false;
    }
    say(QStringLiteral("Settings stored in %1").arg(path));
    return true;
}

void TZelvaneform::startauto(zelvane::ui::autotarget target)
{
    if (target != zelvane::ui::autotarget::threshold && current.chain.kind == zelvane::chainkind::standard) {
        say(QStringLiteral("Auto: the trims are the CD-4 chain's; uncheck Options, Standard chain to measure them"));
        return;
    }
    automeasuring = std::make_unique<zelvane::ui::automeasure>(target, zelvane::ui::decodersettings(current));
    carrierview->keepwatching(true);
    say(target == zelvane::ui::autotarget::threshold
            ? QStringLiteral("Auto: measuring the carrier for a second…")
            : QStringLiteral("Auto: measuring the %1 side for a second; play a band in its front or back channel…")
                  .arg(target == zelvane::ui::autotarget::left ? QStringLiteral("left") : QStringLiteral("right")));
}

void TZelvaneform::autoblock()
{
    if (!automeasuring)
        return;
    const auto& spectra = carrierview->spectra();
    const zelvane::ui::automeasurement& m =
        automeasuring->feed(carrierview->latestblock(), {spectra[0].carrierdbfs, spectra[1].carrierdbfs});
    if (!m.done)
        return;
    QString text = m.text;
    if (m.ok) {
        switch (automeasuring->target()) {
        case zelvane::ui::autotarget::threshold: lev30k->setValue(m.threshold); break;
        case zelvane::ui::autotarget::left:
        case zelvane::ui::autotarget::right: {
            const bool left = automeasuring->target() == zelvane::ui::autotarget::left;
            const int position = zelvane::ui::separationposition(m.gaindb);
            if (std::abs(zelvane::ui::separationtrimdb(position) - m.gaindb) > zelvane::ui::separationdbperstep)
                text += QStringLiteral(" (beyond the slider's ±6 dB: a calibration profile can hold it)");
            (left ? levsepL : levsepR)->setValue(position);
            (left ? delaysepL : delaysepR)->setValue(m.delayus);
            break;
        }
        }
    }
    stopauto(text);
}

void TZelvaneform::stopauto(const QString& why)
{
    automeasuring.reset();
    carrierview->keepwatching(false);
    say(why);
}
