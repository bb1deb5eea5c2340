// The catalogue: digests against published vectors, the record of a built image, finding,
// knowing a card by its first 32 KiB, keeping and giving back old images, two writers at once,
// and a database that can't be used set aside.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <span>
#include <sstream>
#include <thread>

#include "TestSupport.h"
#include "catalogue/BuildSummary.h"
#include "catalogue/Catalogue.h"
#include "catalogue/Digest.h"
#include "catalogue/ImageSummary.h"
#include "image/BuildImage.h"
#include "image/ImageFormat.h"
#include "platform/files/FileSource.h"
#include "platform/files/FileTarget.h"
#include "tests/ShellSupport.h"

namespace zuv::catalogue {
namespace {

using test::Bytes;

// The digest against the library's own tool, over bytes fed in uneven pieces: the pieces go
// through the AVX2 variant where the processor has it, the whole through the one every
// processor runs.
TEST(DigestTest, IsTheOneXxhsumPrints) {
  // The same 1000003 bytes are digested in pieces, digested whole, and written to a file for the
  // tool to read, so three results can be compared.
  const test::TempDir dir;
  const Bytes bytes = test::Pattern(1000003, 9);
  const std::string path = dir.Write("bytes", bytes);
  Digest pieces;
  // The comma order matters: at moves on by the piece just fed before piece changes. The sizes run
  // 1, 8, 15, 22 and so on in steps of 7, at offsets 0, 1, 9, 24. The remainder by 4099 keeps a
  // piece to at most 4105 bytes, and the 7 added keeps it from being zero, which would stop the
  // loop from advancing.
  for (std::size_t at = 0, piece = 1; at < bytes.size(); at += piece, piece = piece % 4099 + 7) {
    // The last piece is cut to the bytes left, so the update stays inside the buffer.
    pieces.Update(bytes.data() + at, std::min(piece, bytes.size() - at));
  }
  EXPECT_EQ(pieces.Hex(), DigestHex(bytes.data(), bytes.size()));
  // The skip leaves the test here, so the comparison above still runs on a machine without the
  // tool.
  if (!test::Shell("command -v xxhsum >/dev/null")) GTEST_SKIP() << "xxhsum is not installed";
  const std::string printed = test::Output("xxhsum -H2 " + test::Quote(path));
  // The tool prints the digest, then the file's name; the text up to the first space is the digest
  // alone.
  EXPECT_EQ(printed.substr(0, printed.find(' ')), pieces.Hex()) << printed;
}

// An image in memory, readable as a card or a file is.
class BytesSource : public ImageSource {
 public:
  // The bytes are taken by value and moved in, so the source owns its copy and can be made from a
  // temporary.
  explicit BytesSource(Bytes bytes, std::string path = "card")
      : bytes_(std::move(bytes)), path_(std::move(path)) {}
  const std::string& Path() const override { return path_; }
  std::uint64_t Length() const override { return bytes_.size(); }
  Read ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override {
    std::uint8_t* data = into.data();
    std::size_t size = into.size();
    // A request fails whole if its end lies past failAt. With failAt at 40000, a read of bytes 0
    // to 39999 passes, and one that also asks for byte 40000 fails and copies nothing. The size
    // asked for counts here, not the size the image could give.
    if (failAt && offset + size > *failAt) return {0, Status::Failure(ErrorKind::Io, "I/O error")};
    // The offset is capped at the length, so that the subtraction on the next line can't wrap
    // round. A read that starts past the end then succeeds with zero bytes.
    const std::size_t from = static_cast<std::size_t>(std::min<std::uint64_t>(offset, Length()));
    // A read across the end is short: of 600 bytes, 512 asked for at offset 512 give 88.
    const std::size_t got = std::min(size, bytes_.size() - from);
    std::copy_n(bytes_.begin() + static_cast<long>(from), got, data);
    return {got, Status::Ok()};
  }
  // Empty unless a test sets it, and then no read fails. It is public so that a test can set it
  // after the source is made.
  std::optional<std::uint64_t> failAt;

