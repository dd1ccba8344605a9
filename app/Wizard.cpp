/*
 * Lays out a wizard: a route map of page titles on the left, a stack of pages, and a bar of seven
 * buttons that each page shows and enables through two button sets. Every page change goes through
 * SetActivePage, which refreshes the buttons and route map, runs the page's enter hook and focuses
 * the default button; Start, Last, Next and Back skip pages that are not enabled. Window-wide
 * Enter and Escape press a button reached by keyboard, else the first pressable of Next, Finish
 * and Back, or Cancel with Finish as fallback. Pages paint their own header.
 */
#include "app/Wizard.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace ostrel {
namespace {

struct ButtonDesign {
    const char* objectName;
    const char* caption;
    int width;
};

// Entries follow the WizardButton order: the constructor fills buttons_ by the same index that
// UpdateButtons casts back to WizardButton.
constexpr std::array<ButtonDesign, kWizardButtonCount> kButtons{{
    {"StartButton", "To &Start Page", 85},
    {"LastButton", "To &Last Page", 85},
    {"BackButton", "< &Back", 75},
    {"NextButton", "&Next >", 75},
    {"FinishButton", "&Finish", 75},
    {"CancelButton", "Cancel", 75},
    {"HelpButton", "&Get More Add-ins", 150},
}};

} // namespace

QFont TahomaPixels(int pixels, bool bold)
{
    // Machines without Tahoma get the closest common face of about the same width.
    QFont font;
    // The first installed family is used; the style hint steps in when none of the three is.
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

TWizardPage::TWizardPage(const QString& title, const QString& subtitle, ButtonSet buttons, QWidget* parent)
    : QWidget(parent), title_(title), subtitle_(subtitle), visible_(buttons), enabled_(buttons)
{
    // The palette background fills the whole page before paintEvent draws the white header over
    // its top.
    setAutoFillBackground(true);
}

void TWizardPage::SetSubtitle(const QString& subtitle)
{
    subtitle_ = subtitle;
    update();
    emit HeaderChanged();
}

void TWizardPage::SetVisibleButtons(ButtonSet set)
{
    visible_ = set;
    // TWizard only reacts for the active page; another page's sets apply when it becomes active.
    emit ButtonsChanged();
}

void TWizardPage::SetEnabledButtons(ButtonSet set)
{
    enabled_ = set;
    emit ButtonsChanged();
}

void TWizardPage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The header is kHeaderHeight pixels tall with a grey rule on its last row; the subtitle wraps
    // within 26 pixels under the title.
    painter.fillRect(QRect(0, 0, width(), TWizard::kHeaderHeight), Qt::white);
    painter.setPen(QColor(160, 160, 160));
    painter.drawLine(0, TWizard::kHeaderHeight - 1, width(), TWizard::kHeaderHeight - 1);
    painter.setPen(Qt::black);
    painter.setFont(TahomaPixels(16, true));
    painter.drawText(QRect(16, 10, width() - 32, 22), Qt::AlignLeft | Qt::AlignVCenter, title_);
    painter.setFont(TahomaPixels(11, false));
    painter.drawText(QRect(24, 34, width() - 40, 26), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, subtitle_);
}

