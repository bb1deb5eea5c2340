#include "cli/ZuvImageCli.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ZuvVersion.h"
#include "catalogue/BuildSummary.h"
#include "cli/CardsCommand.h"
#include "cli/ExtractCommand.h"
#include "cli/ProgressReporter.h"
#include "cli/ReadCommands.h"
#include "cli/ShowCommand.h"
#include "cli/TerminalText.h"
#include "image/BuildImage.h"
#include "image/EntryName.h"
#include "image/ListingProgram.h"
#include "jobs/AdministratorWrite.h"
#include "jobs/CardSet.h"
#include "jobs/CardSource.h"
#include "jobs/CardTexts.h"
#include "jobs/CardWrite.h"
#include "jobs/FolderSources.h"
#include "jobs/SaveImage.h"
#include "jobs/SourceExpanders.h"
#include "listing/ListingScreen.h"
#include "platform/drives/DriveService.h"
#include "platform/drives/PasswordAgent.h"
#include "platform/drives/RemovableDrives.h"
#include "platform/drives/VolumeChanges.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/FileSource.h"
#include "platform/files/FileTarget.h"
#include "platform/files/HandOver.h"
#include "platform/files/NativePath.h"
#include "platform/files/Paths.h"
#include "platform/volumes/DriveRights.h"
#include "platform/volumes/VolumeNames.h"

namespace zuv::cli {

namespace {
// The same paths as files dropped on the window would give: absolute, with ".." left for the
// system to resolve through the real folder. A failure: "couldn't open PATH!", and why.
Result<std::vector<std::string>> AbsoluteSources(std::vector<std::string> sources) {
  Result<std::vector<std::string>> absolute = platform::MakeAbsolute(std::move(sources));
  if (!absolute) {
    return Result<std::vector<std::string>>::Error(
        message::kCouldNotOpen + ShownText(absolute.Subject()) + "!", absolute.Reason());
  }
  return absolute;
}

int ExitFor(const BuildResult& result) {
  return result.outcome == BuildOutcome::Saved ? 0 : kExitFailed;
}

// `device` as the removable-drive list has it; null where the list does not hold it.
const platform::RemovableVolume* ListedVolume(const std::vector<platform::RemovableVolume>& volumes,
                                              const std::string& device) {
  const auto found = std::find_if(volumes.begin(), volumes.end(), [&](const auto& volume) {
    return platform::IsSameVolume(volume.device, device);
  });
  return found == volumes.end() ? nullptr : &*found;
}

// Why `device` may not be written before the user is asked: a device that is not on the
// removable-drive list (`listed` null) only with --force; without --yes, only where a terminal
// can answer. The volume's opener refuses the system disk.
Status CheckMayWrite(const platform::RemovableVolume* listed, const std::string& device, bool force,
                     bool yes, const Console& console) {
  if (!listed && !force) {
    return Status::Error(
        ShownText(device) +
        " is not a removable drive (see zuvimage drives; --force writes it anyway)");
  }
  if (!yes && !console.inIsTerminal) {
    return Status::Error("not overwriting " + ShownText(device) +
                         " without asking: give --yes when there is no terminal to answer on");
  }
  return Status::Ok();
}

// Why `device` may not be read: one that is not on the removable-drive list only with --force.
Status CheckMayRead(const std::vector<platform::RemovableVolume>& volumes,
                    const std::string& device, bool force) {
  if (force || ListedVolume(volumes, device)) return Status::Ok();
  return Status::Error(ShownText(device) +
                       " is not a removable drive (see zuvimage drives; --force reads it anyway)");
}

// The copies of the cards that a command's sources were read from, in the user's cache folder:
// removed when the command ends, but those kept.
class CardCopies {
 public:
  CardCopies() = default;
  CardCopies(const CardCopies&) = delete;
  CardCopies& operator=(const CardCopies&) = delete;
  ~CardCopies() {
    for (const Copy& copy : copies_) {
      std::error_code error;
      if (!copy.kept) std::filesystem::remove(platform::NativePath(copy.path), error);
    }
  }
  void Add(std::string device, std::string path) {
    copies_.push_back({std::move(device), std::move(path), false});
  }
  // The copy of the card `device` left in place: its path, empty where there is none.
  std::string Keep(const std::string& device) {
    for (Copy& copy : copies_) {
      if (!platform::IsSameVolume(copy.device, device)) continue;
      copy.kept = true;
      return copy.path;
    }
    return {};
  }