 private:
  Bytes bytes_;
  std::string path_;
};

// An image built in memory from `files` (name, bytes), under `header`.
struct Built {
  // Holds the bytes that the request's opener reads. It stays beside the request because a test
  // may lay out the same request again after the build.
  test::MemoryFiles memory;
  BuildRequest request;
  Bytes image;
};

// Builds through the real BuildImage, but with sources read from memory and the output caught in a
// string stream. It fills a Built given by the caller, so the request and its files outlive the
// call.
void BuildInto(Built& built, const std::vector<std::pair<std::string, Bytes>>& files,
               const std::string& header) {
  for (const auto& [name, bytes] : files) {
    built.request.sources.push_back(built.memory.Write("/" + name, bytes));
  }
  built.request.header = header;
  built.request.target = "image.zuv";
  built.request.openSource = built.memory.Opener();
  std::ostringstream out;
  test::RecordingReporter reporter;
  const BuildResult result = BuildImage(
      built.request,
      [&](const TargetRequest&) {
        // Whatever target the request names, the image goes to the stream; "image.zuv" is not
        // opened here. The stream is declared before the build, so it is there for as long as the
        // build writes.
        return TargetOpening(std::unique_ptr<ImageTarget>(std::make_unique<StreamTarget>(out)));
      },
      reporter);
  EXPECT_EQ(result.outcome, BuildOutcome::Saved);
  // str() returns a new copy at each call, so one named copy is needed for begin and end to belong
  // to the same string.
  const std::string image = out.str();
  built.image = Bytes(image.begin(), image.end());
}

// For tests that need only the image: the request and its memory files end with the call, and the
// bytes are returned.
Bytes BuildFrom(const std::vector<std::pair<std::string, Bytes>>& files,
                const std::string& header = "GAMES 7") {
  Built built;
  BuildInto(built, files, header);
  return built.image;
}

std::string Hex(const Bytes& bytes) {
  return DigestHex(bytes.data(), bytes.size());
}

TEST(ImageSummaryTest, RecordsTheHeaderEachEntryAndTheWholeImage) {
  // 70000 bytes make the image longer than the 32 KiB that the card key covers, so the key and the
  // whole digest are taken over different lengths.
  const Bytes one = test::Pattern(1000, 1), two = test::Pattern(70000, 2);
  const Bytes image =
      BuildFrom({{"ONE.PRG", one}, {"two", two}, {"inner.zuv", test::Pattern(600)}});
  BytesSource card(image);
  const SummaryResult result = SummariseImage(card);
  ASSERT_EQ(result.problem, SummaryProblem::None) << result.status.Reason();
  const ImageSummary& summary = result.summary;
  // Only the seven characters of the title given to BuildFrom are compared; what the header holds
  // after them is not checked here.
  EXPECT_EQ(summary.header.substr(0, 7), "GAMES 7");
  ASSERT_EQ(summary.entries.size(), 3u);  // in the order of their paths' bytes
  // The sources were given as ONE.PRG, two, inner.zuv, but the bytes O (0x4F), i (0x69) and t
  // (0x74) put INNER between the other two. The indices below rely on that order.
  EXPECT_EQ(summary.entries[0].name, "ONE");
  EXPECT_EQ(summary.entries[0].type, "PRG");
  EXPECT_EQ(summary.entries[0].length, one.size());
  EXPECT_EQ(summary.entries[0].digest, Hex(one));
  EXPECT_EQ(summary.entries[1].name, "INNER");
  // An image given as a source becomes an entry of type DIR, not PRG; the y.img of the next test
  // does too.
  EXPECT_EQ(summary.entries[1].type, "DIR");
  EXPECT_EQ(summary.entries[2].length, two.size());
  EXPECT_EQ(summary.entries[2].digest, Hex(two));
  EXPECT_EQ(summary.length, image.size());
  EXPECT_EQ(summary.digest, Hex(image));
  EXPECT_EQ(summary.cardKey, Hex(test::Slice(image, 0, kCardKeyLength)));

  // The same image at the start of a larger card, whose bytes after it are not the image's.
  Bytes larger = image;
  // The filler is there to be left out: a summary that read to the end of the source, not to the
  // end of the image, would give another digest.
  larger.resize(image.size() + 100000, 0xAA);
  BytesSource onCard(larger);
  const SummaryResult again = SummariseImage(onCard);
  EXPECT_EQ(again.summary.digest, summary.digest);
  EXPECT_EQ(again.summary.entries[2].digest, summary.entries[2].digest);
}

TEST(ImageSummaryTest, ABuildSummarisedUnwrittenIsTheImageItWrites) {
  // The same request is used twice: once to build an image that is then read back, and once to lay
  // out an image that is digested without being written. The two summaries have to agree, or a
  // record made from a layout would not match the card.
  Built built;
  // Neither length is a multiple of 512 (33000 is 64 times 512 and 232 more, 513 is one over), so
  // what follows the end of each file's data counts in the digest too.
  BuildInto(built, {{"x", test::Pattern(33000)}, {"y.img", test::Pattern(513)}}, "H");
  BytesSource source(built.image);
  const SummaryResult read = SummariseImage(source);
  // This reads the sources through the opener again, so built.memory must still be alive.
  const Result<ImageLayout> layout = LayOut(built.request);
  ASSERT_TRUE(layout.IsOk()) << layout.Reason();
  const Result<ImageSummary> unwritten = SummariseLayout(*layout);
  ASSERT_TRUE(unwritten.IsOk()) << unwritten.Reason();
  EXPECT_EQ(unwritten->digest, read.summary.digest);
  EXPECT_EQ(unwritten->cardKey, read.summary.cardKey);
  EXPECT_EQ(unwritten->length, read.summary.length);
  ASSERT_EQ(unwritten->entries.size(), 2u);
  EXPECT_EQ(unwritten->entries[1].digest, read.summary.entries[1].digest);
  EXPECT_EQ(unwritten->entries[1].type, "DIR");
}

// Bytes with no period, so that a piece digested from the wrong offset can't pass.
Bytes Noise(std::size_t size, std::uint32_t seed) {
  // With a fixed seed the generator gives the same sequence on each run, so a failure can be
  // repeated.
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

// A save recorded from what it wrote, as `zuvimage build` records it: the ranges the system
// copies from file to file are digested from their sources on a thread of their own while the
// next range is copied, and the record still is the saved file's, entry by entry. A source of
// more than one range, small ones written between the copies, and lengths of no whole sector.
TEST(ImageSummaryTest, ASaveDigestedAsItWroteIsTheFileItSaved) {
  const test::TempDir dir;
  // The names are in byte order already, so entry i of the record is files[i] in the loop below.
  // Only c.prg, at 262144 bytes, is a multiple of 512; the others leave a remainder, such as 77
  // for a.prg.
  const std::vector<std::pair<std::string, Bytes>> files = {{"a.prg", Noise((9 << 20) + 77, 1)},
                                                            {"b.prg", Noise(3000, 2)},
                                                            {"c.prg", Noise(256 << 10, 3)},
                                                            {"d.prg", Noise(200001, 4)},
                                                            {"e.prg", Noise(700, 5)}};
  BuildRequest request;
  for (const auto& [name, bytes] : files) request.sources.push_back(dir.Write(name, bytes));
  request.header = "COPIES";
  request.target = dir / "image.zuv";
  // Sources and target are real files here, not memory as in BuildInto, because the system can
  // copy ranges only from file to file.
  request.openSource = platform::OpenFileSource;
  // Still null here. The wrapped opener takes it by reference and fills it during the build, so it
  // must be declared first and read only once BuildImage has returned.
  std::unique_ptr<ImageDigest> written;
  test::RecordingReporter reporter;
  ASSERT_EQ(
      BuildImage(request, DigestingWrites(platform::OpenFileTarget, written), reporter).outcome,
      BuildOutcome::Saved);
  ASSERT_TRUE(written);
  const SummaryResult recorded = written->Finish();
  ASSERT_EQ(recorded.problem, SummaryProblem::None) << recorded.status.Reason();
  // The expected values come from the file as read back from disk, not from the sources, so a
  // fault in the copying would show as well.
  const Bytes image = test::ReadAll(request.target);
  EXPECT_EQ(recorded.summary.length, image.size());
  EXPECT_EQ(recorded.summary.digest, Hex(image));
  ASSERT_EQ(recorded.summary.entries.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(recorded.summary.entries[i].digest, Hex(files[i].second)) << files[i].first;
  }
}

TEST(ImageSummaryTest, TellsNoImageFromAFailedRead) {
  // Zeros that can be read without error: the answer is that there is no image, not that the read
  // failed.
  BytesSource blank(Bytes(65536, 0));
  EXPECT_EQ(SummariseImage(blank).problem, SummaryProblem::NotAnImage);
  BytesSource failing(BuildFrom({{"a", test::Pattern(50000)}}));
  // Byte 40000 lies inside an image that holds a 50000-byte file, so its start can be read and the
  // failure comes later. The source's own error must come through in the status.
  failing.failAt = 40000;
  const SummaryResult failed = SummariseImage(failing);
  EXPECT_EQ(failed.problem, SummaryProblem::Unreadable);
  EXPECT_EQ(failed.status.Kind(), ErrorKind::Io);
}

// Each test gets a folder of its own, and may open the catalogue in it more than once to act as a
// later process or a second connection.
class CatalogueTest : public ::testing::Test {
 protected:
  // An ASSERT can't be used in a function that returns a value, so a failure is noted and null
  // returned; callers check the pointer before using it. It also expects no notes, so a test of a
  // database set aside must call OpenCatalogue itself.
  std::unique_ptr<Catalogue> Open() {
    Result<OpenedCatalogue> opened = OpenCatalogue(dir_ / "data");
    EXPECT_TRUE(opened.IsOk()) << opened.Reason();
    if (!opened) return nullptr;
    EXPECT_TRUE(opened->notes.empty());
    return std::move(opened->catalogue);
  }
  // The problem field is dropped, so this is only for images known to be readable, such as those
  // from BuildFrom.
  static ImageSummary Summary(const Bytes& image) {
    BytesSource source(image);
    return SummariseImage(source).summary;
  }

  test::TempDir dir_;
};

// In order: device, size in bytes, label, vendor, model and serial. The size describes the card on
// record and is unrelated to the length of the sources used with it.
const CardIdentity kCard{"/dev/sdx1", 256000000, "HOLIDAY", "Generic", "SD reader", "0042"};

TEST_F(CatalogueTest, RecordsAWriteAndKnowsTheCardByItsFirstBytes) {
  // A hex escape runs on for as long as hex digits follow; T is not one, so \xD6 ends there and is
  // the single Latin-1 byte for Ö.
  const Bytes games = BuildFrom({{"G\xD6TTER", test::Pattern(3000)}, {"pacman", test::Pattern(9)}});
  const Bytes tools = BuildFrom({{"copier", test::Pattern(2000)}}, "TOOLS");
  {
    // The inner block closes this catalogue before the next is opened, so what is checked below
    // has come from disk and not from memory.
    const std::unique_ptr<Catalogue> catalogue = Open();
    ASSERT_TRUE(catalogue);
    ASSERT_TRUE(catalogue->Add(RecordKind::CardWritten, kCard, Summary(games)).IsOk());
    ASSERT_TRUE(catalogue
                    ->Add(RecordKind::ImageSaved,
                          {"/home/u/tools.zuv", tools.size(), "", "", "", ""}, Summary(tools))
                    .IsOk());
  }
  // Another process, later.
  const std::unique_ptr<Catalogue> catalogue = Open();
  const Result<std::vector<Record>> all = catalogue->List();
  ASSERT_TRUE(all.IsOk()) << all.Reason();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].kind, RecordKind::ImageSaved);  // newest first
  const Record& card = (*all)[1];
  EXPECT_EQ(card.kind, RecordKind::CardWritten);
  EXPECT_EQ(card.card.device, kCard.device);
  EXPECT_EQ(card.card.size, kCard.size);
  EXPECT_EQ(card.card.label, "HOLIDAY");
  EXPECT_EQ(card.card.vendor + card.card.model + card.card.serial, "GenericSD reader0042");
  // The time depends on the clock, so only the length of its text is checked.
  EXPECT_EQ(card.written.size(), 20u);
  EXPECT_EQ(card.image.digest, Hex(games));
  ASSERT_EQ(card.image.entries.size(), 2u);
  EXPECT_EQ(card.image.entries[0].name, "G\xD6TTER");
  EXPECT_EQ(card.image.entries[0].digest, Hex(test::Pattern(3000)));
  // Adding a record stores the summary alone; the image's bytes are kept only by Keep.
  EXPECT_FALSE(card.kept);

