/*
 * Builds the interactive wizard window in code and connects it to the shared MainFormCore. Every
 * signal, event and page callback is wrapped in RunGuarded, so an exception ends only that
 * handler. Choosing a task selects a row of kTaskPages that relabels the folders page and picks
 * the options sheet, and the folders page's Next checks and prepares the paths. The finish page
 * collects the controls into WizardValues and runs the task synchronously with the window as task
 * host, while the core's Cancel, StopRequested and TaskRunning flags tie the Cancel button to a
 * running task.
 */
#include "app/MainForm.h"

#include "app/Dialogs.h"
#include "app/RadioGroup.h"
#include "app/RichLabel.h"
#include "app/TaskDispatch.h"
#include "app/Wizard.h"
#include "app/WrapCheckBox.h"
#include "app/settings/FormStorage.h"
#include "app/settings/FormStorageBinding.h"
#include "diagnostics/ProductInfo.h"
#include "export/ExportFilter.h"
#include "platform/Exceptions.h"
#include "platform/MessagePump.h"
#include "platform/OleDate.h"
#include "platform/Paths.h"
#include "platform/Shell.h"
#include "platform/WebAddress.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateEdit>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>

#include <array>

namespace ostrel {
namespace {

const QString kCaption = QStringLiteral("Import, export, split or combine iCal or vCal calendars");
// The wizard's fixed size; the geometry of page contents below is computed from it.
constexpr int kClientWidth = 600;
constexpr int kClientHeight = 360;

// A check box that also reports a mouse button released over it, after the click has acted.
class TMouseUpCheckBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;
    std::function<void()> onMouseUp;

protected:
    // The base class runs first, so the click has already toggled the box and isChecked shows the
    // new state when onMouseUp runs; a release outside the box's rectangle calls nothing.
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        QCheckBox::mouseReleaseEvent(event);
        if (onMouseUp && rect().contains(event->position().toPoint()))
            onMouseUp();
    }
};

// What the folders and options pages show for each task.
struct TaskPageTexts {
    // Rich text shown beside the icon on the folders page, followed by the texts of the labels
    // above Edit1 and Edit2.
    const char* page2Text;
    const char* edit1Label;
    const char* edit2Label;
    bool browse2Visible;
    bool reminderVisible;
    // Passed to SetPageEnabled for the options page; false for split and combine.
    bool page4Enabled;
    int optionsSheet; // 0 import options, 1 export options, -1 unchanged
};

// Indexed by Tasks->ItemIndex(), so rows follow the radio group's item order: import, export,
// split, combine, internet calendar. Browse2 is hidden only for the internet calendar, whose
// address is typed, and the reminder shows only for importing files.
constexpr std::array<TaskPageTexts, 5> kTaskPages{{
    {"Select calendar store folder for vCal/iCal to be imported to.<p>Then select folder with vCal/iCal files "
     "to import.",
     "Import vCal/iCal to calendar store folder: ", "Folder with vCal/iCal files for import: ", true, true, true,
     0},
    {"Select calendar store folder for export.<p>Then select folder for calendar to be exported to.",
     "Export calendar store folder: ", "Save vCal/iCal files to folder: ", true, false, true, 1},
    {"Select folder with single vCal/iCal file to be splitted.<p>Then select folder to save splitted vCal/iCal "
     "files.",
     "Single vCal/iCal file: ", "Folder to save splitted vCal/iCal files: ", true, false, false, -1},
    {"Select folder with multiple vCal/iCal files to be combined.<p>Then select folder to save combined "
     "vCal/iCal file.",
     "Folder with multiple vCal/iCal files: ", "Combined vCal/iCal file: ", true, false, false, -1},
    {"Select calendar store folder for internet calendar to be imported to.<p>Then paste internet calendar "
     "address in the second edit box.",
     "Import to calendar store folder: ", "Internet calendar web address: ", false, false, true, 0},
}};

// The finish page's buttons before a run; Page5FinishButtonClick compares the visible set with
// this to tell a page ready to run from one whose run has ended.
const ButtonSet kDesignPage5Buttons{WizardButton::Back, WizardButton::Finish, WizardButton::Cancel,
                                    WizardButton::Help};