 private:
  struct Copy {
    std::string device, path;
    bool kept;
  };
  std::vector<Copy> copies_;
};

// The sources of `request` on a card other than `except` (the card written over, where there is
// one) read from copies of their cards, each card read first with the guards of `zuvimage read`
// and its image copied into the user's cache folder; `lines` names the card where a message
// names its copy. False, with why printed, where a card may not be read or can't be.
bool ReadOtherCards(BuildRequest& request, const std::string& except, bool force,
                    CardCopies& copies, ProgressReporter& lines, const Console& console) {
  if (jobs::CardsAmongSources(request, except).empty()) return true;
  const std::unique_ptr<platform::DriveService> service = platform::ConnectDriveService();
  std::vector<jobs::CardCopyMade> made;
  const std::optional<jobs::CardNotRead> failed = jobs::ReadCardsIntoCache(
      request, *service, service->List(), except,
      force ? jobs::OffListCards::Read : jobs::OffListCards::Refused, made);
  for (const jobs::CardCopyMade& copy : made) {
    copies.Add(copy.device, copy.copy);
    lines.SayAs(copy.copy, copy.device);
  }
  if (!failed) return true;
  const Status& why = failed->why;
  if (why.Kind() == ErrorKind::Denied) {
    PrintFailure(CheckMayRead({}, failed->device, false), console.err);
  } else {
    PrintFailure(
        Status::Error("couldn't read the card " + ShownText(failed->device) + "!",
                      why.Message() + (why.Reason().empty() ? "" : " (" + why.Reason() + ")")),
        console.err);
  }
  return false;
}

// Asks `question` on the terminal, each line of `shown` (escaped already) below it; only "y" or
// "yes" says yes.
bool UserAgrees(const std::string& question, const std::vector<std::string>& shown,
                const Console& console) {
  console.err << ShownText(question);
  for (const std::string& line : shown) console.err << "\n" << line;
  console.err << " [y/N] " << std::flush;
  std::string answer;
  std::getline(console.in, answer);
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES";
}

// What the question says of one card: as the window names it (`listed`, where the list holds
// it), and what it holds as the catalogue knows it; `lead` first ("/dev/sdb: ") where several are
// asked of.
std::vector<std::string> AboutCard(const std::string& lead, const platform::RemovableVolume* listed,
                                   const std::optional<catalogue::Record>& holds) {
  std::vector<std::string> shown;
  if (listed) shown.push_back(ShownText(lead + jobs::DescribeOverwrite(*listed)));
  if (holds) shown.push_back(CardHolds(*holds));
  return shown;
}

// Asks on the terminal whether `device` (the card `listed`, where the list holds it; holding
// `holds`, where the catalogue knows it) is to be overwritten.
bool UserSaysYes(const std::string& device, const platform::RemovableVolume* listed,
                 const std::optional<catalogue::Record>& holds, const Console& console) {
  return UserAgrees(jobs::OverwriteQuestion(device), AboutCard("", listed, holds), console);
}

// One line of `zuvimage drives`: "/dev/sdb1  7.9 GB  LABEL  /media/card".
std::string VolumeLine(const platform::RemovableVolume& volume) {
  std::string line = ShownText(jobs::DescribeVolume(volume));
  if (!volume.label.empty()) line += "  " + ShownText(volume.label);
  for (const std::string& point : volume.mountPoints) line += "  " + ShownText(point);
  return line;
}

int ListDrives(platform::DriveService& service, bool json, const Console& console) {
  const std::vector<platform::RemovableVolume> volumes = service.List();
  if (json) {
    nlohmann::json list = nlohmann::json::array();
    for (const platform::RemovableVolume& volume : volumes) {
      std::vector<std::string> mountPoints;
      for (const std::string& point : volume.mountPoints) mountPoints.push_back(JsonText(point));
      list.push_back({{"device", JsonText(volume.device)},
                      {"size", volume.size},
                      {"label", JsonText(volume.label)},
                      {"mount_points", mountPoints},
                      {"bus", JsonText(volume.bus)},
                      {"removable", volume.removable}});
    }
    console.out << JsonForTerminal(
                       list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace))
                << "\n";
    return 0;
  }
  for (const platform::RemovableVolume& volume : volumes) console.out << VolumeLine(volume) << "\n";
  if (volumes.empty()) console.err << "zuvimage: no removable drive found\n";
  return 0;
}

// Prints the drives there are ("present ..."), then a line for each that comes ("added ...") or
// goes ("removed ..."), until the process is interrupted, or the watch stops (exit 1).
int WatchDrives(platform::DriveService& service, const Console& console) {
  std::mutex mutex;
  std::condition_variable wake;
  bool changed = false;
  std::optional<Status> stopped;
  const auto watch = service.Follow(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        changed = true;
        wake.notify_one();
      },
      [&](const Status& status) {
        std::lock_guard<std::mutex> lock(mutex);
        stopped = status;
        wake.notify_one();
      });
  std::vector<platform::RemovableVolume> shown = service.List();
  for (const platform::RemovableVolume& volume : shown) {
    console.out << "present " << VolumeLine(volume) << "\n";
  }
  console.out << std::flush;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      wake.wait(lock, [&] { return changed || stopped; });
      changed = false;
      if (stopped) {
        console.err << "zuvimage: " << stopped->Message();
        if (!stopped->Reason().empty()) console.err << " (" << ShownText(stopped->Reason()) << ")";
        console.err << "\n";
        return kExitFailed;
      }
    }
    std::vector<platform::RemovableVolume> now = service.List();
    const platform::VolumeChanges changes = platform::CompareVolumes(shown, now);
    for (const auto& volume : changes.removed)
      console.out << "removed " << VolumeLine(volume) << "\n";
    for (const auto& volume : changes.added) console.out << "added " << VolumeLine(volume) << "\n";
    console.out << std::flush;
    shown = std::move(now);
  }
}

// The image holds the header as Latin-1, one byte a character, whatever the front end.
Result<std::string> HeaderAsLatin1(const std::string& header) {
  if (std::optional<std::string> latin1 = LocaleToLatin1(header)) return std::move(*latin1);
  return Result<std::string>::Error("--header: the text is not Latin-1 in this locale's encoding");
}

// What `build` and `write` share: the sources, a card set, and the listing's header.
struct ImageOptions {
  std::vector<std::string> sources;
  std::string header = kDesignedHeaderText;
  bool unpack = false;
  CLI::Option* headerOption = nullptr;
  std::string setFile;
  std::optional<jobs::CardSet> set;  // read from `setFile`, the sources added as its last rows
};

void AddImageOptions(CLI::App& command, ImageOptions& options) {
  options.headerOption = command.add_option("--header", options.header,
                                            "The listing's header text (24 characters shown)");
  command.add_option("--set", options.setFile,
                     "A card set file (.zuvset): its header, rows and order; SOURCE files follow "
                     "its rows");
  command.add_option("SOURCE", options.sources, "Program files, images and archives to pack");
  command.add_flag("--unpack", options.unpack,
                   "Take the programs out of disk and tape images, PC64 files, Lynx archives, card "
                   "images and archives among the sources");
}

BuildRequest Request(ImageOptions&& image, const std::string& target, BuildMode mode) {
  BuildRequest request;
  if (image.set) {
    jobs::UseCardSet(*image.set, request);
  } else {
    request.sources = std::move(image.sources);
    request.header = std::move(image.header);
  }
  request.target = target;
  request.mode = mode;
  // A set's rows say for themselves whether a container is unpacked.
  request.expander = jobs::SourceExpanderFor(
      image.unpack || image.set ? jobs::Containers::Unpacked : jobs::Containers::StoredWhole);
  request.openSource = jobs::FolderOpener(platform::OpenFileSource, request.expander);
  return request;
}

// The header in Latin-1 and the sources made absolute, or the status to exit with.
std::optional<int> PrepareImage(ImageOptions& options, const Console& console) {
  Result<std::string> header = HeaderAsLatin1(options.header);
  if (!header) {
    console.err << "zuvimage: " << header.Message() << "\n";
    return kExitUsage;
  }
  options.header = std::move(*header);
  Result<std::vector<std::string>> sources = AbsoluteSources(std::move(options.sources));
  if (!sources) {
    PrintFailure(sources.GetStatus(), console.err);
    return kExitFailed;
  }
  options.sources = std::move(sources).Value();
  if (options.setFile.empty()) return std::nullopt;
  Result<jobs::CardSet> set = jobs::LoadCardSet(options.setFile);
  if (!set) {
    console.err << "zuvimage: " << ShownText(set.Message()) << " (" << ShownText(set.Reason())
                << ")\n";
    return kExitFailed;
  }
  if (options.headerOption->count() > 0) set->header = options.header;
  for (std::string& source : options.sources) {
    set->rows.push_back(
        {std::move(source), "", "", options.unpack ? Unpack::Contents : Unpack::WholeFile});
  }
  options.set = std::move(set).Value();
  return std::nullopt;
}

struct BuildOptions {
  ImageOptions image;
  std::string output;
  bool inPlace = false;
  bool force = false;
};

CLI::App* AddBuildCommand(CLI::App& app, BuildOptions& options) {
  CLI::App* build = app.add_subcommand("build", "Build a card image file from SOURCE files.");
  build->add_option("-o,--output", options.output, "The image file to write")->required();
  build->add_flag("--in-place", options.inPlace,
                  "Write over the existing IMAGE in place: neither created nor shortened");
  build->add_flag("--force", options.force,
                  "Read a card among the sources that is not on the removable-drive list");
  AddImageOptions(*build, options.image);
  return build;
}

// Whether `output` names the null device by its own name, "NUL" in any case: the one device a
// build writes to without --in-place, throwing the image away.
bool IsNullDevice(const std::string& output) {
  return output.size() == 3 && FoldCase(output, CaseFold::Ascii) == "NUL";
}

