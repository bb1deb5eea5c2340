#include "MainDlg.h"
#include "Vcl.h"

int main(int argc, char** argv) {
  vcl::TApplication application(argc, argv);
  try {
    application.Initialize();
    application.SetTitle("ZUVImage");
    application.CreateForm(MainDlg);
    application.Run();
  } catch (const std::exception& error) {
    application.ShowException(&error);
  } catch (...) {
    application.ShowException(nullptr);
  }
  return 0;
}
