/*
 * Wires the form storage to the main window's Qt widgets. Each Bind helper finds a control by
 * object name and, only when it exists, registers a getter and setter that hold it through a
 * QPointer, so a widget destroyed later reads as a neutral value and ignores writes.
 * BindFormStorage registers them in a fixed order, which becomes the order of restoring and
 * saving, and adds the window placement last. Dates travel as OLE day counts and rectangles
 * exclude their right and bottom edges.
 */
#include "app/settings/FormStorageBinding.h"
#include "platform/WebAddress.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QVariant>
#include <QWidget>

#include <cmath>

namespace ostrel {
namespace {

// Day zero of stored dates: 1 January 1900 is day 2.
const QDate kOleEpoch(1899, 12, 30);

template <typename T>
T* FindControl(QWidget* form, const char* name)
{
    return form->findChild<T*>(QString::fromLatin1(name));
}

void BindRadioGroup(TFormStorage& storage, QWidget* form, const char* name)
{
    QPointer<QObject> group = FindControl<QObject>(form, name);
    if (!group)
        return;
    storage.AddIntegerProperty(
        std::string(name) + ".ItemIndex",
        [group] { return group ? group->property("itemIndex").toInt() : -1; },
        [group](int index) {
            if (group)
                group->setProperty("itemIndex", index);
        });
}

// `mayHoldAddress`: the field may hold a web address, whose password is not written to the
// settings file (which also goes out with support mails); the stored text has "***" in its place.
void BindLineEdit(TFormStorage& storage, QWidget* form, const char* name, bool mayHoldAddress = false)
{
    QPointer<QLineEdit> edit = FindControl<QLineEdit>(form, name);
    if (!edit)
        return;
    storage.AddTextProperty(
        std::string(name) + ".Text",
        [edit, mayHoldAddress] {
            const std::string text = edit ? edit->text().toStdString() : std::string();
            // Only the saved text is masked, and only when it contains "://"; the field itself
            // keeps the password.
            return mayHoldAddress && text.find("://") != std::string::npos ? platform::MaskAddressPassword(text) : text;
        },
        [edit](const std::string& text) {
            if (edit)
                edit->setText(QString::fromStdString(text));
        });
}

void BindCheckBox(TFormStorage& storage, QWidget* form, const char* name)
{
    QPointer<QCheckBox> box = FindControl<QCheckBox>(form, name);
    if (!box)
        return;
    storage.AddBooleanProperty(
        std::string(name) + ".Checked",
        [box] { return box && box->isChecked(); },
        [box](bool checked) {
            if (box)
                box->setChecked(checked);
        });
}

void BindDateEdit(TFormStorage& storage, QWidget* form, const char* name)
{
    QPointer<QDateTimeEdit> edit = FindControl<QDateTimeEdit>(form, name);
    if (!edit)
        return;
    storage.AddDateProperty(
        std::string(name) + ".Date",
        [edit] { return edit ? static_cast<double>(kOleEpoch.daysTo(edit->date())) : 0.0; },
        [edit](double date) {
            // The date part only; the edit keeps its time of day.
            if (edit)
                edit->setDate(kOleEpoch.addDays(static_cast<qint64>(std::floor(date))));
        });
}

// Right and bottom edges excluded, as the stored rectangles have them.
TRect ToTRect(const QRect& r)
{
    // QRect::right() is left + width - 1, so the width is added instead. A rect at x 10 that is
    // 100 pixels wide gives right 110.
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

QScreen* ScreenOf(QWidget* form)
{
    QScreen* screen = form->screen();
    return screen ? screen : QGuiApplication::primaryScreen();
}

void BindPlacement(TFormStorage& storage, QWidget* form)
{
    QPointer<QWidget> window = form;
    TPlacementBinding binding;
    binding.get = [window] {
        TWindowPlacement placement;
        if (!window)
            return placement;
        const Qt::WindowStates state = window->windowState();
        placement.showCmd = state & Qt::WindowMinimized ? kShowMinimized
                          : state & Qt::WindowMaximized ? kShowMaximized
                          : kShowNormal;
        // Restore to maximised after being minimised from the maximised state.
        placement.flags = (state & Qt::WindowMinimized) && (state & Qt::WindowMaximized) ? 2 : 0;
        QRect rect = window->geometry();
        // In these states geometry() is not the rectangle to return to, so Qt's normal geometry is
        // used when it is valid.
        if (state & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) {
            const QRect normal = window->normalGeometry();
            if (normal.isValid())
                rect = normal;
        }
        placement.normalRect = ToTRect(rect);
        return placement;
    };
    binding.set = [window](const TWindowPlacement& placement) {
        if (!window)
            return;
        const TRect& r = placement.normalRect;
        // The normal rectangle is set first, so leaving the maximised state later returns to it.
        // Only the maximised bit comes from the placement: a stored minimised state comes back as
        // normal, and other state bits such as full screen are kept.
        window->setGeometry(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top));
        Qt::WindowStates state = window->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized);
        if (placement.showCmd == kShowMaximized)
            state |= Qt::WindowMaximized;
        window->setWindowState(state);
    };
    binding.pixelsPerInch = [window] {
        QScreen* screen = window ? ScreenOf(window) : QGuiApplication::primaryScreen();
        // Falls back to 96 when there is no screen at all.
        return screen ? static_cast<int>(std::lround(screen->logicalDotsPerInch())) : 96;
    };
    binding.desktopSize = [window] {
        QScreen* screen = window ? ScreenOf(window) : QGuiApplication::primaryScreen();
        // The size of the whole virtual desktop. Without a screen, the default QSize gives -1 by
        // -1.
        const QSize size = screen ? screen->virtualSize() : QSize();
        return std::pair<int, int>(size.width(), size.height());
    };
    binding.screens = [] {
        std::vector<TScreenArea> screens;
        // Work areas come from availableGeometry, which leaves out panels.
        for (QScreen* screen : QGuiApplication::screens())
            screens.push_back({ToTRect(screen->geometry()), ToTRect(screen->availableGeometry())});
        return screens;
    };
    storage.SetPlacementBinding(std::move(binding));
}

} // namespace

void BindFormStorage(TFormStorage& storage, QWidget* mainForm)
{
    // Without a window nothing is registered, so only FormVersion gets saved.
    if (!mainForm)
        return;
    // This order is the order in which properties are restored, so a setter here runs before the
    // ones below it.
    BindRadioGroup(storage, mainForm, "Tasks");
    BindLineEdit(storage, mainForm, "Edit1");
    BindLineEdit(storage, mainForm, "Edit2", true);
    BindRadioGroup(storage, mainForm, "ImportOptions");
    BindCheckBox(storage, mainForm, "TimeLimitCheckBox");
    BindCheckBox(storage, mainForm, "OneFileCheckBox");
    BindRadioGroup(storage, mainForm, "CalType");
    BindDateEdit(storage, mainForm, "FromDate");
    BindDateEdit(storage, mainForm, "ToDate");
    BindPlacement(storage, mainForm);
}

} // namespace ostrel