// `zuvimage build`: the image into a file, never over a drive, nor a device the name of a file
// would reach on Windows (its bytes would go to AUX or COM1 and no file be saved) but with
// --in-place.
int RunBuild(BuildOptions& options, const Console& console) {
  if (const std::optional<int> failed = PrepareImage(options.image, console)) return *failed;
  if (!options.inPlace && platform::IsDeviceName(options.output) && !IsNullDevice(options.output)) {
    console.err << "zuvimage: couldn't create output file! (" << ShownText(options.output)
                << " is a device on Windows, not a file; --in-place writes to the device)\n";
    return kExitFailed;
  }
  struct stat st {};
  if (::stat(options.output.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
    console.err << "zuvimage: " << options.output << " is a drive: zuvimage write writes drives\n";
    return kExitFailed;
  }
  ProgressReporter reporter(console.err, console.errIsTerminal);
  const Result<std::string> target = platform::MakeAbsolute(options.output);
  if (!target) {
    reporter.ShowMessage(message::kCouldNotCreateOutput, target.Reason());
    return kExitFailed;
  }
  BuildRequest request = Request(std::move(options.image), *target,
                                 options.inPlace ? BuildMode::UpdateInPlace : BuildMode::Create);
  // A set's rows that name a card are read from a copy of its image, made first.
  CardCopies copies;
  if (!ReadOtherCards(request, "", options.force, copies, reporter, console)) return kExitFailed;
  const TargetOpener openFile = [](const TargetRequest& file) {
    TargetOpening opening = platform::OpenFileTarget(file);
    if (opening.Kind() == ErrorKind::FolderNotWritable) {
      return TargetOpening(
          Status(opening.GetStatus())
              .Rephrased(opening.Reason() + "; --in-place writes over the file itself"));
    }
    return opening;
  };
  // The image is recorded from what was written, as it went: it is not read again.
  std::unique_ptr<catalogue::ImageDigest> written;
  const BuildResult saved =
      jobs::SaveImageFile(request, catalogue::DigestingWrites(openFile, written), reporter);
  if (saved.outcome != BuildOutcome::GaveUp && written) {
    ConsoleCatalogue(console).RecordSaved(*target, *written);
  }
  return ExitFor(saved);
}

struct WriteOptions {
  ImageOptions image;
  std::string imageFile;  // --image: a saved image, written as it stands
  std::string device;
  std::vector<std::string> to;  // several cards at once: every SOURCE is a source then
  bool yes = false;
  bool force = false;
  bool verify = false;
  bool changedOnly = false;
  bool eject = false;
};

CLI::App* AddWriteCommand(CLI::App& app, WriteOptions& options) {
  CLI::App* write = app.add_subcommand(
      "write", "Write a card image built from SOURCE files over a removable drive's volume.");
  write->add_option("DEVICE", options.device,
                    "The volume to overwrite, as zuvimage drives lists it (not with --to)");
  write
      ->add_option("--to", options.to,
                   "A volume to overwrite, given once for each card: all are written at once")
      ->allow_extra_args(false);
  write->add_flag("--yes", options.yes, "Don't ask before overwriting the volume");
  write->add_flag("--force", options.force,
                  "Write a device that is not on the removable-drive list (never the system "
                  "disk), and read a card among the sources that is not on it");
  write->add_flag("--verify", options.verify,
                  "Read the card back past the system's caches and compare it with the image");
  write->add_flag("--changed-only", options.changedOnly,
                  "Read the card first and write only the pieces that differ from the image");
  write->add_flag("--eject", options.eject,
                  "Then power the card's drive off or eject the card, so that it can be removed");
  AddImageOptions(*write, options.image);
  write->add_option("--image", options.imageFile,
                    "Write this saved card image file as it stands, in place of SOURCE files");
  return write;
}

// `write-order ORDER`, the window's write run as an administrator: not in the help, for no user
// types it.
CLI::App* AddWriteOrderCommand(CLI::App& app, std::string& order) {
  CLI::App* command = app.add_subcommand("write-order", "Write the card a write order names.");
  command->group("");
  command->add_option("ORDER", order, "The order file")->required();
  return command;
}

// `write --image`: the file made absolute and prepared before the card is touched; null where
// it is refused, with its message shown.
std::optional<jobs::PreparedImage> PrepareImageFile(const WriteOptions& options,
                                                    BuildReporter& reporter) {
  const Result<std::string> path = platform::MakeAbsolute(options.imageFile);
  if (!path) {
    reporter.ShowMessage(message::kCouldNotOpen + options.imageFile + "!", path.Reason());
    return std::nullopt;
  }
  Result<jobs::PreparedImage> image = jobs::PrepareImageFile(*path, reporter);
  if (!image) return std::nullopt;
  return std::move(image).Value();
}

// What `zuvimage write` shows: the build's progress bar and messages, and a line as each step
// ends. The read-back draws no bar.
class CardLines : public jobs::CardReporter {
 public:
  explicit CardLines(ProgressReporter& lines) : lines_(lines) {}

  void SetMax(std::int64_t max) override {
    if (step_ != jobs::CardStep::ReadingBack) lines_.SetMax(max);
  }
  void SetPosition(std::int64_t position) override {
    if (step_ != jobs::CardStep::ReadingBack) lines_.SetPosition(position);
  }
  void ShowMessage(const std::string& text, const std::string& reason) override {
    lines_.ShowMessage(text, reason);
  }
  void ShowNote(const std::string& line) override { lines_.ShowNote(line); }
  void Begins(jobs::CardStep step) override { step_ = step; }
  void Written() override { lines_.ShowMessage(message::kSaved, ""); }
  void ReadBackSame() override { lines_.ShowMessage("card verified", ""); }
  void Released(const Result<jobs::CardRelease>& release) override {
    if (!release) {
      lines_.ShowMessage(release.Message(), release.Reason());
    } else {
      lines_.ShowMessage(*release == jobs::CardRelease::Removable
                             ? "the card can be removed"
                             : "remove the card when its light is off",
                         "");
    }
  }

 private:
  ProgressReporter& lines_;
  jobs::CardStep step_ = jobs::CardStep::Writing;
};

// Why the drives may not be written by this user at all, printed; false then.
bool MayWriteDrives(const Console& console) {
  const Status rights = platform::CheckDriveWriteRights();
  if (rights.IsOk()) return true;
  console.err << "zuvimage: writing a drive needs administrator rights: run it from an "
                 "elevated prompt"
              << (rights.Reason().empty() ? "" : " (" + rights.Reason() + ")") << "\n";
  return false;
}

// The drive service may have polkit ask for a password: on a terminal, ask there.
std::unique_ptr<platform::PasswordAgent> PasswordAgentFor(const platform::DriveService& service,
                                                          const Console& console) {
  if (service.Authorization() != platform::WriteAuthorization::MayAskUser ||
      !console.inIsTerminal) {
    return nullptr;
  }
  return platform::StartTerminalPasswordAgent();
}

// The card a write or a restore goes over: its name made absolute, the drive service that lists
// and opens it, and the card as the list has it (null where the list doesn't hold it; it points
// into `volumes`, whose elements a move keeps in place).
struct ChosenCard {
  std::string device;
  std::unique_ptr<platform::DriveService> service;
  std::vector<platform::RemovableVolume> volumes;
  const platform::RemovableVolume* listed = nullptr;
};

// The card `named`, or why it may not be written before the user is asked (printed).
Result<ChosenCard> ChooseCard(const std::string& named, bool force, bool yes,
                              const Console& console) {
  const Result<std::string> absolute = platform::ResolveVolumeName(named);
  if (!absolute) {
    console.err << "zuvimage: " << ShownText(named) << ": " << ShownText(absolute.Reason()) << "\n";
    return absolute.GetStatus();
  }
  ChosenCard card;
  card.device = *absolute;
  card.service = platform::ConnectDriveService();
  card.volumes = card.service->List();
  card.listed = ListedVolume(card.volumes, card.device);
  if (Status may = CheckMayWrite(card.listed, card.device, force, yes, console); !may.IsOk()) {
    PrintFailure(may, console.err);
    return may;
  }
  return card;
}

jobs::CardWriteOptions CardSteps(const WriteOptions& options) {
  jobs::CardWriteOptions steps;
  steps.rewrite = options.changedOnly ? VolumeRewrite::ChangedOnly : VolumeRewrite::Full;
  steps.readBack = options.verify ? jobs::ReadBack::Compare : jobs::ReadBack::Skip;
  steps.release = options.eject ? jobs::Release::Eject : jobs::Release::Keep;
  return steps;
}

int RunWriteCards(WriteOptions& options, const Console& console);

// The copy of a card written over that its sources were read from: gone once the card holds the
// new image, else left, and said where.
void KeepOrDropCopy(const std::string& copy, const jobs::CardWriteRecord& record,
                    const Console& console) {
  if (record.Succeeded()) {
    std::error_code error;
    std::filesystem::remove(platform::NativePath(copy), error);
    return;
  }
  console.err << "zuvimage: " << ShownText(jobs::KeptCopyLine(copy)) << "\n";
}

// Writes `image` over the card `chosen` through its service while `catalogue` (which read the
// card, and keeps it since StartKeeping) keeps what the card held, each piece written only once
// it is kept; then records the write where the card holds the image.
jobs::CardWriteRecord RecordedWrite(const jobs::PreparedImage& image, const ChosenCard& chosen,
                                    jobs::CardCatalogue& catalogue, jobs::CardWriteOptions steps,
                                    jobs::CardReporter& reporter) {
  steps.guards = {catalogue.Guard()};
  const jobs::CardWriteRecord record =
      jobs::WriteCard(image, *chosen.service, chosen.device, steps, reporter);
  catalogue.FinishKeeping();
  if (record.opened == jobs::StepOutcome::Done) catalogue.CardOpened();
  if (record.written != BuildOutcome::GaveUp && record.readBack != jobs::StepOutcome::Failed) {
    catalogue.RecordCardWritten(record, image, chosen.listed);
  }
  return record;
}

// What `write` printed, its "zuvimage: " before each line and the last line's end left out.
std::string TrimmedLines(const std::string& printed) {
  std::istringstream in(printed);
  std::string lines;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("zuvimage: ", 0) == 0) line.erase(0, 10);
    if (!line.empty()) lines += (lines.empty() ? "" : "\n") + line;
  }
  return lines;
}

