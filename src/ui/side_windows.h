// The two small modeless windows opened from the main window's menu bar: the help text (Form2)
// and the audio calibration arrows (FORM3). Each is made once and hidden when closed; opening
// it again loads it anew.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

#include "panel/panel.h"

class QPlainTextEdit;

namespace telvis::ui {

class OperationQueue;
class ArrowButton;

class Form2 : public QWidget {
public:
    Form2();
    // Shows the help text (CR LF line ends) in the box, from its start.
    void Load(const std::string& text);
    QPlainTextEdit* Box() const { return box_; }

private:
    QPlainTextEdit* box_;
};

class FORM3 : public QWidget {
public:
    explicit FORM3(OperationQueue& queue);
    void Load();           // no data to read: only the focus goes back to its first arrow
    void RefreshLevels();  // the gains in the arrows' tooltips and descriptions

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    OperationQueue& queue_;
    Panel& panel_;
    std::vector<ArrowButton*> arrows_;
};

}  // namespace telvis::ui
