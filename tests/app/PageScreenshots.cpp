// Renders every wizard page (the options page for import and for export) to PNG files under
// the build folder, so that the pages can be looked at: build/screenshots/*.png.
#include "app/MainForm.h"
#include "app/RadioGroup.h"
#include "app/Wizard.h"

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>

#include <gtest/gtest.h>

#include <filesystem>

namespace ostrel {
namespace {

TEST(PageScreenshots, EveryPageRendersToAPicture)
{
    const std::filesystem::path folder = std::filesystem::path(OSTREL_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(folder);
    MainFormCore core({"Orvel"});
    TMainForm form(core);
    form.show();

    struct Shot {
        const char* file;
        TWizardPage* page;
        int task;
    } shots[] = {
        {"page1-welcome.png", form.Page1, 0},
        {"page2-task.png", form.Page2, 0},
        {"page3-folders-import.png", form.Page3, 0},
        {"page4-options-import.png", form.Page4, 0},
        {"page3-folders-export.png", form.Page3, 1},
        {"page4-options-export.png", form.Page4, 1},
        {"page3-folders-split.png", form.Page3, 2},
        {"page5-finish.png", form.Page5, 1},
    };
    for (const auto& shot : shots) {
        form.Wizard->SetActivePage(form.Page2);
        form.Tasks->SetItemIndex(shot.task);
        bool stop = false;
        form.Page2NextButtonClick(stop);
        form.Edit1->setText("\\\\Personal Folders\\Calendar");
        form.Edit2->setText("/home/user/Calendars/");
        form.Wizard->SetActivePage(shot.page);
        QApplication::processEvents();
        const QPixmap picture = form.grab();
        const auto path = folder / shot.file;
        ASSERT_TRUE(picture.save(QString::fromStdString(path.string()), "PNG")) << path;
        QImage image(QString::fromStdString(path.string()));
        EXPECT_GE(image.width(), 600) << shot.file;
        EXPECT_GE(image.height(), 360) << shot.file;
        // The route map's colour is on every page.
        EXPECT_EQ(image.pixelColor(4, image.height() / 2), QColor(96, 141, 187)) << shot.file;
    }
    form.close();
}

} // namespace
} // namespace ostrel
