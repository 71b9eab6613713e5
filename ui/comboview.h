// A combo box seen as a device list: items are appended in enumeration order
// and the chosen item is the combo box's current index (-1 for none).
// Window thread only.
#pragma once

#include <string_view>

#include <QComboBox>

#include "../audio/devices.h"

namespace zelvane::ui {

class comboview final : public audio::devicelistview {
public:
    explicit comboview(QComboBox& combo) : combo(combo) {}

    void additem(std::string_view description) override
    {
        combo.addItem(QString::fromUtf8(description.data(), static_cast<qsizetype>(description.size())));
    }
    int currentindex() const override { return combo.currentIndex(); }

private:
    QComboBox& combo;
};

}  // namespace zelvane::ui
