// The form storage bound to a window's controls by their object names.
#include "app/settings/FormStorageBinding.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QLineEdit>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>
#include <memory>

namespace ostrel {
namespace {

using testing::TempDir;

QApplication& App()
{
    static int argc = 1;
    static char name[] = "settings_binding_tests";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// A stand-in for the main window with the nine stored controls. The radio groups answer the
// "itemIndex" property as the window's radio group class does.
class TFakeForm : public QWidget {
public:
    TFakeForm()
    {
        setObjectName("MainForm");
        auto* layout = new QVBoxLayout(this);
        for (const char* group : {"Tasks", "ImportOptions", "CalType"}) {
            auto* box = new QGroupBox(this);
            box->setObjectName(group);
            box->setProperty("itemIndex", 0);
            layout->addWidget(box);
        }
        for (const char* edit : {"Edit1", "Edit2"}) {
            auto* line = new QLineEdit(this);
            line->setObjectName(edit);
            layout->addWidget(line);
        }
        for (const char* check : {"TimeLimitCheckBox", "OneFileCheckBox"}) {
            auto* box = new QCheckBox(this);
            box->setObjectName(check);
            layout->addWidget(box);
        }
        for (const char* date : {"FromDate", "ToDate"}) {
            auto* edit = new QDateTimeEdit(QDateTime(QDate(2026, 1, 2), QTime(13, 30)), this);
            edit->setObjectName(date);
            layout->addWidget(edit);
        }
        findChild<QCheckBox*>("OneFileCheckBox")->setChecked(true);
    }

    QObject* Group(const char* name) const { return findChild<QObject*>(name); }
    QLineEdit* Edit(const char* name) const { return findChild<QLineEdit*>(name); }
    QCheckBox* Check(const char* name) const { return findChild<QCheckBox*>(name); }
    QDateTimeEdit* Date(const char* name) const { return findChild<QDateTimeEdit*>(name); }
};

class FormStorageBindingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        file_ = folder_.File("config.xml");
    }
    std::string Stored(const std::string& key)
    {
        TXMLStorage reader;
        reader.SetFileName(file_);
        return reader.ReadValue(key, "<missing>");
    }

