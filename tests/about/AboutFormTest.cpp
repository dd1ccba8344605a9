// The About box as a window: layout, texts at each show, the readme, the support mail from the
// button and from the menu command, the web page link, and a screenshot.
#include "diagnostics/About.h"

#include "diagnostics/AboutTexts.h"
#include "diagnostics/SupportMail.h"
#include "diagnostics/VexDebug.h"
#include "platform/Exceptions.h"
#include "tests/about/AboutTestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QTest>
#include <QTextDocument>

#include <memory>

namespace ostrel {
namespace {

using testing::AwaitRecordedArguments;
using testing::RecordedArguments;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;
using testing::WriteStandIn;

// One application object for the whole run, gone before the program's statics are.
class QtApplicationEnvironment : public ::testing::Environment {
public:
    // QApplication keeps references to argc and argv for its whole life, so both are members of
    // this object, which outlives the application it creates. TearDown deletes the application
    // while the test program is still running.
    void SetUp() override { app_ = std::make_unique<QApplication>(argc_, argv_); }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    // Seventeen chars hold the sixteen letters of the name and its terminating zero; argv_ ends
    // with a null pointer, as argv does.
    char name_[17] = "about_form_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

// Google Test takes ownership of the environment.
[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

std::string Str(const QString& s)
{
    return s.toStdString();
}

// Plain text of a label's rich text, as a reader sees it.
std::string Rendered(const QLabel* label)
{
    // setHtml followed by toPlainText drops the markup, so tags such as the link's anchor
    // disappear and the test compares only the words a reader sees.
    QTextDocument doc;
    doc.setHtml(label->text());
    return Str(doc.toPlainText());
}

// Hidden windows do not count, so a box that was created but never shown, or was hidden again, is
// not reported; the tests use this to prove that no message box or stray window appeared.
std::vector<QWidget*> VisibleTopLevels()
{
    std::vector<QWidget*> shown;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            shown.push_back(w);
    return shown;
}

class AboutFormTest : public ::testing::Test {
protected:
    // The three folders keep apart the mail program (bin), the log and settings files (settings)
    // and the readme (program). No readme is written, so every test starts without one. The
    // sources' lambdas read the fixture at each call, so a test that changes officeVersion changes
    // what the box reports from then on.
    void SetUp() override
    {
        std::filesystem::create_directory(dir.File("bin"));
        std::filesystem::create_directory(dir.File("settings"));
        std::filesystem::create_directory(dir.File("program"));
        mainWindow = std::make_unique<QMainWindow>();
        mainWindow->resize(640, 480);
        AboutFormSources sources;
        sources.appName = "Ostrel";
        sources.officeVersion = [this] { return officeVersion; };
        sources.logFileName = [this] { return dir.File("settings/error.log"); };
        sources.settingsFileName = [this] { return dir.File("settings/config.xml"); };
        sources.windowsProductName = [] { return std::string("Debian GNU/Linux 12 (bookworm)"); };
        sources.readmePath = dir.File("program/readme_orvel.txt");
        // The main window is the box's parent and so deletes it; the test keeps only a plain
        // pointer.
        about = new TAboutForm(mainWindow.get(), std::move(sources));
    }

    // The box is hidden first, then deleted along with the main window. Anything still visible
    // afterwards was opened by the test and never closed.
    void TearDown() override
    {
        about->hide();
        mainWindow.reset();  // takes the box with it
        EXPECT_TRUE(VisibleTopLevels().empty()) << "a window was left open";
    }

    // processEvents lets the show's layout, and the texts filled at the show, take effect before
    // the checks read them.
    void ShowAndSettle()
    {
        about->show();
        QApplication::processEvents();
    }

    std::string Memo() const { return Str(about->LicMemo->toPlainText()); }

    // The exact argument list the mail program must get: a subject with the version, a body whose
    // Store line joins officeVersion and " 64-bit", one --attach per settings-folder file in the
    // given order, and the recipient last. With {"error.log", "config.xml"} it holds --attach
    // .../settings/error.log and then --attach .../settings/config.xml.
    std::vector<std::string> ExpectedMail(const std::vector<std::string>& attachments) const
    {
        std::vector<std::string> argv = {
            "xdg-email", "--subject", "Ostrel " OSTREL_TEST_EXPECTED_VERSION " support request", "--body",
            "Please describe your problem here.\n\nSystem: Debian GNU/Linux 12 (bookworm)\n"
            "Store: " + officeVersion + " 64-bit\n"};
        for (const auto& a : attachments) {
            argv.emplace_back("--attach");
            argv.push_back(dir.File("settings/" + a));
        }
        argv.emplace_back("support@vexora.example.org");
        return argv;
    }

    TempDir dir;
    // dir is declared before these members and so is built first, which lets dir.Path() return an
    // existing folder; home and config both point into it.
    ScopedEnv home{"HOME", dir.Path()};
    ScopedEnv config{"XDG_CONFIG_HOME", dir.File("config")};
    // Read both by the box, through the sources' lambda, and by ExpectedMail, so both follow any
    // change a test makes.
    std::string officeVersion = "16.0.0.17328";
    std::unique_ptr<QMainWindow> mainWindow;
    TAboutForm* about = nullptr;  // owned by the main window
};

TEST_F(AboutFormTest, LayoutAsDesigned)
{
    ShowAndSettle();
    EXPECT_EQ(Str(about->windowTitle()), "About");
    EXPECT_EQ(about->size(), QSize(320, 272));
    // Equal least and greatest sizes mean the user cannot resize the box.
    EXPECT_EQ(about->minimumSize(), about->maximumSize()) << "the border is fixed";
    EXPECT_EQ(about->palette().color(QPalette::Window), QColor(Qt::white));
    EXPECT_EQ(about->palette().color(QPalette::WindowText), QColor(Qt::black));
    EXPECT_EQ(Str(about->font().family()), "Tahoma");
    EXPECT_EQ(about->font().pointSize(), 8);

    // Left edge and width as designed; the link and the memo stand right below the texts above
    // them (see NothingIsCutOffAndNothingIsLeftEmpty), the buttons at the bottom.
    struct Place {
        const char* name;
        // A top of -1 skips the top check for widgets placed below the texts above them;
        // NothingIsCutOffAndNothingIsLeftEmpty checks those gaps instead.
        QRect rect;              // top -1: below the texts above it
        bool growsDownwards;     // link labels grow to fit their caption
    };
    const Place places[] = {
        {"MainPanel", {0, 0, 320, 272}, false},
        {"VexoraLogo", {8, 8, 64, 64}, false},
        {"AboutText", {86, 7, 234, 13}, true},
        {"WebPageLink", {8, -1, 304, 13}, true},
        {"LicMemo", {8, -1, 304, 48}, true},
        {"SendErrorReportButton", {106, 240, 125, 25}, false},
        {"OKButton", {237, 240, 75, 25}, false},
    };
    for (const auto& p : places) {
        SCOPED_TRACE(p.name);
        // Widgets are found by object name, so renaming one fails the ASSERT here.
        auto* w = about->findChild<QWidget*>(QString::fromLatin1(p.name));
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(w->x(), p.rect.x());
        if (p.rect.y() >= 0) {
            EXPECT_EQ(w->y(), p.rect.y());
        }
        EXPECT_EQ(w->width(), p.rect.width());
        // Link labels and the memo may be taller than designed, as their text needs; every other
        // widget must match its height exactly.
        if (p.growsDownwards)
            EXPECT_GE(w->height(), p.rect.height());
        else
            EXPECT_EQ(w->height(), p.rect.height());
    }
    EXPECT_EQ(Str(about->SendErrorReportButton->text()), "Send Error Report");
    EXPECT_EQ(Str(about->OKButton->text()), "OK");
    EXPECT_EQ(about->LicMemo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_FALSE(about->VexoraLogo->pixmap().isNull());
}

// Lines of the memo that show only in part: each line of its text is either wholly inside the
// memo's view or wholly outside it.
std::vector<std::string> LinesCutOff(QPlainTextEdit* memo)
{
    // For each visual line of each block, the cursor is placed at the line's start and cursorRect
    // gives that line's band in viewport coordinates. A line is cut when its top is inside the
    // view and its bottom reaches the lower edge: in a 48-pixel view, a line from 40 to 52 is cut,
    // while one starting at 48 lies wholly outside.
    std::vector<std::string> cut;
    const int viewHeight = memo->viewport()->height();
    for (QTextBlock block = memo->document()->firstBlock(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            QTextCursor cursor(block);
            cursor.setPosition(block.position() + layout->lineAt(i).textStart());
            const QRect r = memo->cursorRect(cursor);
            // bottom() is inclusive, so a line ending on pixel 47 of a 48-pixel view still counts
            // as whole.
            if (r.top() < viewHeight && r.bottom() >= viewHeight)
                cut.push_back(Str(block.text().mid(layout->lineAt(i).textStart(), layout->lineAt(i).textLength())));
        }
    }
    return cut;
}

// Runs at the design's 8 points and again at 14, so the layout must follow the font; each case
// hides the box so that the next show lays it out again.
TEST_F(AboutFormTest, NothingIsCutOffAndNothingIsLeftEmpty)
{
    const QFont designFont = about->font();
    struct Case {
        const char* name;
        int pointSize;
    } cases[] = {{"the design's font", 8}, {"a larger font", 14}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFont font = designFont;
        font.setPointSize(c.pointSize);
        about->setFont(font);
        ShowAndSettle();

        // Each caption is whole: as high as its lines at its width, as wide as its longest word.
        for (QLabel* label : {about->AboutText, about->WebPageLink}) {
            SCOPED_TRACE(Str(label->objectName()));
            // heightForWidth is the height the wrapped caption needs at the label's current width.
            EXPECT_GE(label->height(), label->heightForWidth(label->width()));
            EXPECT_GE(label->width(), label->minimumSizeHint().width());
            EXPECT_TRUE(about->rect().contains(label->geometry()));
        }
        // Each button's text with the style's margins on both sides (the style's least width
        // for a button is no need of the text).
        for (QPushButton* button : {about->SendErrorReportButton, about->OKButton}) {
            SCOPED_TRACE(Str(button->text()));
            const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
            // PM_ButtonMargin is the style's margin on each side of a button's text.
            EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text()) + 2 * margin);
            EXPECT_GE(button->height(), button->fontMetrics().height() + margin);
            EXPECT_TRUE(about->rect().contains(button->geometry()));
        }
        // The memo shows at least three lines of the notice, none in part; the rest is a scroll away.
        QPlainTextEdit* memo = about->LicMemo;
        // The cursor rectangle at the document's start is one line high in the memo's font.
        const int lineHeight = memo->cursorRect(QTextCursor(memo->document())).height();
        EXPECT_GE(memo->viewport()->height(), 3 * lineHeight);
        EXPECT_EQ(LinesCutOff(memo), std::vector<std::string>{});
        // A positive scroll range means the notice has more lines than the view can show.
        EXPECT_GT(memo->verticalScrollBar()->maximum(), 0) << "the notice is longer than the view";

        // Top down, one spacing between the blocks and no empty band: the link right below the
        // logo or the About text, whichever ends lower; the memo right below the link; the
        // buttons below the memo, with less than a line of it between them.
        const int textsBottom = std::max(about->VexoraLogo->geometry().bottom(), about->AboutText->geometry().bottom());
        EXPECT_EQ(about->WebPageLink->y() - textsBottom - 1, 8);
        EXPECT_EQ(about->LicMemo->y() - about->WebPageLink->geometry().bottom() - 1, 8);
        // The memo grows by whole lines into the room above the buttons, so the gap is at least 6
        // pixels and less than one more line: with 13-pixel lines, from 6 to 18.
        const int memoToButtons = about->OKButton->y() - about->LicMemo->geometry().bottom() - 1;
        EXPECT_GE(memoToButtons, 6);
        EXPECT_LT(memoToButtons, 6 + lineHeight);
        EXPECT_EQ(about->SendErrorReportButton->y(), about->OKButton->y());
        // At the width of 320 the right edge is row 311, as in the design: 237 + 75 - 1.
        EXPECT_EQ(about->OKButton->geometry().right(), about->width() - 1 - 8);
        // At the design's height of 272 the bottom row is 271, and the buttons end on 240 + 25 - 1
        // = 264, leaving 7.
        EXPECT_EQ(about->rect().bottom() - about->OKButton->geometry().bottom(), 7);
        EXPECT_EQ(about->MainPanel->geometry(), about->rect());
        about->hide();
    }
}

TEST_F(AboutFormTest, ShowFillsProductVersionCopyrightAndWebPage)
{
    // The About text is empty before the first show, because the box fills it at each show.
    EXPECT_EQ(Rendered(about->AboutText), "") << "filled at the show, not before";
    ShowAndSettle();
    EXPECT_EQ(Rendered(about->AboutText),
              "Ostrel version " OSTREL_TEST_EXPECTED_VERSION "\nCopyright \u00A9 2026 Vexora. All rights reserved.");
    EXPECT_EQ(Rendered(about->WebPageLink), "Ostrel web page:\nhttps://vexora.example.org/ostrel/");
    EXPECT_NE(Str(about->WebPageLink->text()).find("<a href="), std::string::npos) << "the address is a link";
}

TEST_F(AboutFormTest, MemoShowsTheNoticeWhenThereIsNoReadme)
{
    ShowAndSettle();
    std::string expected;
    // The lines are joined by newlines with no trailing one: {"a", "b"} gives "a\nb".
    for (const auto& l : OpenSourceNoticeLines())
        expected += (expected.empty() ? "" : "\n") + l;
    EXPECT_EQ(Memo(), expected);
}

// The readme is read at each show, not when the file changes. A file added after the first show
// appears at the next one, removing it keeps what was loaded, and a new file replaces it.
TEST_F(AboutFormTest, ReadmeLoadedAtALaterShowAndKeptAfterRemoval)
{
    ShowAndSettle();
    const std::string notice = Memo();
    about->hide();

    // Put beside the program after the first show, in UTF-16 with its mark.
    WriteFile(dir.File("program/readme_orvel.txt"),
              std::string("\xFF\xFE" "R\0" "e\0" "a\0" "d\0" "\r\0\n\0" "\xFC\0", 16));
    // Writing the file alone changes nothing until the box is shown again.
    EXPECT_EQ(Memo(), notice) << "nothing changes before the next show";
    ShowAndSettle();
    EXPECT_EQ(Memo(), "Read\n\u00FC");
    about->hide();

    std::filesystem::remove(dir.File("program/readme_orvel.txt"));
    ShowAndSettle();
    EXPECT_EQ(Memo(), "Read\n\u00FC") << "the box lives on, and so does what it loaded";
    about->hide();

    WriteFile(dir.File("program/readme_orvel.txt"), "Second readme\n");
    ShowAndSettle();
    // The file's trailing newline does not appear in the memo.
    EXPECT_EQ(Memo(), "Second readme");
}

// A readme that exists but cannot be read leaves the memo as it was; the failure neither stops the
// show nor opens any window.
TEST_F(AboutFormTest, UnreadableReadmeKeepsTheMemoAndTheBoxShows)
{
    ShowAndSettle();
    const std::string notice = Memo();
    about->hide();
    // A regular file whose reading fails, for any user.
    std::filesystem::create_symlink("/proc/self/mem", dir.File("program/readme_orvel.txt"));
    ShowAndSettle();
    EXPECT_TRUE(about->isVisible());
    EXPECT_EQ(Memo(), notice);
}

TEST_F(AboutFormTest, ButtonAndMenuHandTheSameMailToTheMailProgram)
{
    // The xdg-email written into bin records its arguments in mail.args, and PATH lists bin first
    // so that this one is found.
    WriteStandIn(dir.File("bin"), "xdg-email", dir.File("mail.args"));
    ScopedEnv path("PATH", dir.File("bin") + ":/usr/bin:/bin");

    struct Case {
        const char* what;
        bool log;
        bool settings;
        std::vector<std::string> attachments;
        std::string office;
    };
    // The cases cover no attachments, both files with the log ahead of the settings, and an empty
    // store version, as when there is no store session.
    const Case cases[] = {
        {"no files", false, false, {}, "16.0.0.17328"},
        {"both files, log first", true, true, {"error.log", "config.xml"}, "16.0.0.17328"},
        {"only the settings, no store session", false, true, {"config.xml"}, ""},
    };
    QAction menuItem(QStringLiteral("Send Error Report..."), mainWindow.get());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both files are removed before each case so that none is left over from the previous
        // case; removing a missing file does nothing.
        std::filesystem::remove(dir.File("settings/error.log"));
        std::filesystem::remove(dir.File("settings/config.xml"));
        if (c.log)
            WriteFile(dir.File("settings/error.log"), "record\n");
        if (c.settings)
            WriteFile(dir.File("settings/config.xml"), "<configuration/>");
        officeVersion = c.office;

        // The menu command, with the box never shown.
        std::filesystem::remove(dir.File("mail.args"));
        // The menu command must send the mail without ever showing the box.
        RunSendErrorReport(*about, &menuItem);
        auto fromMenu = RecordedArguments(dir.File("mail.args"));
        ASSERT_TRUE(fromMenu) << "the menu command started no mail program";
        EXPECT_EQ(*fromMenu, ExpectedMail(c.attachments));
        EXPECT_FALSE(about->isVisible());
        EXPECT_TRUE(VisibleTopLevels().empty());

        // The box's button.
        std::filesystem::remove(dir.File("mail.args"));
        // The same case through the box's button must give the same arguments as the menu command.
        ShowAndSettle();
        QTest::mouseClick(about->SendErrorReportButton, Qt::LeftButton);
        auto fromButton = RecordedArguments(dir.File("mail.args"));
        ASSERT_TRUE(fromButton) << "the button started no mail program";
        EXPECT_EQ(*fromButton, *fromMenu);
        about->hide();
    }
}

TEST_F(AboutFormTest, NoMailProgramRaisesAndNothingIsShown)
{
    ScopedEnv path("PATH", dir.File("bin"));  // an empty folder: no xdg-email anywhere

    // Called directly, the handler raises the error; through the menu command and through the
    // button it must be caught without any window opening.
    try {
        about->SendErrorReportButtonClick(nullptr);
        ADD_FAILURE() << "no error raised";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "No Simple MAPI client installed, cannot send the message");
    }

