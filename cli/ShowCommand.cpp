/*
 * Passes one request through two steps: the first describes the entries the source gives, and the
 * second, reached only when there is exactly one, fetches that entry's listing. The source is made
 * absolute before the request is filled, and both steps use the same expander and opener. Entry
 * lines and listings go to the output stream, while every failure that ends with kExitFailed is
 * told on the error stream.
 */
#include "cli/ShowCommand.h"

#include <ostream>

#include "cli/ReadCommands.h"
#include "cli/TerminalText.h"
#include "image/BasicProgram.h"
#include "jobs/EntryDetails.h"
#include "jobs/FolderSources.h"
#include "jobs/SourceExpanders.h"
#include "platform/files/FileSource.h"
#include "platform/files/Paths.h"

namespace zuv::cli {

int ShowSource(const std::string& source, bool unpack, const Console& console) {
  const Result<std::string> absolute = platform::MakeAbsolute(source);
  if (!absolute) {
    PrintFailure(Status::Error(message::kCouldNotOpen + ShownText(source) + "!", absolute.Reason()),
                 console.err);
    return kExitFailed;
  }
  BuildRequest request;
  request.sources = {*absolute};
  request.expander =
      jobs::SourceExpanderFor(unpack ? jobs::Containers::Unpacked : jobs::Containers::StoredWhole);
  // Must follow the line that sets the expander, because the opener is built from that field's
  // value at this point.
  request.openSource = jobs::FolderOpener(platform::OpenFileSource, request.expander);
  const Result<std::vector<jobs::EntryDetails>> entries = jobs::DescribeSource(request);
  if (!entries) {
    PrintFailure(Status::Error(ShownText(entries.Message()), entries.Reason()), console.err);
    return kExitFailed;
  }
  for (const jobs::EntryDetails& entry : *entries) console.out << jobs::DetailsLine(entry) << "\n";
  // A source that gives no entry ends here as well, with status 0.
  if (entries->size() != 1) return 0;

  const jobs::ProgramListing listing = jobs::ListSource(request);
  if (listing.outcome == jobs::ProgramListing::Outcome::None) {
    // A failure's note may hold a path and the system's reason.
    console.out << ShownText(listing.note) << "\n";
    return 0;
  }
  console.out << "\n";
  if (listing.kind == EntryKind::NestedImage) {
    PrintListing(listing.lines, console.outIsTerminal, console.out);
    return 0;
  }
  for (const ListingLine& line : listing.lines) {
    console.out << line.number << " " << ShownBytes(SpelledText(line.text)) << "\n";
  }
  if (listing.outcome == jobs::ProgramListing::Outcome::Stopped) {
    console.err << "zuvimage: " << ShownText(listing.note) << "\n";
    return kExitFailed;
  }
  return 0;
}

}  // namespace zuv::cli