// Drawn at 48x48 for CalIcon: a white page with a blue band on top, two short vertical strokes
// above it, and a 3 by 5 grid of small squares. Cells whose position row * 5 + col leaves 1 when
// divided by 4 (positions 1, 5, 9 and 13) are red, the rest grey; each sits at x = 8 + col * 7, y
// = 23 + row * 6.5.
QPixmap CalendarIcon()
{
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 60, 60), 1.5));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(4, 8, 40, 36), 4, 4);
    p.setBrush(QColor(96, 141, 187));
    p.drawRoundedRect(QRectF(4, 8, 40, 11), 4, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 60, 50));
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 5; ++col)
            if ((row * 5 + col) % 4 == 1)
                p.drawRect(QRectF(8 + col * 7, 23 + row * 6.5, 5, 4.5));
    p.setBrush(QColor(120, 120, 120));
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 5; ++col)
            if ((row * 5 + col) % 4 != 1)
                p.drawRect(QRectF(8 + col * 7, 23 + row * 6.5, 5, 4.5));
    p.setPen(QPen(QColor(60, 60, 60), 2));
    p.drawLine(15, 4, 15, 12);
    p.drawLine(33, 4, 33, 12);
    return pixmap;
}

// Only year, month and day are filled in; no time of day is taken from the QDate.
double DateToOle(const QDate& date)
{
    platform::DateParts parts;
    parts.year = date.year();
    parts.month = date.month();
    parts.day = date.day();
    return platform::EncodeOleDate(parts);
}

// The folder part of a path: everything up to and including its last delimiter.
std::string FolderPart(const std::string& path)
{
    return platform::ExtractFilePath(path);
}

} // namespace

// The help page expected in the program's folder, used when HelpPagePath is empty.
std::string HelpPageBesideProgram()
{
    return platform::IncludeTrailingPathDelimiter(platform::ProgramFolder()) + "ostrel-help.html";
}

// Catches everything, standard exceptions or not, and being noexcept lets nothing reach Qt's event
// dispatch; a handler that must react to a failure, like the folders page's Next, has to find out
// for itself whether the call ended.
void RunGuarded(const std::function<void()>& handler) noexcept
{
    try {
        handler();
    } catch (...) {
        // The application's exception event: nothing is shown, the event loop goes on.
    }
}

// The controls exist before the storage is bound to the window, and FormCreate runs last, guarded
// like every handler.
TMainForm::TMainForm(MainFormCore& core, QWidget* parent) : QMainWindow(parent), core_(core)
{
    setObjectName(QStringLiteral("MainForm"));
    BuildWindow();
    aFormStorage = std::make_unique<TFormStorage>(core_.aXMLStorage);
    BindFormStorage(*aFormStorage, this);
    RunGuarded([this] { FormCreate(); });
}

TMainForm::~TMainForm()
{
    // The page settings are saved on closing, or else as the first step of destruction.
    if (!aFormStorage->Saved())
        RunGuarded([this] { aFormStorage->SaveFormPlacement(); });
    // Runs after the save and outside RunGuarded, so its own errors are not caught here.
    FormDestroy();
}

