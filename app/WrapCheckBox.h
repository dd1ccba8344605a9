#pragma once
// A check box whose caption wraps onto further lines instead of being cut at the right edge, and
// the caption wrapping it shares with the radio group's rows (RadioGroup.h).
#include <QCheckBox>
#include <QStyle>

class QAbstractButton;
class QStyleOptionButton;

namespace ostrel {

// A check box's or radio button's caption, word-wrapped into the room right of its indicator.
namespace wrapped_caption {

// Where the caption goes in a button of the given width; option is the button's own.
QRect TextRect(const QAbstractButton& button, QStyleOptionButton option, QStyle::SubElement contents, int width);
// The height the button needs at that width: its caption's lines, or the indicator if taller.
int HeightForWidth(const QAbstractButton& button, const QStyleOptionButton& option, QStyle::ControlElement control,
                   QStyle::SubElement contents, int width);
// The smallest width that still leaves some room for the caption.
QSize MinimumSize(const QAbstractButton& button, const QStyleOptionButton& option, QStyle::ControlElement control);
// Draws the indicator (without the style's one-line caption), the wrapped caption and the focus frame.
void Paint(QAbstractButton& button, QStyleOptionButton option, QStyle::ControlElement control,
           QStyle::SubElement contents);

} // namespace wrapped_caption

class TWrapCheckBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
};

} // namespace ostrel