  // The card in another reader: the same first 32 KiB.
  const Result<std::optional<Record>> known =
      catalogue->Recognise(CardKey(games.data(), games.size()));
  // Two separate answers: the Result says whether the lookup worked, the optional inside it
  // whether the card is known. A card not known is no error, as the blank one below shows.
  ASSERT_TRUE(known.IsOk());
  ASSERT_TRUE(known->has_value());
  EXPECT_EQ((*known)->id, card.id);
  const Bytes blank(32768, 0);
  EXPECT_FALSE(catalogue->Recognise(CardKey(blank.data(), blank.size()))->has_value());
}

TEST_F(CatalogueTest, FindsPartOfANameInAnyLetterCase) {
  const std::unique_ptr<Catalogue> catalogue = Open();
  ASSERT_TRUE(catalogue);
  const Bytes first = BuildFrom({{"G\xD6TTER", test::Pattern(10)}});
  const Bytes second = BuildFrom({{"gotterdammerung", test::Pattern(20)}, {"x", Bytes(5)}});
  ASSERT_TRUE(catalogue->Add(RecordKind::CardWritten, kCard, Summary(first)).IsOk());
  ASSERT_TRUE(catalogue->Add(RecordKind::CardWritten, kCard, Summary(second)).IsOk());
  // Letter case is ignored but accents are not: OTTER is found in GOTTERDAMMERUNG and not in
  // GÖTTER, while tter is in both. PACMAN is in neither, and gives an empty list, not a failure.
  const struct {
    std::string part;
    std::vector<std::string> digests;  // of the images found, newest first
  } cases[] = {
      {"\xF6tter", {Hex(first)}},  // ö finds Ö
      {"OTTER", {Hex(second)}},   {"tter", {Hex(second), Hex(first)}},
      {"X", {Hex(second)}},       {"PACMAN", {}},
  };
  for (const auto& c : cases) {
    const Result<std::vector<Record>> found = catalogue->Find(c.part);
    ASSERT_TRUE(found.IsOk()) << found.Reason();
    std::vector<std::string> digests;
    for (const Record& record : *found) digests.push_back(record.image.digest);
    EXPECT_EQ(digests, c.digests) << c.part;
  }
}

TEST_F(CatalogueTest, KeepsACardsImageAndGivesItBack) {
  const std::unique_ptr<Catalogue> catalogue = Open();
  ASSERT_TRUE(catalogue);
  const Bytes image = BuildFrom({{"a", test::Pattern(5000)}, {"b", test::Pattern(700)}});
  const Result<std::int64_t> written =
      catalogue->Add(RecordKind::CardWritten, kCard, Summary(image));
  ASSERT_TRUE(written.IsOk());
  Bytes card = image;
  // The filler must not reach the kept file: Keep has to stop at the image's own length, or the
  // comparison with the image below would fail.
  card.resize(image.size() + 65536, 0x55);  // the rest of the card
  BytesSource source(card);

  const Result<KeepReport> kept = catalogue->Keep(source, kCard);
  ASSERT_TRUE(kept.IsOk()) << kept.Reason();
  // The image was recorded by Add, so Keep marks that record and makes no second one.
  EXPECT_EQ(kept->record, *written);
  const Result<std::string> file = catalogue->KeptImage(*written);
  ASSERT_TRUE(file.IsOk()) << file.Reason();
  EXPECT_EQ(test::ReadAll(*file), image);
  EXPECT_TRUE(catalogue->List()->front().kept);

  // Kept once only.
  const Result<KeepReport> again = catalogue->Keep(source, kCard);
  ASSERT_TRUE(again.IsOk());
  EXPECT_EQ(again->outcome, KeepOutcome::KeptAlready);
  EXPECT_EQ(again->record, *written);
  // Counting the folder's files shows that the second Keep left no extra copy behind, which its
  // outcome alone would not prove.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.Path() / "data" / "kept"),
                          std::filesystem::directory_iterator()),
            1);

  // A card that holds no image: nothing to keep.
  BytesSource blank(Bytes(65536, 0));
  const Result<KeepReport> none = catalogue->Keep(blank, kCard);
  ASSERT_TRUE(none.IsOk());
  EXPECT_EQ(none->outcome, KeepOutcome::NoImage);
  EXPECT_FALSE(catalogue->KeptImage(12345).IsOk());
}