// `zuvimage write`: the image over a removable drive's volume, once the user agrees.
int RunWrite(WriteOptions& options, const Console& console) {
  if (!options.to.empty()) return RunWriteCards(options, console);
  if (options.device.empty()) {
    console.err << "zuvimage write: a DEVICE to write, or --to DEVICE for each card, is needed\n";
    return kExitUsage;
  }
  if (!MayWriteDrives(console)) return kExitFailed;
  ProgressReporter lines(console.err, console.errIsTerminal);
  CardLines reporter(lines);
  std::optional<jobs::PreparedImage> saved;
  if (!options.imageFile.empty()) {
    const ImageOptions& image = options.image;
    if (!image.sources.empty() || !image.setFile.empty() || image.headerOption->count() > 0 ||
        image.unpack) {
      console.err << "zuvimage: --image writes a saved image as it stands: no SOURCE, --set, "
                     "--header or --unpack with it\n";
      return kExitUsage;
    }
    saved = PrepareImageFile(options, reporter);
    if (!saved) return kExitFailed;
  } else if (const std::optional<int> failed = PrepareImage(options.image, console)) {
    return *failed;
  }
  Result<ChosenCard> chosen = ChooseCard(options.device, options.force, options.yes, console);
  if (!chosen) return kExitFailed;
  const std::string& device = chosen->device;
  platform::DriveService* const service = chosen->service.get();
  const platform::RemovableVolume* listed = chosen->listed;
  // Rows on other cards are read from copies of them, made before the user is asked.
  std::optional<BuildRequest> request;
  CardCopies others;
  if (!saved) {
    request.emplace(Request(std::move(options.image), device, BuildMode::UpdateInPlace));
    if (!ReadOtherCards(*request, device, options.force, others, lines, console)) {
      return kExitFailed;
    }
  }
  // What the card holds now: named in the question, and kept before anything is written over
  // it.
  jobs::CardCatalogue catalogue = ConsoleCatalogue(console);
  catalogue.ReadCard(*service, device);
  if (!options.yes && !UserSaysYes(device, listed, catalogue.KnownCard(), console)) {
    return kExitFailed;
  }
  const std::unique_ptr<platform::PasswordAgent> agent = PasswordAgentFor(*service, console);
  // The card is read while the image is laid out and written: each piece is written only once
  // what the card held there is kept.
  catalogue.StartKeeping(listed);
  // A source on the card itself (a set made from it) is read into a copy before the card is
  // touched.
  std::string copy;
  std::optional<Result<jobs::PreparedImage>> image;
  if (saved) {
    image.emplace(std::move(*saved));
  } else {
    const Result<std::string> made = jobs::ReadCardFirst(*request, *service, device, reporter);
    if (!made) return kExitFailed;
    copy = *made;
    lines.SayAs(copy, device);
    image.emplace(jobs::PrepareImage(*request, reporter));
  }
  if (!*image) return kExitFailed;
  const jobs::CardWriteRecord record =
      RecordedWrite(**image, *chosen, catalogue, CardSteps(options), reporter);
  if (!copy.empty()) KeepOrDropCopy(copy, record, console);
  return record.Succeeded() ? 0 : kExitFailed;
}

// Where a write order refused or ended: its message (not for a write, which has said its own)
// and the record, the last line of the progress.
int OrderEnds(jobs::ProgressLines& lines, jobs::CardWriteRecord record) {
  if (!record.failure.IsOk() && record.opened == jobs::StepOutcome::NotAsked) {
    lines.ShowMessage(record.failure.Message(), record.failure.Reason());
  }
  lines.Finished(record);
  return record.Succeeded() ? 0 : kExitFailed;
}

// The progress of a write order, appended to its progress file; a cancel file beside it, looked
// for at most every 100 ms as the pieces go, cancels the write.
class OrderLines : public jobs::ProgressLines {
 public:
  OrderLines(platform::HandedOverFile& progress, std::filesystem::path cancelFile,
             jobs::CancelToken& cancel)
      : ProgressLines([&progress](const std::string& line) { (void)progress.Append(line); }),
        cancelFile_(std::move(cancelFile)),
        cancel_(cancel) {}

