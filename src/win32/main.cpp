#include <windows.h>

#include <string>
#include <vector>

#include "Application.h"
#include "CommandLine.h"
#include "Error.h"
#include "Unit1.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
    TApplication Application(instance);
    // Read as the system holds it: the run time's 8-bit arguments put near letters for those the
    // ANSI code page lacks, which can name another file.
    const CommandLine line = ParseCommandLine(SystemArguments());
    switch (line.action) {
        case CommandLine::Action::Help:
            Application.ShowInformation(UsageText(Application.Title() + ".exe"));
            return 0;
        case CommandLine::Action::Version:
            Application.ShowInformation(VersionText(Application.Title()));
            return 0;
        case CommandLine::Action::Refuse:
            Application.ShowException(Error(line.message));
            return 1;
        case CommandLine::Action::Run:
            break;
    }
    int code = 1;
    TApplication::Guard([&] {
        TForm1 Form1(instance);
        Form1.Show(showCommand);
        if (!line.files.empty()) {
            Form1.OpenGivenFiles(line.files);
        }
        code = Application.Run();
    });
    return code;  // the library is released after WinMain, once the window is gone
}