// A card whose start and length are those of a kept image is compared with it and copied from
// where it differs: wherever that is, the image kept is the card's, byte for byte, read once.
TEST_F(CatalogueTest, AnImageLikeAKeptOneIsKeptAsItIs) {
  const std::unique_ptr<Catalogue> catalogue = Open();
  ASSERT_TRUE(catalogue);
  const Bytes image = BuildFrom({{"big", test::Pattern(700000)}});
  BytesSource original(image);
  ASSERT_EQ(catalogue->Keep(original, kCard)->outcome, KeepOutcome::Kept);
  // The three offsets lie past the first 32768 bytes, so the card key stays that of the kept image
  // and only the comparison can tell them apart: soon after the key, in the middle, and at the
  // very last byte.
  for (const std::size_t changed : {std::size_t{40000}, std::size_t{300000}, image.size() - 1}) {
    Bytes card = image;
    // Flipping every bit makes the byte differ whatever it was.
    card[changed] ^= 0xFF;
    BytesSource source(card);
    std::vector<std::uint64_t> told;
    const Result<KeepReport> kept =
        catalogue->Keep(source, kCard, [&](std::uint64_t done, std::uint64_t of) {
          EXPECT_EQ(of, image.size());
          told.push_back(done);
        });
    ASSERT_TRUE(kept.IsOk()) << kept.Reason();
    EXPECT_EQ(kept->outcome, KeepOutcome::Kept) << changed;
    ASSERT_TRUE(kept->record);
    EXPECT_EQ(test::ReadAll(*catalogue->KeptImage(*kept->record)), card) << changed;
    // Progress may repeat a value but not fall. Had the copy gone back to the start after finding
    // the difference, a smaller number would follow a larger one.
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
    EXPECT_EQ(told.back(), image.size());
  }
  // The image compared with is kept as it was.
  EXPECT_EQ(test::ReadAll(*catalogue->KeptImage(catalogue->List()->back().id)), image);
}

