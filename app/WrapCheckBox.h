#pragma once
// A check box whose caption wraps onto further lines instead of being cut at the right edge.
#include <QCheckBox>

namespace ostrel {

class TWrapCheckBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
};

} // namespace ostrel