void TMainForm::BuildWindow()
{
    setWindowTitle(kCaption);
    setFont(TahomaPixels(11));
    // A fixed-size window with minimize and close buttons but no maximize button.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    BuildMenu();
    Wizard = new TWizard(this);
    Wizard->setObjectName(QStringLiteral("Wizard"));
    Wizard->setFixedSize(kClientWidth, kClientHeight);
    setCentralWidget(Wizard);
    BuildPages();
    // The wizard's callbacks are plain std::function members, so each is wrapped here.
    Wizard->onCancelButtonClick = [this] { RunGuarded([this] { WizardCancelButtonClick(); }); };
    Wizard->onHelpButtonClick = [this] { RunGuarded([this] { WizardHelpButtonClick(); }); };
    // The window takes the wizard's fixed size and cannot be resized.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void TMainForm::BuildMenu()
{
    QMenuBar* bMenu = menuBar();
    bMenu->setObjectName(QStringLiteral("bMenu"));
    QMenu* helpMenu = bMenu->addMenu(QStringLiteral("&Help"));
    helpMenu->setObjectName(QStringLiteral("HelpMenu"));
    // Adds one Help menu action whose triggered signal calls the given member function through
    // RunGuarded.
    auto add = [&](const char* name, const QString& caption, void (TMainForm::*handler)()) {
        QAction* action = helpMenu->addAction(caption);
        action->setObjectName(QString::fromUtf8(name));
        connect(action, &QAction::triggered, this, [this, handler] { RunGuarded([this, handler] { (this->*handler)(); }); });
        return action;
    };
    add("Web", QStringLiteral("Ostrel on the Web"), &TMainForm::WebClick);
    // F1 anywhere in the window opens the help page, as on any desktop.
    add("Help", QStringLiteral("Help"), &TMainForm::HelpClick)->setShortcut(QKeySequence(Qt::Key_F1));
    helpMenu->addSeparator();
    add("SendErrorReport", QStringLiteral("Send Error Report..."), &TMainForm::SendErrorReportClick);
    add("About", QStringLiteral("About..."), &TMainForm::AboutClick);
}

void TMainForm::BuildPages()
{
    // The button set of pages 2 to 4; the welcome page has no Back, and page 5 uses
    // kDesignPage5Buttons.
    const ButtonSet middle{WizardButton::Back, WizardButton::Next, WizardButton::Cancel, WizardButton::Help};
    auto makePage = [](const char* name, const char* title, const char* subtitle, ButtonSet buttons) {
        auto* page = new TWizardPage(QString::fromUtf8(title), QString::fromUtf8(subtitle), buttons);
        page->setObjectName(QString::fromUtf8(name));
        return page;
    };
    Page1 = makePage("Page1", "Welcome", "Welcome to Ostrel Wizard. Please read the information below.",
                     {WizardButton::Next, WizardButton::Cancel, WizardButton::Help});
    Page2 = makePage("Page2", "Select Task", "Which task should be performed?", middle);
    Page3 = makePage("Page3", "Select Folders",
                     "Where calendar should be imported, exported, splitted or combined?", middle);
    Page4 = makePage("Page4", "Additional Options", "Which additional tasks should be performed?", middle);
    Page5 = makePage("Page5", "Finish", "Wizard is now ready to convert your Calendar.", kDesignPage5Buttons);

    // Welcome.
    Page1Text = new TRichLabel(Page1);
    Page1Text->setObjectName(QStringLiteral("Page1Text"));
    Page1Text->setGeometry(16, 80, 432, 91);
    Page1Text->SetCaption(QStringLiteral(
        "This will import vCal/iCal file(s) to calendar store or export calendar store to vCal/iCal file(s).<p>It "
        "can also split single vCal/iCal file to multiple files or combine multiple vCal/iCal files to single file "
        "without calendar store installed.<p>Click Next to continue step by step configuration with Wizard, or "
        "Cancel to exit Wizard."));

    // Task choice.
    Tasks = new TRadioGroup(QStringLiteral("Tasks"),
                            {QStringLiteral("Import vCal/iCal file(s) (*.vcs, *.ics) to calendar store."),
                             QStringLiteral("Export calendar store to vCal/iCal file(s)."),
                             QStringLiteral("Split single vCal/iCal file to multiple files. Each appointment is "
                                            "stored in a separate file."),
                             QStringLiteral("Combine multiple vCal/iCal files to single file. All appointments are "
                                            "stored in one file."),
                             QStringLiteral("Import internet calendar (e. g. Google Calendar) to calendar store.")},
                            Page2);
    Tasks->setObjectName(QStringLiteral("Tasks"));
    // Sized from the client area less the route map's width, the header and the button bar, with
    // 16 pixels for margins; it starts 8 pixels below the header.
    Tasks->setGeometry(8, TWizard::kHeaderHeight + 8, kClientWidth - TWizard::kRouteMapWidth - 16,
                       kClientHeight - TWizard::kButtonBarHeight - TWizard::kHeaderHeight - 16);
    Tasks->SetItemIndex(0);
    // Any click on the task group clears both fields, since their meaning changes with the task.
    connect(Tasks, &TRadioGroup::Click, this, [this] { RunGuarded([this] { TasksClick(); }); });

    // Folders.
    CalIcon = new QLabel(Page3);
    CalIcon->setObjectName(QStringLiteral("CalIcon"));
    CalIcon->setGeometry(16, 80, 48, 48);
    CalIcon->setPixmap(CalendarIcon());
    Page2Text = new TRichLabel(Page3);
    Page2Text->setObjectName(QStringLiteral("Page2Text"));
    Page2Text->setGeometry(70, 80, 390, 60);
    // The label sits 17 pixels above its field and the Browse button 2 pixels above it, being 4
    // pixels taller.
    auto makeEdit = [this](const char* name, int top, QLabel*& label, QLineEdit*& edit, QPushButton*& browse,
                           const char* browseName) {
        label = new QLabel(Page3);
        label->setObjectName(QString::fromUtf8(name) + QStringLiteral("Label"));
        label->setGeometry(16, top - 17, 400, 15); // clear of the Browse button above
        edit = new QLineEdit(Page3);
        edit->setObjectName(QString::fromUtf8(name));
        edit->setGeometry(16, top, 281, 21);
        browse = new QPushButton(QStringLiteral("Browse"), Page3);
        browse->setObjectName(QString::fromUtf8(browseName));
        browse->setGeometry(303, top - 2, 75, 25);
    };
    makeEdit("Edit1", 160, Edit1Label, Edit1, Browse1, "Browse1");
    makeEdit("Edit2", 208, Edit2Label, Edit2, Browse2, "Browse2");
    connect(Browse1, &QPushButton::clicked, this, [this] { RunGuarded([this] { Browse1Click(); }); });
    connect(Browse2, &QPushButton::clicked, this, [this] { RunGuarded([this] { Browse2Click(); }); });
    FolderSelectReminder = new TRichLabel(Page3);
    FolderSelectReminder->setObjectName(QStringLiteral("FolderSelectReminder"));
    FolderSelectReminder->setGeometry(16, 248, 369, 52);
    FolderSelectReminder->SetCaption(QStringLiteral(
        "Note: to import vCal/iCal files <b>the folder with those files</b> needs to be selected, and not "
        "individual iCal/vCal files. Wizard automatically finds all vCal/iCal files in that folder and imports "
        "them all."));

    // Options: two sheets without tabs.
    PageControl = new QStackedWidget(Page4);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    PageControl->setGeometry(8, TWizard::kHeaderHeight + 4, kClientWidth - TWizard::kRouteMapWidth - 16,
                             kClientHeight - TWizard::kButtonBarHeight - TWizard::kHeaderHeight - 8);
    TabSheet1 = new QWidget;
    TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
    TabSheet2 = new QWidget;
    TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
    PageControl->addWidget(TabSheet1);
    PageControl->addWidget(TabSheet2);
    ImportOptions = new TRadioGroup(QStringLiteral("How should duplicates be managed while importing?"),
                                    {QStringLiteral("Accept duplicates"),
                                     QStringLiteral("Replace existing appointment with imported"),
                                     QStringLiteral("Keep existing appointment")},
                                    TabSheet1);
    ImportOptions->setObjectName(QStringLiteral("ImportOptions"));
    ImportOptions->setGeometry(8, 8, 430, 120);
    ImportOptions->SetItemIndex(0);

    auto* timeLimit = new TMouseUpCheckBox(QStringLiteral("Export only appointments modified within date range:"), TabSheet2);
    // Mouse up rather than toggled, so the note follows a user's click and not a change made from
    // code.
    timeLimit->onMouseUp = [this] { RunGuarded([this] { TimeLimitCheckBoxMouseUp(); }); };
    TimeLimitCheckBox = timeLimit;
    TimeLimitCheckBox->setObjectName(QStringLiteral("TimeLimitCheckBox"));
    TimeLimitCheckBox->setGeometry(16, 24, 420, 26); // room for a large indicator on a dense screen
    // Date fields start disabled with today's date; TimeLimitCheckBoxChange enables them together
    // with the check box.
    auto makeDate = [this](const char* name, int left) {
        auto* edit = new QDateEdit(QDate::currentDate(), TabSheet2);
        edit->setObjectName(QString::fromUtf8(name));
        edit->setCalendarPopup(true);
        edit->setGeometry(left, 56, 156, 22);
        edit->setEnabled(false);
        return edit;
    };
    FromDate = makeDate("FromDate", 16);
    ToDate = makeDate("ToDate", 182);
    EditFilterButton = new QPushButton(QStringLiteral("Edit Filter"), TabSheet2);
    EditFilterButton->setObjectName(QStringLiteral("EditFilterButton"));
    EditFilterButton->setGeometry(348, 55, 75, 25);
    EditFilterButton->setEnabled(false);
    connect(TimeLimitCheckBox, &QCheckBox::toggled, this, [this] { RunGuarded([this] { TimeLimitCheckBoxChange(); }); });
    // A change of either date clears the free filter.
    for (QDateEdit* date : {FromDate, ToDate})
        connect(date, &QDateEdit::dateChanged, this, [this] { RunGuarded([this] { FromDateChange(); }); });
    connect(EditFilterButton, &QPushButton::clicked, this, [this] { RunGuarded([this] { EditFilterButtonClick(); }); });
    OneFileCheckBox = new TWrapCheckBox(
        QStringLiteral("Save all appointments in one file (if unchecked each appointment is stored in a separate file)"),
        TabSheet2);
    OneFileCheckBox->setObjectName(QStringLiteral("OneFileCheckBox"));
    OneFileCheckBox->setGeometry(16, 90, 430, 32);
    OneFileCheckBox->setChecked(true);
    CalType = new TRadioGroup(QStringLiteral("Export to"),
                              {QStringLiteral("iCalendar (maximum detail and information, newer standard)"),
                               QStringLiteral("vCalendar (widest compatibility, older standard)")},
                              TabSheet2);
    CalType->setObjectName(QStringLiteral("CalType"));
    CalType->setGeometry(16, 128, 420, 80);
    CalType->SetItemIndex(0);

    // Finish.
    Page5Text = new TRichLabel(Page5);
    Page5Text->setObjectName(QStringLiteral("Page5Text"));
    // Down to the button bar, so that long paths have room, and above the progress bar while
    // that is shown.
    Page5Text->setGeometry(16, 80, 441, kClientHeight - TWizard::kButtonBarHeight - 8 - 80);
    ProgressBar = new QProgressBar(Page5);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setGeometry(16, 184, 441, 17);
    ProgressBar->setTextVisible(false);
    ProgressBar->setVisible(false);
    Page5Text->GiveWayTo(ProgressBar);

    for (auto* page : {Page1, Page2, Page3, Page4, Page5})
        Wizard->AddPage(page);
    // An error in the task page's handler is swallowed and stop is left alone, so the wizard still
    // moves on.
    Page2->onNextButtonClick = [this](bool& stop) { RunGuarded([this, &stop] { Page2NextButtonClick(stop); }); };
    Page3->onNextButtonClick = [this](bool& stop) {
        // An error raised by the checks keeps the wizard where it is.
        bool finished = false;
        // stop is captured by reference, so a stop set by the checks also holds when they return
        // normally.
        RunGuarded([this, &stop, &finished] {
            Page3NextButtonClick(stop);
            finished = true;
        });
        if (!finished)
            stop = true;
    };
    Page5->onEnterPage = [this] { RunGuarded([this] { Page5EnterPage(); }); };
    Page5->onFinishButtonClick = [this] { RunGuarded([this] { Page5FinishButtonClick(); }); };
}

// --- lifetime ------------------------------------------------------------------------------

void TMainForm::FormCreate()
{
    // The core may ask to quit while the window is being built; the quit is queued so it reaches
    // the application once its event loop runs.
    core_.FormCreate();
    if (core_.QuitRequested)
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

void TMainForm::FormShow()
{
    // The interactive run has nothing further to do here.
}

void TMainForm::FormDestroy()
{
    core_.FormDestroy();
}

void TMainForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Placement restore and FormShow happen on the first show only.
    if (!shownOnce_) {
        shownOnce_ = true;
        RunGuarded([this] { aFormStorage->RestoreFormPlacement(); });
        // The linked controls follow the restored check box, also when its state did not change.
        TimeLimitCheckBoxChange();
        RunGuarded([this] { FormShow(); });
    }
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    // FormClose: closing the main window ends the application.
    RunGuarded([this] { aFormStorage->SaveFormPlacement(); });
    event->accept();
}

// --- values and host -----------------------------------------------------------------------

WizardValues TMainForm::CollectValues() const
{
    // Collects every control in one pass; dates become OLE dates, and the free filter comes from
    // SFilter rather than from a control.
    WizardValues values;
    values.tasks = Tasks->ItemIndex();
    values.edit1 = Edit1->text().toStdString();
    values.edit2 = Edit2->text().toStdString();
    values.importOptions = ImportOptions->ItemIndex();
    values.timeLimit = TimeLimitCheckBox->isChecked();
    values.fromDate = DateToOle(FromDate->date());
    values.toDate = DateToOle(ToDate->date());
    values.oneFile = OneFileCheckBox->isChecked();
    values.calType = CalType->ItemIndex();
    values.sFilter = SFilter;
    return values;
}

void TMainForm::ProcessMessages()
{
    // Page5FinishButtonClick calls the task directly, so while it runs, the window's events,
    // Cancel included, are handled only through these calls.
    platform::ProcessMessages();
}

void TMainForm::SetFinishPage(const std::string& text, const std::string& subtitle)
{
    Page5Text->SetCaption(QString::fromStdString(text));
    Page5->SetSubtitle(QString::fromStdString(subtitle));
}

void TMainForm::ShowProgress(int max)
{
    ProgressBar->setRange(0, max);
    ProgressBar->setValue(0);
    ProgressBar->setVisible(true);
}

void TMainForm::StepProgress()
{
    // Clamped at the maximum: with a maximum of 10, a step at 10 stays at 10.
    ProgressBar->setValue(std::min(ProgressBar->value() + 1, ProgressBar->maximum()));
}

void TMainForm::SetProgress(int position)
{
    // Clamped to 0..maximum: with a maximum of 10, -3 shows 0 and 15 shows 10.
    ProgressBar->setValue(std::max(0, std::min(position, ProgressBar->maximum())));
}

void TMainForm::HideProgress()
{
    ProgressBar->setVisible(false);
}

void TMainForm::ShowMessage(const std::string& text)
{
    // Goes through the dialogs module, so queued test answers also cover a task's messages.
    dialogs::ShowMessage(this, QString::fromStdString(text));
}

void TMainForm::ClearFolderField()
{
    Edit1->clear();
}

void TMainForm::RequestClose()
{
    // Queued: the window closes after the task has returned to the event loop.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

// --- handlers ------------------------------------------------------------------------------

void TMainForm::TasksClick()
{
    // Both fields are emptied because their meaning changes with the task: folder, file or web
    // address.
    Edit1->clear();
    Edit2->clear();
}

void TMainForm::Page2NextButtonClick(bool&)
{
    const int task = Tasks->ItemIndex();
    // An index outside the table leaves the folders and options pages as they were.
    if (task < 0 || task >= static_cast<int>(kTaskPages.size()))
        return;
    const TaskPageTexts& t = kTaskPages[static_cast<std::size_t>(task)];
    Page2Text->SetCaption(QString::fromUtf8(t.page2Text));
    Edit1Label->setText(QString::fromUtf8(t.edit1Label));
    Edit2Label->setText(QString::fromUtf8(t.edit2Label));
    Browse2->setVisible(t.browse2Visible);
    FolderSelectReminder->setVisible(t.reminderVisible);
    Page4->SetPageEnabled(t.page4Enabled);
    if (t.optionsSheet == 0)
        PageControl->setCurrentWidget(TabSheet1);
    else if (t.optionsSheet == 1)
        PageControl->setCurrentWidget(TabSheet2);
}

void TMainForm::Page3NextButtonClick(bool& stop)
{
    // Checks run in order and stop at the first failure; the text comparison is exact, so "out"
    // and "out/" count as different.
    if (Edit1->text().isEmpty() || Edit2->text().isEmpty()) {
        dialogs::ShowMessage(this, QStringLiteral("Please specify conversion folders."));
        stop = true;
        return;
    }
    if (Edit1->text() == Edit2->text()) {
        dialogs::ShowMessage(this, QStringLiteral("Source and target folders the same."));
        stop = true;
        return;
    }
    const int task = Tasks->ItemIndex();
    if (task == kTaskInternetCalendar)
        return;
    if (task == kTaskCombine) {
        // Example: "out/combined.ics" creates "out/" when missing; a bare "combined.ics" has no
        // folder part and raises, which the Page3 callback turns into stop.
        const std::string folder = FolderPart(Edit2->text().toStdString());
        if (folder.empty())
            throw EInOutError("Unable to create directory: the combined file \"" + Edit2->text().toStdString()
                              + "\" names no folder");
        if (!platform::DirectoryExists(folder))
            platform::ForceDirectories(folder);
        return;
    }
    if (task == kTaskImportFiles || task == kTaskExport || task == kTaskSplit) {
        // A folder typed without a trailing slash, like "pieces", becomes "pieces/".
        if (!Edit2->text().endsWith(u'/'))
            Edit2->setText(Edit2->text() + u'/');
        // Only the export's target is made here: a missing import source is the import's error,
        // and the split makes its pieces folder itself (and removes it again when it fails).
        const std::string folder = Edit2->text().toStdString();
        if (task == kTaskExport && !platform::DirectoryExists(folder))
            platform::ForceDirectories(folder);
    }
}

void TMainForm::Page5EnterPage()
{
    // Back from a failed run: the page starts over for a clean run with the values kept.
    Page5->SetEnabledButtons(kDesignPage5Buttons);
    Page5->SetSubtitle(QString::fromUtf8(kRunningSubtitle));
    ProgressBar->setVisible(false);
    ProgressBar->setValue(0);
    // The fields are shown as typed, as text (a folder may be named "<b>"), except the password of
    // an internet calendar's address, which no page shows.
    QString second = Edit2->text();
    if (Tasks->ItemIndex() == kTaskInternetCalendar)
        second = QString::fromStdString(platform::MaskAddressPassword(second.toStdString()));
    // The labels are the window's own texts and go in unescaped; only the typed fields are
    // escaped.
    Page5Text->SetCaption(
        QStringLiteral("Click Finish to continue with conversion, or click Back if you want to review or change any "
                       "settings.<p>")
        + Edit1Label->text() + QStringLiteral("<b>") + Edit1->text().toHtmlEscaped() + QStringLiteral("</b><p>")
        + Edit2Label->text() + QStringLiteral("<b>") + second.toHtmlEscaped() + QStringLiteral("</b>"));
}

void TMainForm::Page5FinishButtonClick()
{
    TWizardPage* page = Wizard->ActivePage();
    // After a completed run only Finish and Help are visible, which differs from the design set,
    // so Finish then closes the window.
    if (!(page->VisibleButtons() == kDesignPage5Buttons)) {
        close();
        return;
    }
    page->SetEnabledButtons({WizardButton::Cancel, WizardButton::Help});
    WizardValues values = CollectValues();
    // Flags left set by an earlier cancelled or failed run are cleared, so the new run starts
    // unstopped.
    core_.Cancel = false;
    core_.StopRequested = false;
    TaskContext context = core_.MakeContext(values, *this);
    // While TaskRunning is set, Cancel only raises the flags instead of closing the window under
    // the task.
    core_.TaskRunning = true;
    try {
        RunTaskReportingFailure(context, core_.aLogFile.FileName(), core_.StopRequested);
    } catch (...) {
        // The page says that the task failed; Back leads to the pages, every value kept, for
        // another run.
        core_.TaskRunning = false;
        page->SetEnabledButtons({WizardButton::Back, WizardButton::Cancel, WizardButton::Help});
        Wizard->FocusDefaultButton();
        // Rethrown after the buttons are reset; RunGuarded then ends the handler.
        throw;
    }
    core_.TaskRunning = false;
    // A cancelled run also returns normally and ends here with Finish, which then closes the
    // window.
    page->SetEnabledButtons({WizardButton::Finish, WizardButton::Help});
    page->SetVisibleButtons({WizardButton::Finish, WizardButton::Help});
    Wizard->FocusDefaultButton();
}

void TMainForm::WizardCancelButtonClick()
{
    if (!dialogs::Confirm(this, QStringLiteral("Do you really want to exit Wizard?")))
        return;
    core_.Cancel = true;
    core_.StopRequested = true;
    // A running task stops at its next check and the page then says what it had done; Finish
    // closes the window after that.
    if (!core_.TaskRunning)
        close();
}

void TMainForm::WizardHelpButtonClick()
{
    platform::ShellOpen(product::kHomePage);
}

void TMainForm::WebClick()
{
    platform::ShellOpen(product::kProductPage);
}

void TMainForm::HelpClick()
{
    // HelpPagePath, when set, replaces the page beside the program.
    const std::string page = HelpPagePath.empty() ? HelpPageBesideProgram() : HelpPagePath;
    if (!platform::FileExists(page)) {
        dialogs::ShowMessage(this, QString::fromStdString("The help page " + page + " is missing."));
        return;
    }
    // xdg-open ends at once with a non-zero status when no program takes the page (no web
    // browser installed, say); the window goes on meanwhile and says so when it does.
    const std::string openHelp = "Open the file " + page + " in a web browser.";
    const auto notStarted = [this, openHelp] {
        dialogs::ShowMessage(this, QString::fromStdString("The help page could not be opened: xdg-open did not start. "
                                                          + openHelp));
    };
    const std::string xdgOpen = platform::FindOnPath("xdg-open");
    // When FindOnPath finds no xdg-open, nothing is started and the same message is shown at once.
    if (xdgOpen.empty()) {
        notStarted();
        return;
    }
    auto* opener = new QProcess(this);
    opener->setStandardOutputFile(QProcess::nullDevice());
    opener->setStandardErrorFile(QProcess::nullDevice());
    // finished also arrives for a crashed process, as CrashExit, which gives the "ended
    // abnormally" text; the process object deletes itself in either handler.
    connect(opener, &QProcess::finished, this, [this, opener, openHelp](int code, QProcess::ExitStatus status) {
        opener->deleteLater();
        if (status == QProcess::NormalExit && code == 0)
            return;
        const std::string how = status == QProcess::NormalExit ? "xdg-open ended with exit code " + std::to_string(code)
                                                               : std::string("xdg-open ended abnormally");
        dialogs::ShowMessage(this, QString::fromStdString("No program opened the help page (" + how + "). " + openHelp));
    });
    connect(opener, &QProcess::errorOccurred, this, [opener, notStarted](QProcess::ProcessError error) {
        // Other errors are followed by finished, which reports them; only a failed start ends
        // without it.
        if (error != QProcess::FailedToStart)
            return;
        opener->deleteLater();
        notStarted();
    });
    opener->start(QString::fromStdString(xdgOpen), {QString::fromStdString(page)});
}

void TMainForm::SendErrorReportClick()
{
    // Left to whoever sets the callback; with none set, the menu item does nothing.
    if (onSendErrorReport)
        onSendErrorReport();
}

void TMainForm::AboutClick()
{
    if (onAbout)
        onAbout();
}

void TMainForm::TimeLimitCheckBoxChange()
{
    // The linked controls follow the check box.
    const bool on = TimeLimitCheckBox->isChecked() && TimeLimitCheckBox->isEnabled();
    FromDate->setEnabled(on);
    ToDate->setEnabled(on);
    EditFilterButton->setEnabled(on);
}

void TMainForm::TimeLimitCheckBoxMouseUp()
{
    // Runs after the toggle, so the note appears only when the click turned the limit on.
    if (TimeLimitCheckBox->isChecked())
        dialogs::ShowMessage(this, QStringLiteral(
                                       "NOTE: Date range specifies appointment last modification date, not start time"));
}

void TMainForm::FromDateChange()
{
    // A date change discards a free filter; the stored SQLFilter stays as it is.
    SFilter.clear();
}

void TMainForm::EditFilterButtonClick()
{
    // The dialog starts from FilterDialogStartText of the current filter and dates, and a
    // cancelled dialog returns that start text, which is then kept as the filter.
    SFilter = FilterDialogStartText(SFilter, DateToOle(FromDate->date()), DateToOle(ToDate->date()));
    SFilter = dialogs::InputQuery(this, QStringLiteral("Edit Filter"), QStringLiteral("Edit export filter"),
                                  QString::fromStdString(SFilter))
                  .toStdString();
    // Written to the settings after every use of the dialog, cancelled or not.
    core_.aXMLStorage.WriteValue(kSqlFilterKey, SFilter);
}

} // namespace ostrel
