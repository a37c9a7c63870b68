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
#include <QShortcut>
#include <QStyleOptionMenuItem>
#include <string>

#include "face/panel_layout.h"
#include "run/operation_queue.h"
#include "ui/arrow_button.h"
#include "ui/look.h"
#include "ui/panel_controls.h"
#include "ui/serial_devices_dialog.h"
#include "ui/side_windows.h"

namespace telvis::ui {

namespace {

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

Form1::Form1(OperationQueue& queue, HelpPath help)
    : queue_(queue), panel_(queue.panel()), help_path_(std::move(help)) {
    setObjectName(QStringLiteral("Form1"));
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
    move(tw(face::kMainClient.left), tw(face::kMainClient.top) - menuBar()->sizeHint().height());

    // The levels the arrows show follow every change, during a hold as well (the queue tells
    // of those at the pacing timer's ticks).
    connect(&queue_, &OperationQueue::changed, this, &Form1::RefreshLevels);
    // The instrument's name, when one was given, after the caption.
    connect(&queue_, &OperationQueue::changed, this, &Form1::ShowName);
    ShowName();
}

void Form1::ShowName() {
    const QString caption = QString::fromLatin1(face::kMainTitle);
    const QString name = QString::fromStdString(queue_.View().name);
    const QString title = name.isEmpty() ? caption : caption + QStringLiteral(" - ") + name;
    if (windowTitle() != title) setWindowTitle(title);
}

Form1::~Form1() = default;

void Form1::BuildPanel() {
    const Twips tw = Twips::For(this);
    auto* client = new QWidget(this);
    client->setFixedSize(tw.Size(face::kMainClient.width, face::kMainClient.height));
    setCentralWidget(client);

    std::vector<QGroupBox*> frames;
    for (const face::LayoutFrame& f : face::PanelFrames()) {
        auto* frame = new QGroupBox(QString::fromLatin1(f.caption), client);
        frame->setObjectName(QString::fromLatin1(f.name));
        frame->setGeometry(tw.Rect(f.left, f.top, f.width, f.height));
        SetBackColour(frame, kTeal);
        frames.push_back(frame);
    }

    for (const face::LayoutPart& part : face::PanelParts()) {
        QWidget* parent = frames[static_cast<size_t>(part.frame)];
        QWidget* widget = nullptr;
        switch (part.kind) {
            case face::PartKind::Box: {
                auto* edit = new StatusBoxEdit(parent);
                boxes_[static_cast<size_t>(part.box)] = edit;
                const face::AccessibleText* about = face::AccessibleTextOf(part.name);
                auto name = [edit, about](const QString& text) {
                    edit->setAccessibleName(QString::fromStdString(
                        face::BoxAccessibleName(*about, text.toLatin1().toStdString())));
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
            case face::PartKind::Button: {
                auto* button = new PanelButton(QString::fromLatin1(part.caption), parent);
                button->setAutoDefault(false);
                // Named by what it does where its caption cannot say (the arrows are named in
                // PanelArrow, from the same table).
                if (const face::AccessibleText* about = face::AccessibleTextOf(part.name)) {
                    button->setAccessibleName(QString::fromLatin1(about->name));
                }
                const Control control = part.control;
                connect(button, &QPushButton::clicked, this, [this, control] {
                    queue_.Enqueue(Origin::Window, Action::Clicked(control));
                });
                widget = button;
                break;
            }
            case face::PartKind::Arrow:
                widget =
                    arrows_.emplace_back(PanelArrow(queue_, part.arrow, part.direction, parent));
                break;
            case face::PartKind::Label: {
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
}

void Form1::RefreshLevels() {
    for (ArrowButton* arrow : arrows_) arrow->RefreshLevel();
    if (calibration_) calibration_->RefreshLevels();
}

void Form1::BuildMenus() {
    QMenuBar* bar = menuBar();
    // F10 opens the menu bar's first menu (HELP is an item of the bar itself); the cursor keys
    // go on from there, to HELP too.
    auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), this);
    connect(f10, &QShortcut::activated, bar, [bar] {
        for (QAction* action : bar->actions()) {
            if (action->menu()) {
                bar->setActiveAction(action);
                return;
            }
        }
    });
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

    std::map<std::string, QMenu*> menus;  // by name
    for (const face::LayoutMenu& entry : face::MenuEntries()) {
        const QString name = QString::fromStdString(entry.name);
        const QString caption = QString::fromStdString(entry.caption);
        QMenu* parent = entry.parent.empty() ? nullptr : menus.at(entry.parent);
        if (entry.command == face::MenuCommand::Menu) {
            QMenu* menu = parent ? parent->addMenu(caption) : bar->addMenu(caption);
            menu->setObjectName(name);
            menus[entry.name] = menu;
            continue;
        }
        if (entry.window_only && parent) parent->addSeparator();
        QAction* action =
            named(parent ? parent->addAction(caption) : bar->addAction(caption), name);
        const int n = entry.number;
        switch (entry.command) {
            case face::MenuCommand::Menu:
                break;
            case face::MenuCommand::Help:
                connect(action, &QAction::triggered, this, &Form1::OpenHelp);
                break;
            case face::MenuCommand::Beep:
                checkable(action, [this] {
                    queue_.Enqueue(Origin::Window, Action::Numbered(Action::Kind::ToggleBeep, 0));
                });
                items_[MenuItem::BEEPCOM] = action;
                break;
            case face::MenuCommand::Port:
                checkable(action, [this, n] {
                    queue_.Enqueue(Origin::Window, Action::Numbered(Action::Kind::Port, n));
                });
                items_[PortItem(n)] = action;
                if (parent) parent->setToolTipsVisible(true);  // each COMn shows its device
                break;
            case face::MenuCommand::SerialDevices:
                connect(action, &QAction::triggered, this, &Form1::OpenSerialDevices);
                break;
            case face::MenuCommand::Save:
                connect(action, &QAction::triggered, this, [this, n] {
                    queue_.Enqueue(Origin::Window, Action::Numbered(Action::Kind::Save, n));
                });
                break;
            case face::MenuCommand::Recall:
                connect(action, &QAction::triggered, this, [this, n] {
                    queue_.Enqueue(Origin::Window, Action::Numbered(Action::Kind::Recall, n));
                });
                break;
            case face::MenuCommand::Calibrate:
                connect(action, &QAction::triggered, this, &Form1::OpenCalibration);
                break;
        }
    }
}

void Form1::SetFocusOrder() {
    QWidget* previous = nullptr;
    for (const char* name : face::FocusOrder()) {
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

void Form1::Raise() {
    Present(this);
}

void Form1::OpenHelp() {
    if (panel_.Refuses()) return;
    if (!help_) help_ = std::make_unique<Form2>();
    // A help file that cannot be read is reported, and the window shows an empty box.
    if (!help_->isVisible()) help_->Load(panel_.ReadHelp(help_path_()));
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
    // While nobody has chosen the device of the port in use, the dialog puts the start-up's
    // question about it: OK then chooses the device shown, even the one first offered.
    const int port = panel_.state.PORT_NUMBER;
    if (ports_ != nullptr && port >= kFirstPort && port <= kLastPort &&
        !ports_->map().Chosen(port)) {
        AskForInstrument(port);
        return;
    }
    ChooseDevices({});
}

bool Form1::AskForInstrument(int port) {
    return ChooseDevices(QStringLiteral("Which device is the instrument on?"), port);
}

bool Form1::ChooseDevices(const QString& question, int port) {
    if (panel_.Refuses() || ports_ == nullptr) return false;
    std::array<std::string, kLastPort> current;
    for (int n = kFirstPort; n <= kLastPort; ++n) current[n - 1] = ports_->map().Device(n);
    SerialDevicesDialog dialog(list_devices_ ? list_devices_() : ListSerialDevices(), current,
                               panel_.state.PORT_NUMBER,
                               QString::fromStdString(ports_->file().string()), this);
    if (list_devices_) dialog.RescanWith(list_devices_);
    if (!question.isEmpty()) dialog.Ask(question, port);
    if (dialog.exec() != QDialog::Accepted) return false;
    std::array<std::string, kLastPort> chosen = dialog.Changed();
    // The answer counts even when it is what the dialog first offered.
    if (!question.isEmpty()) chosen[port - 1] = dialog.Devices()[port - 1];
    try {
        ports_->Apply(chosen);
        ShowPortDevices();
    } catch (const std::runtime_error& e) {
        ShowPortDevices();
        // The choice is in use for this run all the same.
        QMessageBox::warning(this, QString::fromLatin1(face::kSerialDevicesTitle),
                             QStringLiteral("The ports are set for this run but could not be "
                                            "kept:\n%1")
                                 .arg(QString::fromLocal8Bit(e.what())));
    }
    // The device a page shows; a start-up that found no device for the current port runs now
    // that it may have one.
    queue_.DevicesChanged();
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
        queue_.Close();  // nothing waiting is sent after the closing bytes
    }
    event->accept();
}

}  // namespace telvis::ui
