#pragma once
// The window's wizard control: a route map on the left, a header with title and subtitle over
// the current page, and a bar of buttons whose visible and enabled sets are kept per page.
#include <QFont>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace ostrel {

// The window's face at a pixel height.
QFont TahomaPixels(int pixels, bool bold = false);

enum class WizardButton : std::uint8_t { Start, Last, Back, Next, Finish, Cancel, Help };
inline constexpr int kWizardButtonCount = 7;

// A set of button kinds.
class ButtonSet {
public:
    constexpr ButtonSet() = default;
    constexpr ButtonSet(std::initializer_list<WizardButton> kinds)
    {
        for (auto k : kinds)
            bits_ |= Bit(k);
    }
    constexpr bool Has(WizardButton k) const { return (bits_ & Bit(k)) != 0; }
    constexpr bool operator==(const ButtonSet&) const = default;

private:
    static constexpr std::uint8_t Bit(WizardButton k) { return static_cast<std::uint8_t>(1u << static_cast<int>(k)); }
    std::uint8_t bits_ = 0;
};

class TWizardPage : public QWidget {
    Q_OBJECT
public:
    TWizardPage(const QString& title, const QString& subtitle, ButtonSet buttons, QWidget* parent = nullptr);

    QString Title() const { return title_; }
    QString Subtitle() const { return subtitle_; }
    void SetSubtitle(const QString& subtitle);

    ButtonSet VisibleButtons() const { return visible_; }
    ButtonSet EnabledButtons() const { return enabled_; }
    void SetVisibleButtons(ButtonSet set);
    void SetEnabledButtons(ButtonSet set);

    // A disabled page is skipped by Next and Back.
    bool PageEnabled() const { return pageEnabled_; }
    void SetPageEnabled(bool enabled) { pageEnabled_ = enabled; }

    // Handlers; Next may set stop to keep the wizard on the page.
    std::function<void(bool& stop)> onNextButtonClick;
    std::function<void()> onEnterPage;
    std::function<void()> onFinishButtonClick;

signals:
    void ButtonsChanged();
    void HeaderChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    QString subtitle_;
    ButtonSet visible_;
    ButtonSet enabled_;
    bool pageEnabled_ = true;
};

class TWizard : public QWidget {
    Q_OBJECT
public:
    explicit TWizard(QWidget* parent = nullptr);

    // Adds a page (the wizard takes ownership) and returns it.
    TWizardPage* AddPage(TWizardPage* page);
    TWizardPage* ActivePage() const;
    int ActivePageIndex() const;
    void SetActivePage(TWizardPage* page);

    void Next();
    void Back();
    void Finish();
    // The keys of the whole window. Enter presses the push button that the user moved the focus
    // to with the keyboard, or else the page's default button (Next, or Finish where Next is not
    // offered, or Back where neither is); Escape presses Cancel, or on a page without Cancel (the
    // result page) Finish. A button that is hidden or disabled is not pressed.
    void PressDefaultButton();
    void PressCancelButton();
    // Puts the focus on the page's default button; done on every page change.
    void FocusDefaultButton();
    QPushButton* Button(WizardButton kind) const { return buttons_[static_cast<int>(kind)]; }

    std::function<void()> onCancelButtonClick;
    std::function<void()> onHelpButtonClick;

    static constexpr int kButtonBarHeight = 42;
    static constexpr int kRouteMapWidth = 128;
    static constexpr int kHeaderHeight = 64;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPushButton* DefaultButton() const;
    void UpdateButtons();
    void UpdateRouteMap();
    TWizardPage* FindEnabled(int from, int step) const;

    std::vector<TWizardPage*> pages_;
    QStackedWidget* stack_ = nullptr;
    QWidget* routeMap_ = nullptr;
    std::vector<QLabel*> routeLabels_;
    std::array<QPushButton*, kWizardButtonCount> buttons_{};
    // The push button that last got the focus from the keyboard (Tab), while it keeps it.
    QPushButton* keyboardFocus_ = nullptr;
};

} // namespace ostrel