    QAction menuItem(QStringLiteral("Send Error Report..."), mainWindow.get());
    RunSendErrorReport(*about, &menuItem);
    QApplication::processEvents();
    EXPECT_TRUE(VisibleTopLevels().empty()) << "the error must not be shown";

    ShowAndSettle();
    QTest::mouseClick(about->SendErrorReportButton, Qt::LeftButton);
    QApplication::processEvents();
    auto shown = VisibleTopLevels();
    // Only the box, which was shown before the click, may be visible.
    ASSERT_EQ(shown.size(), 1u) << "only the box itself";
    EXPECT_EQ(shown[0], about);
}

TEST_F(AboutFormTest, NoMailProgramErrorIsInTheErrorLog)
{
    TLogFile log;
    log.SetFileName(dir.File("settings/error.log"));
    log.SetAutoSave(true);
    RegisterLogException(log);
    // The destructor unregisters the log even when an ASSERT ends the test early, so later tests
    // do not write into this test's file.
    struct Unregister {
        ~Unregister() { UnregisterLogException(); }
    } unregister;
    ScopedEnv path("PATH", dir.File("bin"));  // no xdg-email anywhere

    QAction menuItem(QStringLiteral("Send Error Report..."), mainWindow.get());
    RunSendErrorReport(*about, &menuItem);
    QApplication::processEvents();

    // The log is read after processEvents, once the failed command has had the chance to write to
    // it.
    const std::string logText = testing::ReadFile(dir.File("settings/error.log"));
    EXPECT_NE(logText.find(std::string("Exception: ") + kNoMailClientMessage), std::string::npos)
        << "the error log does not have the error:\n" << logText;
    EXPECT_TRUE(VisibleTopLevels().empty()) << "the error must not be shown";
}

TEST_F(AboutFormTest, ClickOnTheWebPageLinkOpensTheProductPage)
{
    // The xdg-open written into bin records its arguments in open.args; the expected list holds
    // only the program name and the page address.
    WriteStandIn(dir.File("bin"), "xdg-open", dir.File("open.args"));
    ScopedEnv path("PATH", dir.File("bin") + ":/usr/bin:/bin");
    ShowAndSettle();
    // Anywhere on the label, here on its first line, which is not the address itself.
    QTest::mouseClick(about->WebPageLink, Qt::LeftButton, {}, QPoint(4, 4));
    auto argv = AwaitRecordedArguments(dir.File("open.args"));
    ASSERT_TRUE(argv) << "nothing was opened";
    EXPECT_EQ(*argv, (std::vector<std::string>{"xdg-open", "https://vexora.example.org/ostrel/"}));
}

TEST_F(AboutFormTest, PlacedAtTheCentreOfTheMainWindow)
{
    mainWindow->setGeometry(100, 50, 800, 600);
    mainWindow->show();
    QApplication::processEvents();
    ShowAndSettle();
    // frameGeometry includes the window frame, so both centres are those of the whole windows; a
    // Manhattan distance of up to 2 pixels allows for rounding when sizes are halved.
    QPoint offset = about->frameGeometry().center() - mainWindow->frameGeometry().center();
    EXPECT_LE(offset.manhattanLength(), 2) << "box at " << offset.x() << "," << offset.y() << " from the centre";
    mainWindow->hide();
}

TEST_F(AboutFormTest, OkClosesTheBoxWhichLivesOn)
{
    ShowAndSettle();
    QTest::mouseClick(about->OKButton, Qt::LeftButton);
    EXPECT_FALSE(about->isVisible());
    // OK accepts the dialog and hides it without deleting it, so the same box can be shown again.
    EXPECT_EQ(about->result(), QDialog::Accepted);
    ShowAndSettle();
    EXPECT_TRUE(about->isVisible());
}

TEST_F(AboutFormTest, ScreenshotOfTheBox)
{
    ShowAndSettle();  // no readme: the memo shows the open-source notice
    QImage shot = about->grab().toImage();
    const std::string png = std::string(OSTREL_TEST_OUTPUT_DIR) + "/about_box.png";
    // Saving must succeed; the image is kept in the test output folder.
    ASSERT_TRUE(shot.save(QString::fromStdString(png))) << png;
    // Dividing by devicePixelRatio compares logical sizes, so a high-density screen still gives
    // 320 by 272.
    ASSERT_EQ(shot.size() / shot.devicePixelRatio(), QSize(320, 272));

    // px maps logical coordinates to image pixels: with a ratio of 2, (12, 40) reads pixel (24,
    // 80).
    auto px = [&](int x, int y) {
        qreal r = shot.devicePixelRatio();
        return shot.pixelColor(int(x * r), int(y * r));
    };
    // True when any pixel of the area, edges included, has a lightness below 128 out of 255.
    auto anyDark = [&](QRect area) {
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (px(x, y).lightness() < 128)
                    return true;
        return false;
    };
    EXPECT_EQ(px(2, 100), QColor(Qt::white)) << "white background";
    // On the link's first line, to the right of its caption, only white background is expected.
    EXPECT_EQ(px(300, about->WebPageLink->y() + 4), QColor(Qt::white));
    EXPECT_NE(px(12, 40), QColor(Qt::white)) << "the logo";
    EXPECT_TRUE(anyDark({86, 7, 234, 13})) << "the About text";
    EXPECT_TRUE(anyDark(about->WebPageLink->geometry())) << "the web page caption";
    EXPECT_TRUE(anyDark({12, about->LicMemo->y() + 4, 250, 12})) << "the memo's text";
}

} // namespace
} // namespace ostrel