  void SetPosition(std::int64_t position) override {
    const auto now = std::chrono::steady_clock::now();
    if (now - looked_ >= std::chrono::milliseconds(100)) {
      looked_ = now;
      LookForCancel();
    }
    ProgressLines::SetPosition(position);
  }
  // A step asks for the token before its first piece: a cancel made before it stops it there.
  void Begins(jobs::CardStep step) override {
    LookForCancel();
    ProgressLines::Begins(step);
  }

 private:
  void LookForCancel() {
    std::error_code ignored;
    if (std::filesystem::exists(cancelFile_, ignored)) cancel_.Cancel();
  }

  std::filesystem::path cancelFile_;
  jobs::CancelToken& cancel_;
  std::chrono::steady_clock::time_point looked_;
};

// A saved image of more than this is no image the card's directory can name.
constexpr std::uint64_t kMaxHandedImage = std::uint64_t{1} << 32;

// `zuvimage write-order ORDER`: the window's card write, run as an administrator. What it writes
// comes only from the files handed over beside ORDER (the image jobs::kImageFile there), each
// opened as handed over; the card is judged as `write` judges it (the rights, the
// removable-drive list, the system disk, the fit). The progress, the messages and the record go
// to the progress file there.
int RunWriteOrder(const std::string& named, const Console& console) {
  const Result<std::string> absolute = platform::MakeAbsolute(named);
  if (!absolute) {
    console.err << "zuvimage: " << ShownText(named) << ": " << ShownText(absolute.Reason()) << "\n";
    return kExitFailed;
  }
  const std::filesystem::path folder = platform::NativePath(*absolute).parent_path();
  const std::string progressPath = platform::PathBytes(folder / jobs::kProgressFile);
  const Result<std::unique_ptr<platform::HandedOverFile>> progress =
      platform::OpenHandedOver(progressPath, platform::HandOverUse::Append, 0);
  if (!progress) {
    console.err << "zuvimage: " << ShownText(progressPath) << ": " << ShownText(progress.Reason())
                << "\n";
    return kExitFailed;
  }
  jobs::CancelToken cancel;
  OrderLines lines(**progress, folder / jobs::kCancelFile, cancel);
  jobs::CardWriteRecord refused;
  const auto refuse = [&](const std::string& text, const std::string& reason) {
    refused.failure = Status::Error(text, reason);
    return OrderEnds(lines, refused);
  };

  const Result<std::unique_ptr<platform::HandedOverFile>> orderFile =
      platform::OpenHandedOver(*absolute, platform::HandOverUse::Read, jobs::kMaxOrderLength);
  if (!orderFile) return refuse("the write's order was refused", orderFile.Reason());
  const Result<std::string> text = (*orderFile)->ReadAll();
  if (!text) return refuse("the write's order could not be read", text.Reason());
  const Result<jobs::WriteOrder> order = jobs::ParseOrder(*text);
  if (!order) return refuse("the write's order was refused", order.Reason());
  refused.device = order->device;
  // The image is the one saved beside the order, never a file elsewhere.
  if (platform::NativePath(order->image) != folder / jobs::kImageFile) {
    return refuse("the write's order was refused", "it names an image of another folder");
  }
  if (const Status rights = platform::CheckDriveWriteRights(); !rights.IsOk()) {
    return refuse("writing a drive needs administrator rights", rights.Reason());
  }
  const Result<std::unique_ptr<platform::HandedOverFile>> imageFile =
      platform::OpenHandedOver(order->image, platform::HandOverUse::Read, kMaxHandedImage);
  if (!imageFile) return refuse("the image to write was refused", imageFile.Reason());
  Result<jobs::PreparedImage> image = jobs::PrepareImageFile(order->image, lines);
  if (!image) {
    lines.Finished(refused);
    return kExitFailed;
  }
  if (image->layout.opened.empty() || !(*imageFile)->IsSameFile(*image->layout.opened.front())) {
    return refuse("the image to write was refused", "it was replaced while it was checked");
  }

  // What `write` would print goes to the progress, a line at a time.
  std::ostringstream said;
  const Console quiet{console.in, said, said, false, false, false};
  Result<ChosenCard> chosen = ChooseCard(order->device, false, true, quiet);
  if (!chosen) return refuse("the card was not written", TrimmedLines(said.str()));
  jobs::CardCatalogue catalogue = ConsoleCatalogue(quiet);
  catalogue.ReadCard(*chosen->service, chosen->device);
  catalogue.StartKeeping(chosen->listed);
  jobs::CardWriteOptions steps;
  steps.rewrite = order->rewrite;
  steps.readBack = order->readBack;
  steps.release = order->release;
  steps.cancel = &cancel;
  const jobs::CardWriteRecord record = RecordedWrite(*image, *chosen, catalogue, steps, lines);
  if (const std::string notes = TrimmedLines(said.str()); !notes.empty()) lines.ShowNote(notes);
  return OrderEnds(lines, record);
}

// A card named for `write --to` and, where it may not be written, why.
struct NamedCard {
  std::string device;  // as ResolveVolumeName gives it; the name given where it gives none
  const platform::RemovableVolume* listed = nullptr;
  std::optional<Status> refused;
};

// The cards of --to, each judged by what needs no image: its name, the removable-drive list,
// and a card named twice (by its number, whatever the names).
std::vector<NamedCard> NameCards(const std::vector<std::string>& names,
                                 const std::vector<platform::RemovableVolume>& volumes,
                                 bool force) {
  std::vector<NamedCard> cards;
  for (const std::string& name : names) {
    NamedCard card{name, nullptr, std::nullopt};
    const Result<std::string> absolute = platform::ResolveVolumeName(name);
    if (!absolute) {
      card.refused = Status::Error(absolute.Reason());
      cards.push_back(std::move(card));
      continue;
    }
    card.device = *absolute;
    card.listed = ListedVolume(volumes, card.device);
    for (const NamedCard& before : cards) {
      if (!before.refused && platform::IsSameVolume(before.device, card.device)) {
        card.refused = Status::Error("named twice (as " + before.device + ")");
      }
    }
    if (!card.refused && !card.listed && !force) {
      card.refused =
          Status::Error("not a removable drive (see zuvimage drives; --force writes it anyway)");
    }
    cards.push_back(std::move(card));
  }
  return cards;
}

// One card's result, as the line `write --to` ends with for it: "Image saved!", "card
// verified", how it may be taken out; or what failed, and why.
std::pair<std::string, std::string> CardResult(const jobs::CardWriteRecord& record,
                                               const jobs::CardWriteOptions& steps) {
  if (record.written == BuildOutcome::GaveUp || record.readBack == jobs::StepOutcome::Failed ||
      record.release == jobs::StepOutcome::Failed) {
    return {record.failure.Message(), record.failure.Reason()};
  }
  std::string text = record.written == BuildOutcome::Saved
                         ? message::kSaved
                         : "written, with zeros where a file could not be read";
  if (record.readBack == jobs::StepOutcome::Done) text += ", card verified";
  if (steps.release == jobs::Release::Eject) {
    text += record.releasedAs == jobs::CardRelease::Removable
                ? ", the card can be removed"
                : ", remove the card when its light is off";
  }
  return {text, ""};
}

