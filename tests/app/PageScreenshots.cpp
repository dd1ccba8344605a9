// Every wizard page for every task, with long paths and with the texts a task leaves behind,
// rendered to PNG files under the build folder (build/screenshots/<screen>/*.png) so that the
// pages can be looked at, and checked: every control's text fits its control, measured with the
// control's own font metrics. ctest runs this at 96 dpi, at 144 dpi and scaled by 1.5.
#include "app/MainForm.h"
#include "app/RadioGroup.h"
#include "app/RichLabel.h"
#include "app/Wizard.h"
#include "app/WrapCheckBox.h"
#include "tests/support/TestSupport.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Builds the label used in every failure message: the object name, then the class in brackets. For
// example, an object named Next of class QPushButton gives "Next (QPushButton)".
std::string Name(const QWidget* w)
{
    return w->objectName().toStdString() + " (" + w->metaObject()->className() + ")";
}

// What is wrong with one control's text, or nothing.
std::string TextMisfit(QWidget* w)
{
    // The widget's own font metrics are used, so a font set on this one control is what gets
    // measured.
    const QFontMetrics fm = w->fontMetrics();
    // Both builders produce the non-empty message. The caller reads an empty string as "the text
    // fits".
    auto tooWide = [&](int need, int room) {
        return "needs " + std::to_string(need) + " pixels across, has " + std::to_string(room);
    };
    auto tooTall = [&](int need, int room) {
        return "needs " + std::to_string(need) + " pixels down, has " + std::to_string(room);
    };
    // Each branch returns, so a widget is judged only by the first cast that succeeds. TRichLabel
    // is therefore tried before QLabel, and QPushButton before the general QAbstractButton.
    if (auto* rich = qobject_cast<TRichLabel*>(w)) {
        const QTextDocument* doc = rich->document();
        const int width = rich->viewport()->width();
        const int height = rich->viewport()->height();
        // No line may run past the right edge, and the text must not need scrolling.
        if (std::ceil(doc->documentLayout()->documentSize().width()) > width || std::ceil(doc->idealWidth()) > width)
            return tooWide(static_cast<int>(std::ceil(doc->idealWidth())), width);
        // The document is laid out at the viewport width, so its height is the height the wrapped
        // text needs. A visible vertical scroll bar counts as a misfit even when that height looks
        // small enough.
        const int need = static_cast<int>(std::ceil(doc->documentLayout()->documentSize().height()));
        if (need > height || rich->verticalScrollBar()->isVisible())
            return tooTall(need, height);
        return {};
    }
    // A label with no text never misfits. contentsRect leaves out the frame and the margins, so
    // the room is what the text can actually use.
    if (auto* label = qobject_cast<QLabel*>(w)) {
        if (label->text().isEmpty())
            return {};
        const QRect room = label->contentsRect();
        // The width is held to the room and the height is left practically unbounded. boundingRect
        // then reports the full wrapped height, and only that height is compared.
        if (label->wordWrap()) {
            const QRect need = fm.boundingRect(QRect(0, 0, room.width(), INT_MAX / 2), Qt::TextWordWrap, label->text());
            return need.height() > room.height() ? tooTall(need.height(), room.height()) : std::string();
        }
        // A label that does not wrap is one line: its width is checked first, then the height of
        // one line.
        if (fm.horizontalAdvance(label->text()) > room.width())
            return tooWide(fm.horizontalAdvance(label->text()), room.width());
        return fm.height() > room.height() ? tooTall(fm.height(), room.height()) : std::string();
    }
    // The '&' mnemonic markers are removed because they are not drawn as characters. The need is
    // the text width plus the frame on both sides plus the style's button margin. For example,
    // with text 60, frame 2 and margin 6, the need is 70.
    if (auto* button = qobject_cast<QPushButton*>(w)) {
        QString caption = button->text();
        caption.remove(u'&');
        const int frame = w->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, w);
        const int need = fm.horizontalAdvance(caption) + 2 * frame + w->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, w);
        if (need > w->width())
            return tooWide(need, w->width());
        return fm.height() + 2 * frame > w->height() ? tooTall(fm.height() + 2 * frame, w->height()) : std::string();
    }
    // This branch covers the remaining buttons. Radio buttons use the radio sub-element and
    // content type; every other kind is measured as a check box.
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        const bool radio = qobject_cast<QRadioButton*>(w) != nullptr;
        QStyleOptionButton option;
        option.initFrom(w);
        option.text = button->text();
        const QRect room = w->style()->subElementRect(radio ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents,
                                                      &option, w);
        // The indicator, as the style sizes it beside one line of text, must fit too.
        const QSize indicator = w->style()->sizeFromContents(radio ? QStyle::CT_RadioButton : QStyle::CT_CheckBox,
                                                             &option, QSize(0, fm.height()), w);
        // The indicator's height is checked before the text, so a control too short for its
        // indicator is reported as such.
        if (indicator.height() > w->height())
            return tooTall(indicator.height(), w->height());
        // The wrapping subclasses are measured with word wrap at the contents width. Plain buttons
        // are measured as a single line.
        const bool wraps = dynamic_cast<TWrapRadioButton*>(w) || dynamic_cast<TWrapCheckBox*>(w);
        if (!wraps) {
            if (fm.horizontalAdvance(button->text()) > room.width())
                return tooWide(fm.horizontalAdvance(button->text()), room.width());
            return fm.height() > w->height() ? tooTall(fm.height(), w->height()) : std::string();
        }
        const QRect need = fm.boundingRect(QRect(0, 0, room.width(), INT_MAX / 2), Qt::TextWordWrap, button->text());
        if (need.width() > room.width())
            return tooWide(need.width(), room.width());
        return need.height() > w->height() ? tooTall(need.height(), w->height()) : std::string();
    }
    // The group box title may use the box width less a fixed 16 pixels.
    if (auto* group = qobject_cast<QGroupBox*>(w)) {
        const int need = fm.horizontalAdvance(group->title());
        return need > w->width() - 16 ? tooWide(need, w->width() - 16) : std::string();
    }
    // Any other widget kind, such as a line edit or a progress bar, gets no text check.
    return {};
}

