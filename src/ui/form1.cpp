#include "ui/form1.h"

#include <QAction>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleOptionMenuItem>

#include "ui/arrow_button.h"
#include "ui/look.h"
#include "ui/operation_queue.h"
#include "ui/panel_controls.h"
#include "ui/serial_devices_dialog.h"
#include "ui/side_windows.h"

namespace telvis::ui {

namespace {

using Dir = ArrowButton::Direction;

enum class Kind { Box, Button, Arrow, Label };

// One control of the panel, placed in twips within its frame.
struct Part {
    int frame;  // 0..3
    Kind kind;
    const char* name;
    const char* caption;  // button or label text
    int left, top, width, height;
    bool yellow = false;
    int box = 0;                               // Kind::Box
    Control control = Control::SYN;            // Kind::Button
    telvis::Arrow arrow = Arrow::GRAT_UP_COM;  // Kind::Arrow
    Dir direction = Dir::Up;
};

constexpr int kArrowSide = 495;

Part BoxPart(int frame, int box, int l, int t, int w, int h, bool yellow = false) {
    static const char* const names[] = {"",       "Text1",  "Text2",  "Text3",  "Text4",
                                        "Text5",  "Text6",  "Text7",  "Text8",  "Text9",
                                        "Text10", "Text11", "Text12", "Text13", "Text14"};
    Part p{frame, Kind::Box, names[box], "", l, t, w, h, yellow};
    p.box = box;
    return p;
}

Part ButtonPart(int frame, const char* name, const char* caption, Control control, int l, int t,
                int w, int h, bool yellow = false) {
    Part p{frame, Kind::Button, name, caption, l, t, w, h, yellow};
    p.control = control;
    return p;
}

Part ArrowPart(int frame, const char* name, telvis::Arrow arrow, Dir direction, int l, int t) {
    Part p{frame, Kind::Arrow, name, "", l, t, kArrowSide, kArrowSide};
    p.arrow = arrow;
    p.direction = direction;
    return p;
}

Part LabelPart(int frame, const char* name, const char* caption, int l, int t, int w, int h) {
    return Part{frame, Kind::Label, name, caption, l, t, w, h};
}

struct FramePart {
    const char* name;
    const char* caption;
    int left, top, width, height;
};

const FramePart kFrames[] = {
    {"Frame1", "DISPLAY", 120, 120, 2175, 4095},
    {"Frame2", "WAVEFORM", 2400, 120, 2175, 4095},
    {"Frame3", "VECTOR", 4680, 120, 2055, 1935},
    {"Frame4", "AUDIO", 4680, 2160, 2055, 2055},
};

std::vector<Part> PanelParts() {
    using C = Control;
    using A = telvis::Arrow;
    return {
        // DISPLAY
        BoxPart(0, 1, 120, 240, 855, 285),
        BoxPart(0, 2, 1080, 240, 855, 285),
        ButtonPart(0, "SYN", "SYNC", C::SYN, 120, 600, 855, 255),
        ButtonPart(0, "CALIB", "CAL", C::CALIB, 1080, 600, 855, 255),
        BoxPart(0, 3, 120, 1080, 975, 285, true),
        ArrowPart(0, "GRAT_UP_COM", A::GRAT_UP_COM, Dir::Up, 1320, 1080),
        ButtonPart(0, "WFM_VECT", "WFMVEC", C::WFM_VECT, 120, 1440, 975, 255),
        LabelPart(0, "Label1", "SCALE", 1320, 1680, 615, 255),
        ButtonPart(0, "TOP_BTM", "TOP BOT", C::TOP_BTM, 120, 1800, 975, 255),
        ArrowPart(0, "GRAT_DWN_COM", A::GRAT_DWN_COM, Dir::Down, 1320, 1920),
        ButtonPart(0, "HALF", "SIZE", C::HALF, 120, 2160, 975, 255),
        BoxPart(0, 4, 120, 2640, 855, 285),
        BoxPart(0, 13, 1080, 2640, 855, 285),
        ButtonPart(0, "MIX", "MIX", C::MIX, 120, 3000, 855, 255),
        ButtonPart(0, "ON_OFF_COM", "ON", C::ON_OFF_COM, 1080, 3000, 855, 255),
        BoxPart(0, 9, 120, 3360, 855, 285),
        BoxPart(0, 14, 1080, 3360, 855, 285, true),
        ButtonPart(0, "PERSISTANCE", "STORE", C::PERSISTANCE, 120, 3720, 855, 255),
        ButtonPart(0, "IN_AB", "IN A/B", C::IN_AB, 1080, 3720, 855, 255, true),
        // WAVEFORM
        BoxPart(1, 5, 120, 240, 855, 285),
        BoxPart(1, 7, 1200, 240, 855, 285, true),
        ButtonPart(1, "FILTER", "FILTER", C::FILTER, 120, 600, 855, 255),
        ButtonPart(1, "H2", "2H", C::H2, 1200, 600, 855, 255),
        BoxPart(1, 6, 120, 960, 855, 285),
        ButtonPart(1, "H", "H", C::H, 1200, 960, 855, 255),
        ButtonPart(1, "VERT_GAIN", "GAIN", C::VERT_GAIN, 120, 1320, 855, 255),
        ButtonPart(1, "HMAG", "H MAG", C::HMAG, 1200, 1320, 855, 255),
        ArrowPart(1, "SHIFTUP_COM", A::SHIFTUP_COM, Dir::Up, 240, 1680),
        ButtonPart(1, "V2", "2V", C::V2, 1200, 1680, 855, 255),
        ButtonPart(1, "V", "V", C::V, 1200, 2040, 855, 255),
        ButtonPart(1, "STORE_VERT", "S", C::STORE_VERT, 120, 2280, 255, 255),
        ButtonPart(1, "RECALL_VERT", "R", C::RECALL_VERT, 600, 2280, 255, 255),
        ButtonPart(1, "VMAG", "V MAG", C::VMAG, 1200, 2400, 855, 255),
        LabelPart(1, "Label2", "VERT", 240, 2640, 615, 255),
        ArrowPart(1, "SHIFTDWN_COM", A::SHIFTDWN_COM, Dir::Down, 240, 2880),
        ArrowPart(1, "CUR_LEFT_COM", A::CUR_LEFT_COM, Dir::Left, 120, 3480),
        ButtonPart(1, "RECALL_HORZ", " ", C::RECALL_HORZ, 960, 3480, 255, 255),
        ArrowPart(1, "CUR_RIGHT_COM", A::CUR_RIGHT_COM, Dir::Right, 1560, 3480),
        LabelPart(1, "Label5", "HORIZ", 840, 3720, 735, 255),
        // VECTOR
        BoxPart(2, 8, 120, 360, 855, 285),
        BoxPart(2, 12, 1080, 360, 855, 285),
        ButtonPart(2, "PHASE_GAIN", "GAIN", C::PHASE_GAIN, 120, 720, 855, 255),
        ButtonPart(2, "PAL_SW", "PAL SW", C::PAL_SW, 1080, 720, 855, 255),
        ButtonPart(2, "RECALL_PHASE", " ", C::RECALL_PHASE, 840, 1200, 255, 255),
        ArrowPart(2, "PHASE_CCW_COM", A::PHASE_CCW_COM, Dir::Left, 120, 1320),
        ArrowPart(2, "PHASE_CW_COM", A::PHASE_CW_COM, Dir::Right, 1440, 1320),
        LabelPart(2, "Label4", "PHASE", 720, 1560, 615, 255),
        // AUDIO
        BoxPart(3, 11, 480, 360, 975, 285, true),
        ButtonPart(3, "PPM_VU", "P/V", C::PPM_VU, 480, 720, 975, 255),
        BoxPart(3, 10, 480, 1200, 975, 285),
        ButtonPart(3, "AUDIO", "ON", C::AUDIO, 480, 1560, 975, 255),
    };
}

// Tab moves through the controls in this order; frames and labels take no focus.
const char* const kFocusOrder[] = {
    "SYN",
    "CALIB",
    "TOP_BTM",
    "HALF",
    "MIX",
    "WFM_VECT",
    "FILTER",
    "VERT_GAIN",
    "H2",
    "H",
    "HMAG",
    "V2",
    "V",
    "VMAG",
    "PHASE_GAIN",
    "Text1",
    "Text2",
    "Text3",
    "Text4",
    "Text5",
    "Text6",
    "Text7",
    "Text8",
    "GRAT_DWN_COM",
    "GRAT_UP_COM",
    "SHIFTUP_COM",
    "CUR_LEFT_COM",
    "CUR_RIGHT_COM",
    "SHIFTDWN_COM",
    "PHASE_CCW_COM",
    "PHASE_CW_COM",
    "PAL_SW",
    "Text12",
    "ON_OFF_COM",
    "Text13",
    "Text9",
    "Text14",
    "IN_AB",
    "Text11",
    "PPM_VU",
    "AUDIO",
    "Text10",
    "PERSISTANCE",
    "RECALL_HORZ",
    "STORE_VERT",
    "RECALL_PHASE",
    "RECALL_VERT",
};

// Names for assistive technology where a control's caption does not say what it does, or says
// it twice: the two GAIN and the two ON buttons by their frame, the blank and one-letter ones
// by what they store or recall.
const std::pair<const char*, const char*> kAccessibleNames[] = {
    {"VERT_GAIN", "WAVEFORM GAIN"},
    {"PHASE_GAIN", "VECTOR GAIN"},
    {"ON_OFF_COM", "DISPLAY ON"},
    {"AUDIO", "AUDIO ON"},
    {"STORE_VERT", "store vertical position"},
    {"RECALL_VERT", "recall vertical position"},
    {"RECALL_HORZ", "recall horizontal position"},
    {"RECALL_PHASE", "recall phase"},
};

// A status box is named by its control and what it shows now: "SYNC: INT" (only "SYNC" while
// empty).
const char* BoxControl(int box) {
    static const char* const controls[] = {
        "",       "SYNC",          "CAL",    "FORMAT",      "MIX",
        "FILTER", "WAVEFORM GAIN", "SWEEP",  "VECTOR GAIN", "STORE",
        "AUDIO",  "P/V",           "PAL SW", "DISPLAY",     "IN A/B"};
    return box >= 1 && box <= 14 ? controls[box] : "";
}

// The menu bar in keyboard mode (after Alt, or F10) marks its current item as an open menu's
// item is marked: some styles mark only an item whose menu is open, which leaves the operator
// who pressed Alt with no sign of where the keys are.
class MenuBarStyle : public QProxyStyle {
public:
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (element == CE_MenuBarItem && item && (item->state & State_Selected) && widget &&
            widget->hasFocus()) {
            QStyleOptionMenuItem marked = *item;
            marked.state |= State_Sunken;
            QProxyStyle::drawControl(element, &marked, painter, widget);
            return;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

// Brings a window forward, out of the task bar if it was minimised.
void Present(QWidget* window) {
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace

Form1::Form1(OperationQueue& queue, std::filesystem::path own_help,
             std::filesystem::path installed_help)
    : queue_(queue),
      panel_(queue.panel()),
      own_help_(std::move(own_help)),
      installed_help_(std::move(installed_help)) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Brennic Telvis"));
    setWindowIcon(SmileIcon());
    setFont(PanelFont());
    OfferNoMaximise(this);
    BuildPanel();
    BuildMenus();
    // Drop-down menus are windows of their own and take no font from this one: give them the
    // menu bar's, so the bar and its items read alike.
    for (QMenu* menu : menuBar()->findChildren<QMenu*>()) menu->setFont(menuBar()->font());
    SetFocusOrder();

    const Twips tw = Twips::For(this);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    // The client area's corner goes to its place; the menu bar sits above it.
    move(tw(1425), tw(1875) - menuBar()->sizeHint().height());

    timer1_.setObjectName(QStringLiteral("Timer1"));
    timer1_.setTimerType(Qt::PreciseTimer);
    timer1_.setInterval(10);
    // The tick also brings the levels the arrows show up to date, during a hold as well.
    connect(&timer1_, &QTimer::timeout, this, [this] {
        panel_.Tick();
        RefreshLevels();
    });
    timer1_.start();
}

Form1::~Form1() = default;

void Form1::BuildPanel() {
    const Twips tw = Twips::For(this);
    auto* client = new QWidget(this);
    client->setFixedSize(tw.Size(6840, 4365));
    setCentralWidget(client);

    QGroupBox* frames[4];
    for (int i = 0; i < 4; ++i) {
        const FramePart& f = kFrames[i];
        frames[i] = new QGroupBox(QString::fromLatin1(f.caption), client);
        frames[i]->setObjectName(QString::fromLatin1(f.name));
        frames[i]->setGeometry(tw.Rect(f.left, f.top, f.width, f.height));
        SetBackColour(frames[i], kTeal);
    }

    for (const Part& part : PanelParts()) {
        QWidget* parent = frames[part.frame];
        QWidget* widget = nullptr;
        switch (part.kind) {
            case Kind::Box: {
                auto* edit = new StatusBoxEdit(parent);
                boxes_[static_cast<size_t>(part.box)] = edit;
                const QString control = QString::fromLatin1(BoxControl(part.box));
                auto name = [edit, control](const QString& text) {
                    const QString shown = text.trimmed();
                    edit->setAccessibleName(
                        shown.isEmpty() ? control : control + QStringLiteral(": ") + shown);
                };
                name(QString());
                connect(edit, &QLineEdit::textChanged, edit, name);
                if (part.box == 1) {  // the sync box has black text whatever the theme
                    QPalette palette = edit->palette();
                    palette.setColor(QPalette::Text, Qt::black);
                    edit->setPalette(palette);
                }
                widget = edit;
                break;
            }
            case Kind::Button: {
                auto* button = new PanelButton(QString::fromLatin1(part.caption), parent);
                button->setAutoDefault(false);
                const Control control = part.control;
                connect(button, &QPushButton::clicked, this, [this, control] {
                    queue_.Enqueue(Origin::Window, Action::Clicked(control));
                });
                widget = button;
                break;
            }
            case Kind::Arrow:
                widget =
                    arrows_.emplace_back(PanelArrow(queue_, part.arrow, part.direction, parent));
                break;
            case Kind::Label: {
                auto* label = new QLabel(QString::fromLatin1(part.caption), parent);
                label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                SetBackColour(label, kTeal);
                widget = label;
                break;
            }
        }
        widget->setObjectName(QString::fromLatin1(part.name));
        widget->setGeometry(tw.Rect(part.left, part.top, part.width, part.height));
        if (part.yellow) SetBackColour(widget, kYellow);
    }
    for (const auto& [object, name] : kAccessibleNames) {
        client->findChild<QWidget*>(QString::fromLatin1(object))
            ->setAccessibleName(QString::fromLatin1(name));
    }
}

void Form1::RefreshLevels() {
    for (ArrowButton* arrow : arrows_) arrow->RefreshLevel();
    if (calibration_) calibration_->RefreshLevels();
}

void Form1::BuildMenus() {
    QMenuBar* bar = menuBar();
    auto* style = new MenuBarStyle;
    style->setParent(bar);
    bar->setStyle(style);
    auto named = [](QAction* action, const QString& name) {
        action->setObjectName(name);
        return action;
    };
    // A check mark belongs to the panel: undo Qt's own toggle before the panel acts on it.
    auto checkable = [this](QAction* action, auto act) {
        action->setCheckable(true);
        action->setChecked(true);
        connect(action, &QAction::triggered, this, [action, act](bool now) {
            action->setChecked(!now);
            act();
        });
    };

    QAction* help = named(bar->addAction(QStringLiteral("HELP")), QStringLiteral("HELP_FILE"));
    connect(help, &QAction::triggered, this, &Form1::OpenHelp);

    QMenu* options = bar->addMenu(QStringLiteral("OPTIONS"));
    options->setObjectName(QStringLiteral("OPTIONS"));
    QAction* beep = named(options->addAction(QStringLiteral("BEEP")), QStringLiteral("BEEPCOM"));
    checkable(beep, [this] {
        queue_.Enqueue(Origin::Window, Action::Numbered(Action::Kind::ToggleBeep, 0));
    });
    items_[MenuItem::BEEPCOM] = beep;
    QMenu* port = options->addMenu(QStringLiteral("PORT"));
    port->setObjectName(QStringLiteral("PORT"));
    port->setToolTipsVisible(true);  // each COMn shows the device it stands for
    for (int n = 1; n <= 4; ++n) {
        QAction* com = named(port->addAction(QStringLiteral("COM%1").arg(n)),
                             QStringLiteral("COM%1COM").arg(n));
        checkable(com, [this, n] {
            queue_.Enqueue(Origin::Window, Action::Numbered(Action::Kind::Port, n));
        });
        items_[PortItem(n)] = com;
    }
    options->addSeparator();
    QAction* devices = named(options->addAction(QStringLiteral("SERIAL DEVICES...")),
                             QStringLiteral("SERIAL_DEVICES"));
    connect(devices, &QAction::triggered, this, &Form1::OpenSerialDevices);

    QMenu* save = bar->addMenu(QStringLiteral("SAVE"));
    save->setObjectName(QStringLiteral("SAVE_COM"));
    QMenu* recall = bar->addMenu(QStringLiteral("RECALL"));
    recall->setObjectName(QStringLiteral("RECALL"));
    for (int n = 1; n <= 8; ++n) {
        QAction* sav =
            named(save->addAction(QStringLiteral("MEM%1").arg(n)), QStringLiteral("SAV%1").arg(n));
        connect(sav, &QAction::triggered, this, [this, n] {
            queue_.Enqueue(Origin::Window, Action::Numbered(Action::Kind::Save, n));
        });
        QAction* rcl = named(recall->addAction(QStringLiteral("MEM%1").arg(n)),
                             QStringLiteral("RCL%1").arg(n));
        connect(rcl, &QAction::triggered, this, [this, n] {
            queue_.Enqueue(Origin::Window, Action::Numbered(Action::Kind::Recall, n));
        });
    }

    QAction* cal = named(bar->addAction(QStringLiteral("CAL AUDIO")), QStringLiteral("CALIBRATE"));
    connect(cal, &QAction::triggered, this, &Form1::OpenCalibration);
}

void Form1::SetFocusOrder() {
    QWidget* previous = nullptr;
    for (const char* name : kFocusOrder) {
        QWidget* widget = findChild<QWidget*>(QString::fromLatin1(name));
        if (previous) setTabOrder(previous, widget);
        previous = widget;
    }
    findChild<QWidget*>(QStringLiteral("SYN"))->setFocus();
}

QLineEdit* Form1::Box(StatusBox box) const {
    return box >= 1 && box <= 14 ? boxes_[static_cast<size_t>(box)] : nullptr;
}

QAction* Form1::Item(MenuItem item) const {
    auto it = items_.find(item);
    return it == items_.end() ? nullptr : it->second;
}

int Form1::OpenWindows() const {
    int open = isVisible() ? 1 : 0;
    if (help_ && help_->isVisible()) ++open;
    if (calibration_ && calibration_->isVisible()) ++open;
    return open;
}

std::filesystem::path Form1::HelpPath() const {
    std::error_code error;
    return std::filesystem::exists(own_help_, error) ? own_help_ : installed_help_;
}

void Form1::Raise() {
    Present(this);
}

void Form1::OpenHelp() {
    if (panel_.Refuses()) return;
    if (!help_) help_ = std::make_unique<Form2>();
    // A help file that cannot be read is reported, and the window shows an empty box.
    if (!help_->isVisible()) help_->Load(panel_.ReadHelp(HelpPath()));
    Present(help_.get());
}

void Form1::OpenCalibration() {
    if (panel_.Refuses()) return;
    if (!calibration_) calibration_ = std::make_unique<FORM3>(queue_);
    if (!calibration_->isVisible()) calibration_->Load();
    Present(calibration_.get());
}

void Form1::UsePorts(PortSetup* setup, DeviceLister list) {
    ports_ = setup;
    list_devices_ = std::move(list);
    ShowPortDevices();
}

void Form1::ShowPortDevices() {
    for (int n = kFirstPort; n <= kLastPort; ++n) {
        if (QAction* item = Item(PortItem(n))) {
            item->setToolTip(ports_ ? QString::fromStdString(ports_->map().Device(n)) : QString());
        }
    }
}

void Form1::OpenSerialDevices() {
    ChooseDevices({});
}

bool Form1::AskForInstrument() {
    return ChooseDevices(QStringLiteral("Which device is the instrument on?"));
}

bool Form1::ChooseDevices(const QString& question) {
    if (panel_.Refuses() || ports_ == nullptr) return false;
    std::array<std::string, kLastPort> current;
    for (int n = kFirstPort; n <= kLastPort; ++n) current[n - 1] = ports_->map().Device(n);
    SerialDevicesDialog dialog(list_devices_ ? list_devices_() : ListSerialDevices(), current,
                               panel_.state.PORT_NUMBER,
                               QString::fromStdString(ports_->file().string()), this);
    if (list_devices_) dialog.RescanWith(list_devices_);
    if (!question.isEmpty()) dialog.Ask(question);
    if (dialog.exec() != QDialog::Accepted) return false;
    std::array<std::string, kLastPort> chosen = dialog.Changed();
    // The answer counts even when it is what the dialog first offered.
    if (!question.isEmpty()) chosen[0] = dialog.Devices()[0];
    try {
        ports_->Apply(chosen);
        ShowPortDevices();
    } catch (const std::runtime_error& e) {
        ShowPortDevices();
        // The choice is in use for this run all the same.
        QMessageBox::warning(this, QStringLiteral("SERIAL DEVICES"),
                             QStringLiteral("The ports are set for this run but could not be "
                                            "kept:\n%1")
                                 .arg(QString::fromLocal8Bit(e.what())));
    }
    return true;
}

bool Form1::CloseAll() {
    if (panel_.Refuses()) return false;
    if (calibration_ && calibration_->isVisible() && !calibration_->close()) return false;
    if (help_) help_->close();
    if (!shut_down_ && !close()) return false;
    return true;
}

void Form1::closeEvent(QCloseEvent* event) {
    if (panel_.Refuses()) {
        event->ignore();
        return;
    }
    if (!shut_down_) {
        shut_down_ = true;
        panel_.ShutDown();
        timer1_.stop();
        queue_.Close();  // nothing waiting is sent after the closing bytes
    }
    event->accept();
}

}  // namespace telvis::ui
