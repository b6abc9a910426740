// The window when the library cannot be loaded: one error box while it is created, then the
// window with an empty pane; "Open BerkeleyDB" refuses with the library's name.
#include <gtest/gtest.h>

#include "Application.h"
#include "DbLoader.h"
#include "Unit1.h"
#include "WindowDriver.h"
#include "db_h.h"

namespace {

TEST(WindowNoLibraryTest, OneErrorBoxThenAnEmptyWindowThatRefusesReports) {
    const QString library = DbLoader::LibraryFileName;
    SeenBox created;
    std::unique_ptr<TForm1> form;
    {
        ModalDriver driver;
        driver.ReadErrorBox(created);
        form = std::make_unique<TForm1>();
    }
    EXPECT_EQ(created.count, 1);
    EXPECT_EQ(created.text, "Berkeley DB not found (" + library + ")\n" + library +
                                ": cannot open shared object file: No such file or directory.");
    EXPECT_EQ(db_h::DbLibHandle, nullptr);

    form->show();
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->ui.Memo->toPlainText().isEmpty());

    form->ui.Memo->setPlainText("typed by the user");
    SeenBox refused;
    {
        ModalDriver driver;
        driver.TypeIntoFileDialog(QDir::current().absoluteFilePath("any.db"));
        driver.ReadErrorBox(refused);
        QTest::mouseClick(form->ui.btn1, Qt::LeftButton);
    }
    EXPECT_EQ(refused.count, 1);
    EXPECT_EQ(refused.text, "Berkeley DB not found (" + library + ")");
    EXPECT_TRUE(form->ui.Memo->toPlainText().isEmpty());
}

}  // namespace
