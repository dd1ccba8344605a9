/*
 * Draws a check box whose caption word-wraps into the room right of its indicator, with measuring
 * and painting done by wrapped_caption functions that take the control and contents element kinds
 * as parameters. Each override builds a fresh QStyleOptionButton from the box's current state and
 * hands it over. HeightForWidth and Paint both place the caption through TextRect, so the measured
 * lines and the drawn lines agree. Painting asks the style for the indicator with an empty
 * caption, then draws the text and the focus frame itself.
 */
#include "app/WrapCheckBox.h"

#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

#include <climits>

namespace ostrel {
namespace wrapped_caption {
namespace {

constexpr int kTextFlags = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter;
constexpr int kTextIndent = 2;

// The indicator's part of the style's own size for the button without a caption.
QSize IndicatorSize(const QAbstractButton& button, QStyleOptionButton option, QStyle::ControlElement control)
{
    // With the caption cleared, the style's size covers the indicator alone.
    option.text.clear();
    const auto type = control == QStyle::CE_RadioButton ? QStyle::CT_RadioButton : QStyle::CT_CheckBox;
    return button.style()->sizeFromContents(type, &option, QSize(0, 0), &button);
}

} // namespace

QRect TextRect(const QAbstractButton& button, QStyleOptionButton option, QStyle::SubElement contents, int width)
{
    // The height is at least 1 so the style gets a valid rectangle before layout has given the
    // button a size.
    option.rect = QRect(0, 0, width, std::max(button.height(), 1));
    QRect rect = button.style()->subElementRect(contents, &option, &button);
    // The style's contents rectangle supplies only the left edge, moved in 2 px; the text then
    // gets the rest of the width and the full height of the button.
    rect.setLeft(rect.left() + kTextIndent);
    rect.setRight(width - 1);
    rect.setTop(0);
    rect.setBottom(option.rect.bottom());
    return rect;
}

int HeightForWidth(const QAbstractButton& button, const QStyleOptionButton& option, QStyle::ControlElement control,
                   QStyle::SubElement contents, int width)
{
    const QRect room = TextRect(button, option, contents, width);
    // Measured in a rectangle tall enough for any caption and with vertical centring dropped, so
    // the height comes from the wrapped lines alone; a width of at least 1 keeps a very narrow
    // button measurable.
    const QRect text = button.fontMetrics().boundingRect(QRect(room.left(), 0, std::max(room.width(), 1), INT_MAX / 2),
                                                         kTextFlags & ~Qt::AlignVCenter, option.text);
    // Two spare pixels over the text, or the indicator if taller: three 15-pixel lines need 47,
    // which wins over a 20-pixel indicator.
    return std::max(text.height() + 2, IndicatorSize(button, option, control).height());
}

QSize MinimumSize(const QAbstractButton& button, const QStyleOptionButton& option, QStyle::ControlElement control)
{
    const QSize indicator = IndicatorSize(button, option, control);
    // Room for about eight average characters beside the indicator: with a 20-pixel indicator and
    // 7-pixel characters, 76 wide.
    return {indicator.width() + 8 * button.fontMetrics().averageCharWidth(),
            std::max(indicator.height(), button.fontMetrics().height())};
}

void Paint(QAbstractButton& button, QStyleOptionButton option, QStyle::ControlElement control,
           QStyle::SubElement contents)
{
    QStylePainter painter(&button);
    const QString caption = option.text;
    option.text.clear();
    option.state &= ~QStyle::State_HasFocus; // the frame goes round the wrapped caption instead
    // The style draws the indicator with no caption and no focus state.
    painter.drawControl(control, option);
    const QRect room = TextRect(button, option, contents, button.width());
    // The caption is drawn outside the style, so its colour follows the enabled state here.
    painter.setPen(button.palette().color(button.isEnabled() ? QPalette::Active : QPalette::Disabled,
                                          QPalette::WindowText));
    QRect drawn;
    // drawn receives the rectangle the wrapped lines really cover, which the focus frame then
    // follows.
    painter.drawText(room, kTextFlags, caption, &drawn);
    if (button.hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(&button);
        // One pixel wider on each side, and clipped to the button.
        focus.rect = drawn.adjusted(-1, 0, 1, 0).intersected(button.rect());
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

} // namespace wrapped_caption

QSize TWrapCheckBox::minimumSizeHint() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    return wrapped_caption::MinimumSize(*this, option, QStyle::CE_CheckBox);
}

int TWrapCheckBox::heightForWidth(int width) const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    return wrapped_caption::HeightForWidth(*this, option, QStyle::CE_CheckBox, QStyle::SE_CheckBoxContents, width);
}

void TWrapCheckBox::paintEvent(QPaintEvent*)
{
    QStyleOptionButton option;
    initStyleOption(&option);
    wrapped_caption::Paint(*this, option, QStyle::CE_CheckBox, QStyle::SE_CheckBoxContents);
}

bool TWrapCheckBox::hitButton(const QPoint& pos) const
{
    // The whole button, wrapped lines included, takes clicks.
    return rect().contains(pos);
}

} // namespace ostrel