// Every misfit in the window as it is shown now: controls whose text does not fit, controls that
// stick out of their parent, the page header and the menu bar.
std::vector<std::string> Misfits(TMainForm& form)
{
    std::vector<std::string> found;
    // findChildren searches recursively, so every descendant of the window is checked.
    for (QWidget* w : form.findChildren<QWidget*>()) {
        // Hidden, unnamed and "qt_" internal widgets are skipped, so only the named controls are
        // judged.
        if (!w->isVisible() || w->objectName().isEmpty() || w->objectName().startsWith(u"qt_"))
            continue;
        if (std::string why = TextMisfit(w); !why.empty())
            found.push_back(Name(w) + ": " + why);
        QWidget* parent = w->parentWidget();
        // A widget that is a window of its own has no place inside its parent to check.
        if (!parent || w->isWindow())
            continue;
        // geometry() is in the parent's coordinates, so it compares directly with the parent's
        // rect().
        if (!parent->rect().contains(w->geometry()))
            found.push_back(Name(w) + ": sticks out of " + Name(parent));
        for (QObject* other : parent->children()) {
            auto* sibling = qobject_cast<QWidget*>(other);
            // The pointer order lets each pair be tested from one side only, so an overlap is
            // reported once. The sibling must pass the same filters as the widget.
            if (sibling && std::less<QWidget*>()(sibling, w) && sibling->isVisible() && !sibling->isWindow() && !sibling->objectName().isEmpty()
                && !sibling->objectName().startsWith(u"qt_") && sibling->geometry().intersects(w->geometry()))
                found.push_back(Name(w) + ": overlaps " + Name(sibling));
        }
    }
    // The header, drawn by the page itself into a title line and two subtitle lines.
    TWizardPage* page = form.Wizard->ActivePage();
    // The header limits (width less 32 and 22 pixels for the title, width less 40 and 26 pixels
    // for the subtitle) are fixed pixel budgets. They are measured with the header's fonts, not
    // the page's own font.
    const QFontMetrics title(TahomaPixels(16, true));
    if (title.horizontalAdvance(page->Title()) > page->width() - 32 || title.height() > 22)
        found.push_back(Name(page) + ": title \"" + page->Title().toStdString() + "\"");
    const QFontMetrics subtitle(TahomaPixels(11));
    if (subtitle.boundingRect(QRect(0, 0, page->width() - 40, INT_MAX / 2), Qt::TextWordWrap, page->Subtitle()).height()
        > 26)
        found.push_back(Name(page) + ": subtitle \"" + page->Subtitle().toStdString() + "\"");
    // A menu caption, with its '&' removed, must fit the width the menu bar gives its action.
    for (QAction* menu : form.menuBar()->actions()) {
        QString caption = menu->text();
        caption.remove(u'&');
        if (form.menuBar()->fontMetrics().horizontalAdvance(caption) > form.menuBar()->actionGeometry(menu).width())
            found.push_back("menu " + caption.toStdString());
    }
    return found;
}