    TempDir folder_;
    std::string file_;
};

TEST_F(FormStorageBindingTest, RegistersTheNinePropertiesInTheirOrder)
{
    TXMLStorage xml;
    TFakeForm form;
    TFormStorage storage(xml);
    BindFormStorage(storage, &form);
    std::vector<std::string> names;
    for (const TStoredProperty& property : storage.Properties())
        names.push_back(property.name);
    const std::vector<std::string> expected = {
        "Tasks.ItemIndex", "Edit1.Text", "Edit2.Text", "ImportOptions.ItemIndex", "TimeLimitCheckBox.Checked",
        "OneFileCheckBox.Checked", "CalType.ItemIndex", "FromDate.Date", "ToDate.Date"};
    EXPECT_EQ(names, expected);
}

// The settings file never holds the password of an internet calendar's address; a folder whose
// name merely holds ":" and "@" is stored as it is.
TEST_F(FormStorageBindingTest, TheSecondFieldIsStoredWithoutAPassword)
{
    struct Case {
        const char* field;
        const char* stored;
    } cases[] = {
        {"https://user:secret@example.org/cal.ics", "https://user:***@example.org/cal.ics"},
        {"webcal://example.org/cal.ics", "webcal://example.org/cal.ics"},
        {"/home/u/a:b@c/", "/home/u/a:b@c/"},
        {"a:b@c/", "a:b@c/"},
    };
    for (const Case& c : cases) {
        TXMLStorage xml;
        xml.SetFileName(file_);
        TFakeForm form;
        TFormStorage storage(xml);
        BindFormStorage(storage, &form);
        storage.RestoreFormPlacement();
        form.Edit("Edit2")->setText(QString::fromUtf8(c.field));
        storage.SaveFormPlacement();
        EXPECT_EQ(Stored("Edit2_Text"), c.stored) << c.field;
    }
}

TEST_F(FormStorageBindingTest, SavesTheControlsAndRestoresThemInANewWindow)
{
    {
        TXMLStorage xml;
        xml.SetFileName(file_);
        TFakeForm form;
        TFormStorage storage(xml);
        BindFormStorage(storage, &form);
        storage.RestoreFormPlacement();
        form.setGeometry(40, 50, 400, 300);
        form.Group("Tasks")->setProperty("itemIndex", 3);
        form.Group("CalType")->setProperty("itemIndex", 1);
        form.Edit("Edit1")->setText("/home/u/calendars/");
        form.Check("TimeLimitCheckBox")->setChecked(true);
        form.Check("OneFileCheckBox")->setChecked(false);
        form.Date("FromDate")->setDate(QDate(2023, 3, 15));
        storage.SaveFormPlacement();
    }
    EXPECT_EQ(Stored("Tasks_ItemIndex"), "3");
    EXPECT_EQ(Stored("CalType_ItemIndex"), "1");
    EXPECT_EQ(Stored("Edit1_Text"), "/home/u/calendars/");
    EXPECT_EQ(Stored("TimeLimitCheckBox_Checked"), "TRUE");
    EXPECT_EQ(Stored("OneFileCheckBox_Checked"), "FALSE");
    // 15 March 2023 is day 45000 after 30 December 1899; the time of day is not stored.
    EXPECT_EQ(Stored("FromDate_Date"), EncodeExtendedDate(45000.0));
    EXPECT_EQ(Stored("NormPos"), "40,50,440,350");
    const QSize desktop = QGuiApplication::primaryScreen()->virtualSize();
    EXPECT_EQ(Stored("NormPos_" + std::to_string(desktop.width()) + "x" + std::to_string(desktop.height()) + "_"),
              "40,50,440,350");

    TXMLStorage xml;
    xml.SetFileName(file_);
    TFakeForm form;
    TFormStorage storage(xml);
    BindFormStorage(storage, &form);
    storage.RestoreFormPlacement();
    EXPECT_EQ(form.Group("Tasks")->property("itemIndex").toInt(), 3);
    EXPECT_EQ(form.Group("CalType")->property("itemIndex").toInt(), 1);
    EXPECT_EQ(form.Edit("Edit1")->text(), "/home/u/calendars/");
    EXPECT_TRUE(form.Check("TimeLimitCheckBox")->isChecked());
    EXPECT_FALSE(form.Check("OneFileCheckBox")->isChecked());
    EXPECT_EQ(form.Date("FromDate")->date(), QDate(2023, 3, 15));
    EXPECT_EQ(form.Date("FromDate")->time(), QTime(13, 30)) << "the time of day stays as designed";
    EXPECT_EQ(form.geometry(), QRect(40, 50, 400, 300));
}

TEST_F(FormStorageBindingTest, PositionOffEveryScreenComesBackOnTheNearestScreen)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect desktop = screen->virtualGeometry();
    const int left = desktop.right() + 2000;
    const int top = desktop.bottom() + 1000;
    {
        TXMLStorage xml;
        xml.SetFileName(file_);
        xml.WriteValue("PixelsPerInch", std::to_string(std::lround(screen->logicalDotsPerInch())));
        xml.WriteValue("NormPos", std::to_string(left) + "," + std::to_string(top) + "," + std::to_string(left + 400)
                                      + "," + std::to_string(top + 300));
    }
    TXMLStorage xml;
    xml.SetFileName(file_);
    TFakeForm form;
    TFormStorage storage(xml);
    BindFormStorage(storage, &form);
    storage.RestoreFormPlacement();
    EXPECT_EQ(form.geometry().size(), QSize(400, 300));
    EXPECT_TRUE(screen->availableGeometry().contains(form.geometry()))
        << form.geometry().x() << "," << form.geometry().y() << " is not on the screen";
}

TEST_F(FormStorageBindingTest, MissingControlsAreNotStored)
{
    TXMLStorage xml;
    QWidget bare;
    auto* edit = new QLineEdit(&bare);
    edit->setObjectName("Edit2");
    TFormStorage storage(xml);
    BindFormStorage(storage, &bare);
    ASSERT_EQ(storage.Properties().size(), 1u);
    EXPECT_EQ(storage.Properties()[0].name, "Edit2.Text");
}

} // namespace
} // namespace ostrel
