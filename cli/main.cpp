#include <clocale>
#include <iostream>

#include "cli/ZuvImageCli.h"
#include "platform/files/Terminal.h"

int main(int argc, char** argv) {
  zuv::platform::OpenClosedStandardStreams();
  zuv::platform::WriteUtf8ToConsole();  // the text written is UTF-8 on every system
  std::setlocale(LC_CTYPE, "");         // arguments are text in the user's encoding
  using zuv::platform::IsTerminal;
  using zuv::platform::ShowsEscapes;
  using zuv::platform::StandardStream;
  return zuv::cli::RunZuvImage(
      argc, argv,
      {std::cin, std::cout, std::cerr, IsTerminal(StandardStream::Input),
       ShowsEscapes(StandardStream::Output), IsTerminal(StandardStream::Error)});
}
