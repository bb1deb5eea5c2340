#include <string>
#include <vector>

#include "platform/files/Terminal.h"
#include "ui/MainDlg.h"
#include "ui/Vcl.h"

int main(int argc, char** argv) {
  zuv::platform::OpenClosedStandardStreams();
  vcl::TApplication application(argc, argv);  // takes the toolkit's own options out of argv
  application.Guard([&] {
    application.Initialize();
    application.SetTitle("ZUVImage");
    application.SetIcon("org.zuvimage.ZUVImage");  // the installed icon, by the menu entry's name
    application.CreateForm(MainDlg);
    MainDlg->OpenNamedFiles(std::vector<std::string>(argv + 1, argv + argc));
    application.Run();
  });
  return 0;
}