// `zuvimage write --to DEVICE...`: one image over several cards at once. Every card is judged
// before any is touched, and one refused stops them all; one question names them all; each is
// then written, read back and released on its own, and ends with a line of its own.
int RunWriteCards(WriteOptions& options, const Console& console) {
  if (!options.imageFile.empty()) {
    console.err << "zuvimage: --image writes one card at a time: not with --to\n";
    return kExitUsage;
  }
  if (!MayWriteDrives(console)) return kExitFailed;
  // The first SOURCE was taken as the DEVICE.
  if (!options.device.empty())
    options.image.sources.insert(options.image.sources.begin(), options.device);
  if (const std::optional<int> failed = PrepareImage(options.image, console)) return *failed;
  const std::unique_ptr<platform::DriveService> service = platform::ConnectDriveService();
  const std::vector<platform::RemovableVolume> volumes = service->List();
  std::vector<NamedCard> cards = NameCards(options.to, volumes, options.force);
  if (!options.yes && !console.inIsTerminal) {
    PrintFailure(Status::Error("not overwriting the cards without asking: give --yes when there "
                               "is no terminal to answer on"),
                 console.err);
    return kExitFailed;
  }

  ProgressReporter lines(console.err, console.errIsTerminal);
  CardLines reporter(lines);
  std::vector<std::string> devices;
  for (const NamedCard& card : cards) devices.push_back(card.device);
  BuildRequest request =
      Request(std::move(options.image), devices.front(), BuildMode::UpdateInPlace);
  // Every card among the sources, those written over too, is read into a copy before any card
  // is touched.
  CardCopies copies;
  if (!ReadOtherCards(request, "", options.force, copies, lines, console)) return kExitFailed;
  const Result<jobs::PreparedImage> image = jobs::PrepareImage(request, reporter);
  if (!image) return kExitFailed;
  const jobs::CardWriteOptions steps = CardSteps(options);
  std::vector<std::string> judged;
  for (const NamedCard& card : cards) {
    if (!card.refused) judged.push_back(card.device);
  }
  for (const jobs::CardRefusal& refusal :
       jobs::JudgeCards(*image, *service, judged, steps.rewrite)) {
    for (NamedCard& card : cards) {
      if (card.device == refusal.device && !card.refused) card.refused = refusal.why;
    }
  }
  bool anyRefused = false;
  for (const NamedCard& card : cards) {
    if (!card.refused) continue;
    anyRefused = true;
    lines.ShowMessage(card.device + ": " + card.refused->Message(), card.refused->Reason());
  }
  if (anyRefused) {
    lines.ShowMessage("no card was written", "");
    return kExitFailed;
  }

  // What each card holds now: named in the question, and kept before it is written over.
  std::vector<jobs::CardCatalogue> catalogues;
  std::vector<std::string> about;
  for (const NamedCard& card : cards) {
    catalogues.push_back(ConsoleCatalogue(console));
    catalogues.back().ReadCard(*service, card.device);
    for (std::string& line :
         AboutCard(card.device + ": ", card.listed, catalogues.back().KnownCard())) {
      about.push_back(std::move(line));
    }
  }
  if (!options.yes && !UserAgrees(jobs::OverwriteQuestion(devices), about, console)) {
    return kExitFailed;
  }
  const std::unique_ptr<platform::PasswordAgent> agent = PasswordAgentFor(*service, console);
  // Every card is read at once, while it is written: each piece is written only once what the
  // card held there is kept.
  jobs::CardWriteOptions guarded = steps;
  for (std::size_t i = 0; i < cards.size(); ++i) {
    catalogues[i].StartKeeping(cards[i].listed);
    guarded.guards.push_back(catalogues[i].Guard());
  }
  const std::vector<jobs::CardWriteRecord> records =
      jobs::WriteCards(*image, *service, devices, guarded, reporter);
  for (jobs::CardCatalogue& catalogue : catalogues) catalogue.FinishKeeping();
  int status = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const jobs::CardWriteRecord& record = records[i];
    if (record.opened == jobs::StepOutcome::Done) catalogues[i].CardOpened();
    if (record.written != BuildOutcome::GaveUp && record.readBack != jobs::StepOutcome::Failed) {
      catalogues[i].RecordCardWritten(record, *image, cards[i].listed);
    }
    const auto [text, reason] = CardResult(record, steps);
    lines.ShowMessage(record.device + ": " + text, reason);
    if (record.Succeeded()) continue;
    status = kExitFailed;
    // Said past the progress lines, which would name the card for its copy.
    if (const std::string kept = copies.Keep(record.device); !kept.empty()) {
      console.err << "zuvimage: " << ShownText(record.device + ": " + jobs::KeptCopyLine(kept))
                  << "\n";
    }
  }
  return status;
}

struct CardsOptions {
  bool json = false;
  std::optional<std::string> find;
  std::vector<std::string> restore;  // ID DEVICE
  bool yes = false;
  bool force = false;
  bool verify = false;
  std::optional<std::uint64_t> keepLimit;  // bytes
};

CLI::App* AddCardsCommand(CLI::App& app, CardsOptions& options) {
  CLI::App* cards = app.add_subcommand(
      "cards",
      "List the cards written and the images saved, find an entry on them, or give a "
      "card back its image.");
  cards->add_flag("--json", options.json,
                  "Print a JSON array, newest first: id, written, device, size, label, header, "
                  "entries (name, type, length, digest), digest");
  cards->add_option("--find", options.find,
                    "Only the cards holding an entry whose name holds NAME, in any letter case");
  CLI::Option* restore =
      cards
          ->add_option("--restore", options.restore,
                       "Write back over DEVICE the image that write ID put on its card, as it "
                       "was kept when that card was next overwritten")
          ->expected(2)
          ->type_name("ID DEVICE")
          ->excludes("--json")
          ->excludes("--find");
  cards->add_flag("--yes", options.yes, "Don't ask before overwriting the volume")->needs(restore);
  cards
      ->add_flag("--force", options.force,
                 "Write a device that is not on the removable-drive list (never the system disk)")
      ->needs(restore);
  cards
      ->add_flag("--verify", options.verify,
                 "Read the card back past the system's caches and compare it with the image")
      ->needs(restore);
  cards
      ->add_option("--keep-limit", options.keepLimit,
                   "Keep at most SIZE of cards' old images in all (e.g. 2G, 500M), the oldest "
                   "dropped first")
      ->transform(CLI::AsSizeValue(false))
      ->type_name("SIZE")
      ->excludes(restore)
      ->excludes("--json")
      ->excludes("--find");
  return cards;
}

// `zuvimage cards --keep-limit SIZE`: the setting, kept in the catalogue.
int SetKeepLimit(std::uint64_t bytes, const Console& console) {
  jobs::CardCatalogue catalogue = ConsoleCatalogue(console);
  catalogue::Catalogue* cards = catalogue.Get();
  if (!cards) return kExitFailed;
  if (const Status set = cards->SetKeepLimit(bytes); !set.IsOk()) {
    catalogue.Say("the limit was not set (" + set.Reason() + ")");
    return kExitFailed;
  }
  catalogue.Say("the old images of cards are kept up to " + jobs::FormatSize(bytes) + " in all");
  return 0;
}