TWizard::TWizard(QWidget* parent) : QWidget(parent)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* body = new QHBoxLayout;
    body->setSpacing(0);
    routeMap_ = new QWidget(this);
    routeMap_->setObjectName(QStringLiteral("List"));
    routeMap_->setFixedWidth(kRouteMapWidth);
    routeMap_->setAutoFillBackground(true);
    QPalette mapPalette = routeMap_->palette();
    mapPalette.setColor(QPalette::Window, QColor(96, 141, 187));
    routeMap_->setPalette(mapPalette);
    routeMap_->setStyleSheet(QStringLiteral("#List { border: 1px solid gray; background-color: rgb(96, 141, 187); }"));
    auto* mapLayout = new QVBoxLayout(routeMap_);
    mapLayout->setContentsMargins(10, 12, 6, 6);
    mapLayout->setSpacing(6);
    // The stretch stays last: AddPage inserts each label before it, so labels stack from the top
    // in page order.
    mapLayout->addStretch();
    body->addWidget(routeMap_);

    stack_ = new QStackedWidget(this);
    body->addWidget(stack_, 1);
    outer->addLayout(body, 1);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("ButtonBar"));
    bar->setFixedHeight(kButtonBarHeight);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(8, 8, 8, 8);
    barLayout->setSpacing(6);
    for (int i = 0; i < kWizardButtonCount; ++i) {
        auto* button = new QPushButton(QString::fromUtf8(kButtons[i].caption), bar);
        button->setObjectName(QString::fromUtf8(kButtons[i].objectName));
        button->setFixedWidth(kButtons[i].width);
        // All start hidden until UpdateButtons shows those the active page lists.
        button->setVisible(false);
        buttons_[i] = button;
    }
    // Help stands alone on the left, the moving buttons on the right in their fixed order.
    barLayout->addWidget(Button(WizardButton::Help));
    barLayout->addStretch();
    for (auto kind : {WizardButton::Start, WizardButton::Last, WizardButton::Back, WizardButton::Next,
                      WizardButton::Finish, WizardButton::Cancel})
        barLayout->addWidget(Button(kind));
    outer->addWidget(bar);

    connect(Button(WizardButton::Next), &QPushButton::clicked, this, &TWizard::Next);
    connect(Button(WizardButton::Back), &QPushButton::clicked, this, &TWizard::Back);
    connect(Button(WizardButton::Finish), &QPushButton::clicked, this, &TWizard::Finish);
    connect(Button(WizardButton::Start), &QPushButton::clicked, this, [this] {
        // Start takes the first enabled page, Last the last one; with none enabled, nothing
        // happens.
        if (auto* page = FindEnabled(0, 1))
            SetActivePage(page);
    });
    connect(Button(WizardButton::Last), &QPushButton::clicked, this, [this] {
        if (auto* page = FindEnabled(static_cast<int>(pages_.size()) - 1, -1))
            SetActivePage(page);
    });
    connect(Button(WizardButton::Cancel), &QPushButton::clicked, this, [this] {
        if (onCancelButtonClick)
            onCancelButtonClick();
    });
    connect(Button(WizardButton::Help), &QPushButton::clicked, this, [this] {
        if (onHelpButtonClick)
            onHelpButtonClick();
    });

    // How each button of the window got the focus decides what Enter presses.
    QApplication::instance()->installEventFilter(this);

    // Window-wide, so that the keys work from every field and choice; a message box or an open
    // menu is a window of its own and keeps its keys.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter})
        connect(new QShortcut(QKeySequence(key), this), &QShortcut::activated, this, &TWizard::PressDefaultButton);
    // Escape calls PressCancelButton, which falls back to Finish on pages without a Cancel.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this,
            &TWizard::PressCancelButton);
}

namespace {

bool CanPress(const QPushButton* button)
{
    // A null, hidden or disabled button is never pressed.
    return button && button->isVisible() && button->isEnabled();
}

} // namespace

QPushButton* TWizard::DefaultButton() const
{
    // Next wins over Finish, Finish over Back; UpdateButtons uses the same order for the drawn
    // default.
    for (auto kind : {WizardButton::Next, WizardButton::Finish, WizardButton::Back}) {
        if (CanPress(Button(kind)))
            return Button(kind);
    }
    return nullptr;
}

void TWizard::PressDefaultButton()
{
    // A button focused by a mouse click, or by a dialog giving the focus back, is not what
    // the user asked Enter to press: only a button reached with the keyboard is.
    auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
    // The window check keeps a button focused in another top-level window from being pressed here.
    if (focused && focused == keyboardFocus_ && focused->window() == window() && CanPress(focused)) {
        focused->click();
        return;
    }
    if (QPushButton* button = DefaultButton())
        button->click();
}

void TWizard::PressCancelButton()
{
    // Example: a page whose visible set lacks Cancel but has an enabled Finish presses Finish; a
    // page with a visible but disabled Cancel presses nothing.
    if (CanPress(Button(WizardButton::Cancel)))
        Button(WizardButton::Cancel)->click();
    else if (ActivePage() && !ActivePage()->VisibleButtons().Has(WizardButton::Cancel)
             && CanPress(Button(WizardButton::Finish)))
        Button(WizardButton::Finish)->click();
}

void TWizard::FocusDefaultButton()
{
    // With no pressable default the focus stays where it is.
    if (QPushButton* button = DefaultButton())
        button->setFocus(Qt::OtherFocusReason);
}

bool TWizard::eventFilter(QObject* watched, QEvent* event)
{
    // Every focus change anywhere in the application resets the tracked button: only a push button
    // reached by Tab, Backtab or a shortcut is kept.
    if (event->type() == QEvent::FocusIn && watched->isWidgetType()) {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        auto* button = qobject_cast<QPushButton*>(watched);
        const bool byKeyboard = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason
                             || reason == Qt::ShortcutFocusReason;
        keyboardFocus_ = button && byKeyboard ? button : nullptr;
    }
    return QWidget::eventFilter(watched, event);
}

