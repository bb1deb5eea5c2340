#include <iostream>

#include "Terminal.h"
#include "ZuvImageCli.h"

int main(int argc, char** argv) {
  zuv::platform::OpenClosedStandardStreams();
  using zuv::platform::IsTerminal;
  using zuv::platform::StandardStream;
  return zuv::cli::RunZuvImage(
      argc, argv,
      {std::cin, std::cout, std::cerr, IsTerminal(StandardStream::Input),
       IsTerminal(StandardStream::Output), IsTerminal(StandardStream::Error)});
}
