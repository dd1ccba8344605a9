/*
 * Lays out one wrapping radio button per item in an exclusive QButtonGroup whose ids are the item
 * positions, so checkedId is the selected row, -1 when none. Each row sizes and paints its wrapped
 * caption through the wrapped_caption helpers with its own style option.
 */
#include "app/RadioGroup.h"

#include "app/WrapCheckBox.h"

#include <QButtonGroup>
#include <QStyleOptionButton>
#include <QVBoxLayout>

namespace ostrel {

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent), group_(new QButtonGroup(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    for (int i = 0; i < items.size(); ++i) {
        auto* button = new TWrapRadioButton(items[i], this);
        group_->addButton(button, i);
        layout->addWidget(button);
        buttons_.push_back(button);
    }
    layout->addStretch();
    // Both the row losing its check and the row gaining it report a toggle; only the gaining row
    // emits Click, so one change gives one Click.
    connect(group_, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked)
            emit Click();
    });
}

TWrapRadioButton::TWrapRadioButton(const QString& caption, QWidget* parent) : QRadioButton(caption, parent)
{
    // As tall as the wrapped caption needs: the layout asks heightForWidth.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize TWrapRadioButton::minimumSizeHint() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    return wrapped_caption::MinimumSize(*this, option, QStyle::CE_RadioButton);
}

int TWrapRadioButton::heightForWidth(int width) const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    return wrapped_caption::HeightForWidth(*this, option, QStyle::CE_RadioButton, QStyle::SE_RadioButtonContents,
                                           width);
}

void TWrapRadioButton::paintEvent(QPaintEvent*)
{
    QStyleOptionButton option;
    initStyleOption(&option);
    wrapped_caption::Paint(*this, option, QStyle::CE_RadioButton, QStyle::SE_RadioButtonContents);
}

bool TWrapRadioButton::hitButton(const QPoint& pos) const
{
    // Any point of the row, wrapped caption lines included, counts as hitting the button.
    return rect().contains(pos);
}

int TRadioGroup::ItemIndex() const
{
    return group_->checkedId();
}

void TRadioGroup::SetItemIndex(int index)
{
    // Returning here keeps Click from firing when the selection would not change.
    if (index == ItemIndex())
        return;
    if (index >= 0 && index < Count()) {
        buttons_[static_cast<std::size_t>(index)]->setChecked(true);
        return;
    }
    // No row: an exclusive group cannot uncheck its last button by itself.
    group_->setExclusive(false);
    for (auto* button : buttons_)
        button->setChecked(false);
    group_->setExclusive(true);
    emit Click();
}

} // namespace ostrel