TWizardPage* TWizard::AddPage(TWizardPage* page)
{
    pages_.push_back(page);
    stack_->addWidget(page);
    auto* label = new QLabel(page->Title(), routeMap_);
    label->setObjectName(page->objectName() + QStringLiteral("RouteItem"));
    auto* mapLayout = static_cast<QVBoxLayout*>(routeMap_->layout());
    // count() - 1 is the trailing stretch's position, so the label lands just above it.
    mapLayout->insertWidget(mapLayout->count() - 1, label);
    routeLabels_.push_back(label);
    connect(page, &TWizardPage::ButtonsChanged, this, [this, page] {
        if (page == ActivePage())
            UpdateButtons();
    });
    // The first page added becomes active at once, running its enter hook; later ones only refresh
    // the route map.
    if (pages_.size() == 1)
        SetActivePage(page);
    else
        UpdateRouteMap();
    return page;
}

TWizardPage* TWizard::ActivePage() const
{
    // Every widget this code adds to the stack is a TWizardPage from AddPage.
    return static_cast<TWizardPage*>(stack_->currentWidget());
}

int TWizard::ActivePageIndex() const
{
    return stack_->currentIndex();
}

void TWizard::SetActivePage(TWizardPage* page)
{
    // Order matters: the buttons reflect the new page before onEnterPage runs, so a hook that
    // changes button sets updates them again, and the focus goes to the default button only after
    // the hook.
    stack_->setCurrentWidget(page);
    UpdateButtons();
    UpdateRouteMap();
    if (page->onEnterPage)
        page->onEnterPage();
    FocusDefaultButton();
}

TWizardPage* TWizard::FindEnabled(int from, int step) const
{
    // Walks from `from` by `step` until an enabled page; a start outside the list gives null at
    // once.
    for (int i = from; i >= 0 && i < static_cast<int>(pages_.size()); i += step) {
        if (pages_[static_cast<std::size_t>(i)]->PageEnabled())
            return pages_[static_cast<std::size_t>(i)];
    }
    return nullptr;
}

void TWizard::Next()
{
    TWizardPage* page = ActivePage();
    if (!page || !page->EnabledButtons().Has(WizardButton::Next))
        return;
    bool stop = false;
    // The page's hook can keep the wizard on this page by setting stop.
    if (page->onNextButtonClick)
        page->onNextButtonClick(stop);
    if (stop)
        return;
    // Example: with page 2 of four disabled, Next from page 1 lands on page 3; from the last page
    // nothing moves.
    if (auto* next = FindEnabled(ActivePageIndex() + 1, 1))
        SetActivePage(next);
}

void TWizard::Back()
{
    TWizardPage* page = ActivePage();
    if (!page || !page->EnabledButtons().Has(WizardButton::Back))
        return;
    // Back skips disabled pages the same way and calls no page hook.
    if (auto* previous = FindEnabled(ActivePageIndex() - 1, -1))
        SetActivePage(previous);
}

void TWizard::Finish()
{
    TWizardPage* page = ActivePage();
    // Only the page's hook runs; the wizard itself neither closes nor moves.
    if (page && page->EnabledButtons().Has(WizardButton::Finish) && page->onFinishButtonClick)
        page->onFinishButtonClick();
}

void TWizard::UpdateButtons()
{
    TWizardPage* page = ActivePage();
    for (int i = 0; i < kWizardButtonCount; ++i) {
        auto kind = static_cast<WizardButton>(i);
        // With no page added yet, every button is hidden and disabled.
        buttons_[i]->setVisible(page && page->VisibleButtons().Has(kind));
        buttons_[i]->setEnabled(page && page->EnabledButtons().Has(kind));
    }
    // The button that Enter presses is drawn as the default one.
    bool defaultFound = false;
    for (auto kind : {WizardButton::Next, WizardButton::Finish, WizardButton::Back}) {
        // At most one of the three is default; the others are cleared so a previous page's default
        // does not linger.
        const bool isDefault = !defaultFound && page && page->VisibleButtons().Has(kind)
                            && page->EnabledButtons().Has(kind);
        Button(kind)->setDefault(isDefault);
        defaultFound = defaultFound || isDefault;
    }
}

void TWizard::UpdateRouteMap()
{
    const int active = ActivePageIndex();
    for (std::size_t i = 0; i < routeLabels_.size(); ++i) {
        const bool current = static_cast<int>(i) == active;
        // The active page's label is bold and silver, the others regular and white.
        routeLabels_[i]->setFont(TahomaPixels(11, current));
        routeLabels_[i]->setStyleSheet(current ? QStringLiteral("color: silver;") : QStringLiteral("color: white;"));
    }
}

} // namespace ostrel