class PageScreenshots : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder name comes from the rounded logical dpi and the device pixel ratio. For
        // example, 96 dpi at ratio 1.5 gives "dpi96-scale150", so the three ctest runs write to
        // separate folders.
        QScreen* screen = QGuiApplication::primaryScreen();
        ASSERT_NE(screen, nullptr);
        screenName = "dpi" + std::to_string(std::lround(screen->logicalDotsPerInch())) + "-scale"
                   + std::to_string(std::lround(screen->devicePixelRatio() * 100));
        RecordProperty("screen", screenName);
        folder = fs::path(OSTREL_BINARY_DIR) / "screenshots" / screenName;
        fs::create_directories(folder);
        // A small one-event calendar for the tasks that must succeed.
        source = temp / "cal.ics";
        testing::WriteFile(source, "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nSUMMARY:One\r\nEND:VEVENT\r\n"
                                   "END:VCALENDAR\r\n");
    }

    // A fresh window on the given task, moved to a page by the wizard's own buttons.
    std::unique_ptr<TMainForm> OpenOn(int task, const std::string& edit1, const std::string& edit2, int pages)
    {
        // A new window is made for each shot, so nothing from an earlier shot shows. The first
        // Next leaves the welcome page for the task page.
        auto form = std::make_unique<TMainForm>(core);
        form->show();
        form->Wizard->Next();
        form->Tasks->SetItemIndex(task);
        auto fill = [&] {
            if (form->Wizard->ActivePage() == form->Page3) {
                form->Edit1->setText(QString::fromStdString(edit1));
                form->Edit2->setText(QString::fromStdString(edit2));
            }
        };
        // `pages` counts the pages past the welcome page: 1 stays on the task page, 2 reaches the
        // folders page, and so on. The fields are refilled whenever the folders page is active.
        for (int i = 1; i < pages; ++i) {
            fill();
            form->Wizard->Next();
        }
        // The fields are filled once more after the loop, so a shot of the folders page shows the
        // given values.
        fill();
        return form;
    }

    // Saves the picture and checks the window; each shot names what it shows.
    void Check(TMainForm& form, const std::string& shot)
    {
        SCOPED_TRACE(shot + " at " + screenName);
        // Pending layout and paint events run first, so the grab shows the settled page.
        QApplication::processEvents();
        EXPECT_EQ(form.Wizard->size(), QSize(600, 360)) << "the window keeps its size";
        const QPixmap picture = form.grab();
        const fs::path path = folder / (shot + ".png");
        // The picture is saved, then read back from the file, so the colour check looks at the PNG
        // that was written.
        ASSERT_TRUE(picture.save(QString::fromStdString(path.string()), "PNG")) << path;
        const QImage image(QString::fromStdString(path.string()));
        // The route map's colour is on every page.
        EXPECT_EQ(image.pixelColor(4, image.height() / 2), QColor(96, 141, 187));
        for (const std::string& misfit : Misfits(form))
            ADD_FAILURE() << misfit;
    }

    TempDir temp;
    MainFormCore core{std::vector<std::string>{"Orvel"}};
    std::string screenName;
    fs::path folder;
    std::string source;
};

