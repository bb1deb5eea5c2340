#include "MainDlg.h"
#include "Vcl.h"

int main(int argc, char** argv) {
  vcl::TApplication application(argc, argv);
  application.Guard([&] {
    application.Initialize();
    application.SetTitle("ZUVImage");
    application.CreateForm(MainDlg);
    application.Run();
  });
  return 0;
}