// `zuvimage cards --restore ID DEVICE`: the kept image of write ID over a removable drive's
// volume, with the guards and the question of `write`.
int RunRestore(const CardsOptions& options, const Console& console) {
  std::int64_t id = 0;
  const std::string& given = options.restore[0];
  const auto [end, error] = std::from_chars(given.data(), given.data() + given.size(), id);
  if (error != std::errc() || end != given.data() + given.size() || id <= 0) {
    console.err << "zuvimage: --restore: " << ShownText(given)
                << " is no write's id (see zuvimage cards)\n";
    return kExitUsage;
  }
  if (!MayWriteDrives(console)) return kExitFailed;
  jobs::CardCatalogue catalogue = ConsoleCatalogue(console);
  catalogue::Catalogue* cards = catalogue.Get();
  if (!cards) return kExitFailed;
  const Result<jobs::PreparedImage> image = jobs::PrepareKeptImage(*cards, id);
  if (!image) {
    catalogue.Say(image.Message());
    return kExitFailed;
  }

  Result<ChosenCard> chosen = ChooseCard(options.restore[1], options.force, options.yes, console);
  if (!chosen) return kExitFailed;
  const std::string& device = chosen->device;
  platform::DriveService* const service = chosen->service.get();
  const platform::RemovableVolume* listed = chosen->listed;
  catalogue.ReadCard(*service, device);
  if (!options.yes && !UserSaysYes(device, listed, catalogue.KnownCard(), console)) {
    return kExitFailed;
  }
  const std::unique_ptr<platform::PasswordAgent> agent = PasswordAgentFor(*service, console);
  // Written as `write` writes a card, what the card holds now kept as it goes.
  ProgressReporter lines(console.err, console.errIsTerminal);
  CardLines reporter(lines);
  catalogue.StartKeeping(listed);
  jobs::CardWriteOptions steps;
  steps.readBack = options.verify ? jobs::ReadBack::Compare : jobs::ReadBack::Skip;
  steps.release = jobs::Release::Keep;
  steps.guards = {catalogue.Guard()};
  const jobs::CardWriteRecord record = jobs::WriteCard(*image, *service, device, steps, reporter);
  catalogue.FinishKeeping();
  if (record.opened == jobs::StepOutcome::Done) catalogue.CardOpened();
  if (record.written != BuildOutcome::GaveUp && record.readBack != jobs::StepOutcome::Failed) {
    catalogue.RecordCardWritten(record, *image, listed);
  }
  return record.Succeeded() ? 0 : kExitFailed;
}

int RunCards(const CardsOptions& options, const Console& console) {
  if (!options.restore.empty()) return RunRestore(options, console);
  if (options.keepLimit) return SetKeepLimit(*options.keepLimit, console);
  std::optional<std::string> find = options.find;
  if (find) {
    if (const std::optional<std::string> latin1 = LocaleToLatin1(*find)) find = *latin1;
  }
  return ListCards(options.json, find, console);
}

// `list`, `verify` and `extract` read one image.
struct ReadOptions {
  std::string image;
  bool json = false;
  std::string png;
  int scale = 2;
};

CLI::App* AddReadCommand(CLI::App& app, const char* name, const char* description,
                         ReadOptions& options) {
  CLI::App* command = app.add_subcommand(name, description);
  command->add_option("IMAGE", options.image, "An image file, or a card's volume")->required();
  return command;
}

CLI::App* AddListCommand(CLI::App& app, ReadOptions& options) {
  CLI::App* list =
      AddReadCommand(app, "list", "Show the listing and the directory of an image.", options);
  list->add_flag("--json", options.json, "Print one JSON object: header, entries, listing");
  list->add_option("--png", options.png, "Write the listing as the computer's screen shows it")
      ->excludes("--json");
  list->add_option("--scale", options.scale, "Pixels a screen pixel in the --png picture (1-4)")
      ->check(CLI::Range(1, listing::kMostScale))
      ->needs("--png");
  return list;
}

struct ExtractOptions {
  ReadOptions read;
  std::string folder = ".";
  bool force = false;
  std::vector<std::string> names;
};

CLI::App* AddExtractCommand(CLI::App& app, ExtractOptions& options) {
  CLI::App* extract =
      AddReadCommand(app, "extract", "Write the entries of an image as files.", options.read);
  extract->add_option("-d,--directory", options.folder, "The folder to write into (default: .)");
  extract->add_flag("--force", options.force, "Overwrite files that exist");
  extract->add_option("NAME", options.names, "Only the entries with these names (\"$\" too)");
  return extract;
}

int RunExtract(ExtractOptions& options, const Console& console) {
  for (std::string& name : options.names) {
    if (const std::optional<std::string> latin1 = LocaleToLatin1(name)) name = *latin1;
  }
  return ExtractImage(options.read.image, options.folder, options.force, options.names, console);
}

struct ShowOptions {
  std::string source;
  bool unpack = false;
};

CLI::App* AddShowCommand(CLI::App& app, ShowOptions& options) {
  CLI::App* show = app.add_subcommand(
      "show", "Show what one source gives the image, and a BASIC program's own listing.");
  show->add_option("SOURCE", options.source, "A program file, image, archive or folder")
      ->required();
  show->add_flag("--unpack", options.unpack, "Take the programs out of a container, as build does");
  return show;
}

struct DrivesOptions {
  bool json = false;
  bool watch = false;
};

struct CardReadOptions {
  std::string device;
  std::string output;
  bool force = false;
};

CLI::App* AddCardReadCommand(CLI::App& app, CardReadOptions& options) {
  CLI::App* read = app.add_subcommand("read", "Save the image on a card to a file.");
  read->add_option("DEVICE", options.device, "The card's volume, as zuvimage drives lists it")
      ->required();
  read->add_option("-o,--output", options.output, "The image file to write")->required();
  read->add_flag("--force", options.force, "Read a device that is not on the removable-drive list");
  return read;
}

// Copies the first `length` bytes of `in` into `file`.
Status CopyImage(std::istream& in, std::uint64_t length, platform::AtomicFile& file) {
  in.clear();
  in.seekg(0);
  std::vector<char> block(1 << 20);
  for (std::uint64_t left = length; left > 0;) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
    if (!in.read(block.data(), static_cast<std::streamsize>(size))) {
      return Status::Error(message::kCouldNotReread, "the card ended before its image did");
    }
    if (Status written = file.Write(block.data(), size); !written.IsOk()) return written;
    left -= size;
  }
  return Status::Ok();
}

// `zuvimage read`: the card's image, from its first byte to the end of its last slot, into a
// file that appears whole or not at all.
int RunCardRead(const CardReadOptions& options, const Console& console) {
  const Result<std::string> absolute = platform::ResolveVolumeName(options.device);
  if (!absolute) {
    console.err << "zuvimage: " << ShownText(options.device) << ": " << ShownText(absolute.Reason())
                << "\n";
    return kExitFailed;
  }
  const std::unique_ptr<platform::DriveService> service = platform::ConnectDriveService();
  const std::vector<platform::RemovableVolume> volumes = service->List();
  if (const Status may = CheckMayRead(volumes, *absolute, options.force); !may.IsOk()) {
    PrintFailure(may, console.err);
    return kExitFailed;
  }
  return WithImage(*absolute, console, [&](OpenedImage& image, ImageContents& contents) {
    if (!contents.notAnImage.empty()) {
      console.err << "zuvimage: " << ShownText(*absolute) << " holds no card image ("
                  << ShownBytes(contents.notAnImage) << ")\n";
      return kExitFailed;
    }
    const bool atLeast = std::any_of(contents.entries.begin(), contents.entries.end(),
                                     [](const DirectoryItem& e) { return e.lengthIsMinimum; });
    Result<platform::AtomicFile> file = platform::AtomicFile::Create(options.output, {});
    Status status = file ? CopyImage(*image.in, contents.imageEnd, *file) : file.GetStatus();
    if (status.IsOk()) status = file->Commit();
    if (!status.IsOk()) {
      console.err << "zuvimage: " << message::kCouldNotWriteOutput << " ("
                  << ShownText(status.Reason()) << ")\n";
      return kExitFailed;
    }
    console.err << "zuvimage: " << message::kSaved << " (" << contents.imageEnd << " bytes"
                << (atLeast ? ", at least: the last entry's fields allow it to run further" : "")
                << ")\n";
    return 0;
  });
}

