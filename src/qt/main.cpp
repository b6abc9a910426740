#include "Application.h"
#include "Unit1.h"

int main(int argc, char** argv) {
    TApplication::AnswerHelpOrVersion(argc, argv);
    TApplication application(argc, argv);
    const std::vector<std::string> files = TApplication::ParseCommandLine(argc, argv);
    return RunMainWindow(files);  // the library is released after main, once the window is gone
}
