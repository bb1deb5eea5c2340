#include "ZuvImageCli.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "BuildImage.h"
#include "FileTarget.h"
#include "ListingProgram.h"
#include "ProgressReporter.h"
#include "RemovableDrives.h"

namespace zuv::cli {

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The same paths as files dropped on the window would give: absolute and lexically normal.
std::vector<std::string> NormalSources(const std::vector<std::string>& sources) {
  std::vector<std::string> result;
  const std::filesystem::path cwd = std::filesystem::current_path();
  for (const std::string& source : sources) {
    result.push_back((cwd / source).lexically_normal().string());
  }
  return result;
}

int ExitFor(const BuildResult& result) {
  return result.outcome == BuildOutcome::Saved ? 0 : kExitFailed;
}

}  // namespace

int RunZuvImage(int argc, const char* const* argv, std::istream& in, std::ostream& out,
                std::ostream& err, bool progressOnErr) {
  (void)in;
  CLI::App app("Packs program files for the 8-bit computer into one card image.", "zuvimage");
  app.set_version_flag("--version", std::string("zuvimage 1.1"));
  app.require_subcommand(1);

  std::string output;
  std::string header = kDesignedHeaderText;
  bool inPlace = false;
  std::vector<std::string> sources;
  CLI::App* build = app.add_subcommand("build", "Build a card image file from SOURCE files.");
  build->add_option("-o,--output", output, "The image file to write")->required();
  build->add_option("--header", header, "The listing's header text (24 characters shown)");
  build->add_flag("--in-place", inPlace,
                  "Write over the existing IMAGE in place: neither created nor shortened");
  build->add_option("SOURCE", sources, "Program files, images and archives to pack");

  CLI::App* drives = app.add_subcommand(
      "drives", "List the removable drives' volumes that an image can be written over.");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e, out, err);
    return code == 0 ? 0 : kExitUsage;
  }

  if (*build) {
    ProgressReporter reporter(err, progressOnErr);
    BuildRequest request;
    request.sources = NormalSources(sources);
    request.header = header;
    request.target = output;
    request.mode = inPlace ? BuildMode::UpdateInPlace : BuildMode::Create;
    return ExitFor(BuildImage(request, platform::OpenFileTarget, reporter));
  }
  if (*drives) {
    const std::vector<platform::RemovableVolume> volumes = platform::ListRemovableVolumes();
    for (const platform::RemovableVolume& volume : volumes) {
      out << platform::DescribeVolume(volume);
      if (!volume.label.empty()) out << "  " << volume.label;
      if (!volume.mountPoint.empty()) out << "  " << volume.mountPoint;
      out << "\n";
    }
    if (volumes.empty()) err << "zuvimage: no removable drive found\n";
    return 0;
  }
  return kExitUsage;
}

}  // namespace zuv::cli