struct SetOptions {
  std::string image;
  std::string output;
  bool force = false;
};

CLI::App* AddSetCommand(CLI::App& app, SetOptions& options) {
  CLI::App* set = app.add_subcommand(
      "set", "Save an image's or a card's header and entries as a card set file (.zuvset).");
  set->add_option("IMAGE", options.image, "The card image file, or a card's volume")->required();
  set->add_option("-o,--output", options.output, "The card set file to write")->required();
  set->add_flag("--force", options.force, "Read a device that is not on the removable-drive list");
  return set;
}

CLI::App* AddDrivesCommand(CLI::App& app, DrivesOptions& options) {
  CLI::App* drives = app.add_subcommand(
      "drives", "List the removable drives' volumes that an image can be written over.");
  drives->add_flag(
      "--json", options.json,
      "Print a JSON array: device, size in bytes, label, mount points, bus, removable");
  drives
      ->add_flag("--watch", options.watch, "Print a line as drives come and go, until interrupted")
      ->excludes("--json");
  return drives;
}

// `zuvimage set`: a card's entries read through the drive service, with the guards of `zuvimage
// read`; an image file's as MakeCardSet takes them.
int RunSet(const SetOptions& options, const Console& console) {
  const Result<std::string> volume = platform::ResolveVolumeName(options.image);
  if (!volume || !platform::IsVolume(*volume)) {
    return MakeCardSet(options.image, options.output, console);
  }
  const std::unique_ptr<platform::DriveService> service = platform::ConnectDriveService();
  if (const Status may = CheckMayRead(service->List(), *volume, options.force); !may.IsOk()) {
    PrintFailure(may, console.err);
    return kExitFailed;
  }
  const Result<jobs::CardSet> set = jobs::ReadCardSet(*service, *volume);
  if (!set) {
    PrintFailure(Status::Error(ShownText(set.Message()), set.Reason()), console.err);
    console.err << "zuvimage: no card set saved\n";
    return kExitFailed;
  }
  return SaveSet(*set, options.output, console);
}

int RunDrives(const DrivesOptions& options, const Console& console) {
  const std::unique_ptr<platform::DriveService> service = platform::ConnectDriveService();
  return options.watch ? WatchDrives(*service, console)
                       : ListDrives(*service, options.json, console);
}

}  // namespace

// The parser matches every token against every option, which a build of many sources feels.
// For `zuvimage build`, the sources are taken here in one pass into `sources`, and `rest` keeps
// the other tokens for the parser. False, with nothing taken, where a token might mean more than
// a source or an option of build's own (`--`, `++`, an unknown or bundled option, a command's
// name): the parser then sees the whole line, as always.
bool TakeBuildSources(int argc, const char* const* argv, const std::vector<std::string>& commands,
                      std::vector<const char*>& rest, std::vector<std::string>& sources) {
  if (argc < 2 || std::string_view(argv[1]) != "build") return false;
  rest.assign(argv, argv + 2);
  for (int i = 2; i < argc; ++i) {
    const std::string_view token = argv[i];
    if (token.empty() || token[0] != '-') {
      if (token == "++" || std::find(commands.begin(), commands.end(), token) != commands.end()) {
        return false;
      }
      sources.emplace_back(token);
      continue;
    }
    rest.push_back(argv[i]);
    if (token == "-o" || token == "--output" || token == "--header") {
      if (i + 1 < argc) rest.push_back(argv[++i]);  // their value, whatever it looks like
      continue;
    }
    const bool single = (token.size() > 2 && token.substr(0, 2) == "-o") ||
                        token.substr(0, 9) == "--output=" || token.substr(0, 9) == "--header=" ||
                        token == "--in-place" || token == "--force" || token == "-h" ||
                        token == "--help";
    if (!single) return false;
  }
  return true;
}

int RunZuvImage(int argc, const char* const* argv, const Console& console) {
  CLI::App app("Packs program files for the 8-bit computer into one card image.", "zuvimage");
  app.set_version_flag("--version", std::string("zuvimage ") + kVersion);
  app.require_subcommand(1);

  // Each subcommand: its options, filled by the parser, and what runs it.
  BuildOptions build;
  WriteOptions write;
  ReadOptions list;
  ReadOptions verify;
  ExtractOptions extract;
  DrivesOptions drives;
  SetOptions set;
  CardReadOptions cardRead;
  CardsOptions cards;
  ShowOptions show;
  std::string writeOrder;
  const std::vector<std::pair<CLI::App*, std::function<int()>>> commands = {
      {AddBuildCommand(app, build), [&] { return RunBuild(build, console); }},
      {AddWriteCommand(app, write), [&] { return RunWrite(write, console); }},
      {AddListCommand(app, list),
       [&] {
         return list.png.empty() ? ListImage(list.image, list.json, console)
                                 : DrawListing(list.image, list.png, list.scale, console);
       }},
      {AddReadCommand(app, "verify", "Check the structure of an image.", verify),
       [&] { return VerifyImageAt(verify.image, console); }},
      {AddExtractCommand(app, extract), [&] { return RunExtract(extract, console); }},
      {AddShowCommand(app, show), [&] { return ShowSource(show.source, show.unpack, console); }},
      {AddDrivesCommand(app, drives), [&] { return RunDrives(drives, console); }},
      {AddSetCommand(app, set), [&] { return RunSet(set, console); }},
      {AddCardReadCommand(app, cardRead), [&] { return RunCardRead(cardRead, console); }},
      {AddCardsCommand(app, cards), [&] { return RunCards(cards, console); }},
      {AddWriteOrderCommand(app, writeOrder), [&] { return RunWriteOrder(writeOrder, console); }},
  };

  std::vector<std::string> names;
  for (const auto& command : commands) names.push_back(command.first->get_name());
  std::vector<const char*> rest;
  std::vector<std::string> sources;
  const bool taken = TakeBuildSources(argc, argv, names, rest, sources);
  try {
    if (taken) {
      app.parse(static_cast<int>(rest.size()), rest.data());
      build.image.sources.insert(build.image.sources.begin(),
                                 std::make_move_iterator(sources.begin()),
                                 std::make_move_iterator(sources.end()));
    } else {
      app.parse(argc, argv);
    }
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e, console.out, console.err);
    return code == 0 ? 0 : kExitUsage;
  }
  for (const auto& [command, run] : commands) {
    if (command->parsed()) return run();
  }
  return kExitUsage;
}

}  // namespace zuv::cli