TEST_F(CatalogueTest, AnImageItDidNotWriteIsKeptAsFound) {
  const std::unique_ptr<Catalogue> catalogue = Open();
  ASSERT_TRUE(catalogue);
  const Bytes image = BuildFrom({{"stranger", test::Pattern(4000)}});
  BytesSource source(image);
  const Result<KeepReport> kept = catalogue->Keep(source, kCard);
  ASSERT_TRUE(kept.IsOk()) << kept.Reason();
  ASSERT_TRUE(kept->record);
  // The record is copied, since the list it comes from is a temporary that ends with this
  // statement.
  const Record found = catalogue->List()->front();
  EXPECT_EQ(found.id, *kept->record);
  EXPECT_EQ(found.kind, RecordKind::FoundOnCard);
  EXPECT_EQ(found.card.label, "HOLIDAY");
  EXPECT_EQ(found.image.entries.at(0).name, "STRANGER");
  EXPECT_EQ(test::ReadAll(*catalogue->KeptImage(found.id)), image);
}

TEST_F(CatalogueTest, KeptImagesStayWithinTheLimitOldestFirst) {
  const std::unique_ptr<Catalogue> catalogue = Open();
  ASSERT_TRUE(catalogue);
  EXPECT_EQ(*catalogue->KeepLimit(), kDefaultKeepLimit);
  const Bytes first = BuildFrom({{"first", test::Pattern(40000)}});
  const Bytes second = BuildFrom({{"second", test::Pattern(40000)}});
  const Bytes third = BuildFrom({{"third", test::Pattern(40000)}});
  // The limit is exactly the size of the first two images, so both fit with nothing to spare and a
  // total equal to the limit is allowed. The third can come in only if an older one goes.
  ASSERT_TRUE(catalogue->SetKeepLimit(first.size() + second.size()).IsOk());
  std::vector<std::int64_t> ids;
  // Pointers are used so that the check on dropped images can tell by address which pass is the
  // third.
  for (const Bytes* image : {&first, &second, &third}) {
    BytesSource source(*image);
    const Result<KeepReport> kept = catalogue->Keep(source, kCard);
    ASSERT_TRUE(kept.IsOk()) << kept.Reason();
    EXPECT_EQ(kept->outcome, KeepOutcome::Kept);
    ids.push_back(kept->record.value_or(0));
    // The third makes room: the first goes.
    EXPECT_EQ(kept->dropped.size(), image == &third ? 1u : 0u);
  }
  EXPECT_FALSE(catalogue->KeptImage(ids[0]).IsOk());
  EXPECT_EQ(test::ReadAll(*catalogue->KeptImage(ids[1])), second);
  EXPECT_EQ(test::ReadAll(*catalogue->KeptImage(ids[2])), third);

  // One larger than the limit alone is not kept, and the others stay.
  const Bytes huge = BuildFrom({{"huge", test::Pattern(200000)}});
  BytesSource source(huge);
  const Result<KeepReport> refused = catalogue->Keep(source, kCard);
  ASSERT_TRUE(refused.IsOk());
  // The refusal has to come before any room is made. If old images were dropped first, the second
  // and third would be lost for an image that could not fit even alone.
  EXPECT_EQ(refused->outcome, KeepOutcome::TooLarge);
  EXPECT_FALSE(refused->record);
  EXPECT_TRUE(refused->dropped.empty());
  EXPECT_TRUE(catalogue->KeptImage(ids[2]).IsOk());
}

