#pragma once
// A captioned group of radio buttons with one selected row (-1 for none), like the desktop's
// radio group; the selection is the "itemIndex" property so that the form storage can keep it.
#include <QGroupBox>
#include <QRadioButton>
#include <QStringList>

#include <vector>

class QButtonGroup;

namespace ostrel {

// A row of the radio group: its caption wraps onto further lines instead of being cut.
class TWrapRadioButton : public QRadioButton {
public:
    TWrapRadioButton(const QString& caption, QWidget* parent);
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
};

class TRadioGroup : public QGroupBox {
    Q_OBJECT
    Q_PROPERTY(int itemIndex READ ItemIndex WRITE SetItemIndex NOTIFY Click)
public:
    TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent = nullptr);

    int ItemIndex() const;
    // Out-of-range values select no row; the Click signal fires only on a change.
    void SetItemIndex(int index);
    int Count() const { return static_cast<int>(buttons_.size()); }
    QRadioButton* ButtonAt(int index) const { return buttons_.at(static_cast<std::size_t>(index)); }

signals:
    // The selection changed (by the user or the program).
    void Click();

private:
    QButtonGroup* group_;
    std::vector<QRadioButton*> buttons_;
};

} // namespace ostrel
