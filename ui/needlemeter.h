// A needle meter: a white half disc whose black needle turns from the left
// end (0) over the top to the right end (100), with the value printed in the
// middle as a whole percentage. Values are clamped to 0..100, and the meter
// asks for a repaint only when the value it shows changes.
//
// Window thread only, like every widget.
#pragma once

#include <QWidget>

namespace zelvane::ui {

class needlemeter : public QWidget {
    Q_OBJECT

public:
    static constexpr int minvalue = 0;
    static constexpr int maxvalue = 100;

    explicit needlemeter(QWidget* parent = nullptr);

    int progress() const noexcept { return shown; }
    // Any value is accepted; what is shown is clamped to 0..100.
    void setprogress(int value);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int shown = 0;
};

}  // namespace zelvane::ui