TEST_F(CatalogueTest, TwoWritersAtOnceLoseNothing) {
  const Bytes image = BuildFrom({{"shared", test::Pattern(100)}});
  const ImageSummary summary = Summary(image);
  // This catalogue is closed again at once; the threads then compete only in adding records, not
  // in creating the database.
  ASSERT_TRUE(Open());  // made once, then written from two connections at once
  constexpr int kEach = 40;
  // Each thread opens its own connection and counts in its own integer, so the threads share
  // nothing but the database. The counts are read only after both joins.
  auto writer = [&](int* failures) {
    Result<OpenedCatalogue> opened = OpenCatalogue(dir_ / "data");
    // A failed open counts as forty failed writes, so it can't pass as a thread that had nothing
    // to report.
    if (!opened) {
      *failures = kEach;
      return;
    }
    for (int i = 0; i < kEach; ++i) {
      if (!opened->catalogue->Add(RecordKind::CardWritten, kCard, summary).IsOk()) ++*failures;
    }
  };
  int failedA = 0, failedB = 0;
  std::thread a(writer, &failedA), b(writer, &failedB);
  a.join();
  b.join();
  EXPECT_EQ(failedA + failedB, 0);
  const std::unique_ptr<Catalogue> catalogue = Open();
  const Result<std::vector<Record>> all = catalogue->List();
  ASSERT_TRUE(all.IsOk());
  EXPECT_EQ(all->size(), 2u * kEach);
  // Each record must have its own single entry. Entries lost, or put under the other writer's
  // record, would show here even with the count of 80 right.
  for (const Record& record : *all) EXPECT_EQ(record.image.entries.size(), 1u);
}

