#include "Application.h"
#include "Unit1.h"

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    int code = 0;
    {
        TForm1 Form1;
        Form1.show();
        code = TApplication::exec();
    }
    return code;  // the library is released after main, once the window is gone
}