// One path component of 150 letters: no place where a line could break between words.
std::string LongName(char letter)
{
    return std::string(150, letter);
}

TEST_F(PageScreenshots, EveryPageOfEveryTaskFitsItsText)
{
    const char* taskNames[] = {"import", "export", "split", "combine", "internet"};
    const std::string longFile = temp / (LongName('a') + ".ics");
    const std::string longFolder = temp / (LongName('b') + "/");
    {
        // With pages at 1 the window is on the task page; Back returns it to the welcome page.
        auto form = OpenOn(0, "", "", 1);
        form->Wizard->Back();
        Check(*form, "page1-welcome");
    }
    Check(*OpenOn(0, "", "", 1), "page2-task");
    for (int task = 0; task < 5; ++task) {
        const std::string name = taskNames[task];
        // Split gets a long file name, combine a long folder, and the other tasks the store path.
        const std::string edit1 = task == 2 ? longFile : task == 3 ? longFolder : "\\\\Personal Folders\\Calendar";
        // Internet gets a long URL, combine a file inside a long folder, and the others a long
        // folder.
        const std::string edit2 = task == 4   ? "https://calendar.example.org/" + LongName('c') + ".ics"
                                : task == 3 ? temp / (LongName('d') + "/all.ics")
                                            : longFolder;
        Check(*OpenOn(task, edit1, edit2, 2), "page3-folders-" + name);
        // Split and combine have no options page, so their finish page is 3 pages in rather than
        // 4.
        if (task != 2 && task != 3)
            Check(*OpenOn(task, edit1, edit2, 3), "page4-options-" + name);
        Check(*OpenOn(task, edit1, edit2, task == 2 || task == 3 ? 3 : 4), "page5-finish-" + name);
    }
}

TEST_F(PageScreenshots, TextsTheTasksLeaveOnTheFinishPageFit)
{
    struct Case {
        const char* shot;
        int task;
        std::string edit1;
        std::string edit2;
        const char* begins;
    } cases[] = {
        {"page5-split-done", 2, source, temp / (LongName('e') + "/"), "Task completed successfully."},
        {"page5-split-failed", 2, temp / (LongName('f') + ".ics"), temp / (LongName('g') + "/"), "The task failed"},
        {"page5-combine-failed", 3, temp / (LongName('h') + "/"), temp / (LongName('i') + "/all.ics"),
         "The task failed"},
    };
    for (const auto& c : cases) {
        // With pages at 3, split and combine are on the finish page; the assertion proves it
        // before Finish runs the task.
        auto form = OpenOn(c.task, c.edit1, c.edit2, 3);
        ASSERT_EQ(form->Wizard->ActivePage(), form->Page5) << c.shot;
        form->Wizard->Finish();
        EXPECT_TRUE(form->Page5Text->Caption().startsWith(QLatin1String(c.begins)))
            << c.shot << ": " << form->Page5Text->Caption().toStdString();
        Check(*form, c.shot);
    }

    // A task that leaves its progress bar in sight: the text makes room for it.
    auto form = OpenOn(2, source, temp / "pieces/", 3);
    form->Wizard->Finish();
    form->ProgressBar->show();
    Check(*form, "page5-split-done-progress");
    EXPECT_LE(form->Page5Text->geometry().bottom(), form->ProgressBar->geometry().top());
    form->ProgressBar->hide();
    // bottom() is the last pixel row, one less than top plus height, hence the -1. The text then
    // reaches down to 8 pixels above the button bar of the 360-pixel wizard.
    EXPECT_EQ(form->Page5Text->geometry().bottom(), 360 - TWizard::kButtonBarHeight - 8 - 1);
}

} // namespace
} // namespace ostrel
