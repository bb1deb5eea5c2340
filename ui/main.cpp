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
    const std::vector<std::string> named(argv + 1, argv + argc);
    // Files named on the command line take the place of the set the window was left with.
    MainDlg->KeepSettingsIn(vcl::UserSettings(), named.empty() ? LastSet::Restore : LastSet::Leave);
    MainDlg->OpenNamedFiles(named);
    application.Run();
  });
  return 0;
}
