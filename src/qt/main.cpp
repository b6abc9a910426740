#include "Application.h"
#include "Unit1.h"

int main(int argc, char** argv) {
    TApplication::AnswerHelpOrVersion(argc, argv);
    TApplication application(argc, argv);
    const QStringList files = TApplication::ParseCommandLine(application.arguments());
    int code = 0;
    {
        TForm1 Form1;
        Form1.show();
        Form1.OpenGivenFiles(files);
        code = TApplication::exec();
    }
    return code;  // the library is released after main, once the window is gone
}