// Writes a database whose user_version is `version`, with `sql` run in it.
void MakeDatabase(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // A failure here is noted without leaving the function, so the database is still closed.
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  // The file is closed before the test reads its bytes for the later comparison.
  sqlite3_close(db);
}

TEST_F(CatalogueTest, ADatabaseThatCantBeUsedIsSetAsideAndANewOneStarted) {
  // Three files that can't serve as the catalogue: bytes that are no SQLite database, a sound
  // database with a higher user_version, and a sound one with a table of another program. Each
  // needs its own words in the note.
  const struct {
    const char* what;
    std::function<void(const std::string& path)> make;
    const char* said;
  } cases[] = {
      {"damaged",
       [](const std::string& path) {
         // The stream is a temporary, so the file is written out and closed by the end of this
         // statement.
         std::ofstream(path, std::ios::binary) << std::string(8192, '\x5A');
       },
       "could not be used"},
      {"newer", [](const std::string& path) { MakeDatabase(path, "PRAGMA user_version = 9;"); },
       "newer version"},
      {"another program's",
       [](const std::string& path) { MakeDatabase(path, "CREATE TABLE notes(text);"); },
       "something else"},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so the count of files set aside below is for this case alone.
    const test::TempDir dir;
    const std::string folder = dir / "data";
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/catalogue.sqlite3";
    c.make(path);
    const Bytes before = test::ReadAll(path);
    Result<OpenedCatalogue> opened = OpenCatalogue(folder);
    ASSERT_TRUE(opened.IsOk()) << c.what << ": " << opened.Reason();
    // The size is asserted first, because the next checks index the first note.
    ASSERT_EQ(opened->notes.size(), 1u) << c.what;
    EXPECT_NE(opened->notes[0].find(c.said), std::string::npos) << opened->notes[0];
    EXPECT_NE(opened->notes[0].find("catalogue.sqlite3.damaged-"), std::string::npos);
    // The old one beside it, as it was; the new one works.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      // Searching backwards from position 0 can match only at the start, so this tests for the
      // prefix; the time or number after it need not be known.
      if (name.rfind("catalogue.sqlite3.damaged-", 0) == 0) {
        EXPECT_TRUE(test::ReadAll(entry.path().string()) == before) << c.what;
        names.push_back(name);
      }
    }
    EXPECT_EQ(names.size(), 1u) << c.what;
    const Bytes image = BuildFrom({{"a", test::Pattern(10)}});
    EXPECT_TRUE(opened->catalogue->Add(RecordKind::CardWritten, kCard, Summary(image)).IsOk());
    // One record, the one just added: the new database began empty.
    EXPECT_EQ(opened->catalogue->List()->size(), 1u);
  }
}

}  // namespace
}  // namespace zuv::catalogue
