// libarchive and SQLite as the programs link them: Debian's shared libraries on Linux, on
// Windows the static ones scripts/mingw-libraries builds, here run under Wine. An archive
// written by libarchive reads back byte for byte (deflate and gzip are zlib's, built in); a
// database file written, closed and opened again keeps its rows.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/TestSupport.h"

namespace zuv::test {
namespace {

// Used both for what goes into an archive and for what comes out, so the two can be compared field
// by field.
struct Member {
  std::string name;
  Bytes bytes;
};

// The members of a program collection: one that packs well, one that doesn't.
std::vector<Member> Members() {
  // The test calls this again for each comparison, so it must give the same bytes every time.
  // 20000 equal bytes let the size check prove that something was compressed, and the second name
  // has a folder in it, which must come back too.
  return {{"hello.prg", Bytes(20000, 0xEA)}, {"games/demo.prg", Pattern(3000, 7)}};
}

using ArchiveWriter = std::unique_ptr<archive, decltype(&archive_write_free)>;
using ArchiveReader = std::unique_ptr<archive, decltype(&archive_read_free)>;

// One way to write an archive. `filter` is null where the format compresses each member itself, as
// ZIP does; tar has no compression of its own, so its whole stream goes through a filter.
struct ArchiveCase {
  const char* label;
  int (*format)(archive*);
  int (*filter)(archive*);
};

class ArchiveTest : public testing::TestWithParam<ArchiveCase> {};

// The format comes first, as the compression can only be set on a writer that is already a ZIP
// one. The first failure is returned, so the caller's one check covers both steps.
int ZipDeflate(archive* writer) {
  const int status = archive_write_set_format_zip(writer);
  return status == ARCHIVE_OK ? archive_write_zip_set_compression_deflate(writer) : status;
}

TEST_P(ArchiveTest, WrittenMembersReadBackWhole) {
  const ArchiveCase& format = GetParam();
  // The writer fills this fixed buffer and can't make it grow, so it has ample room for the 23000
  // bytes of the members. `used` is updated through its address while writing, so both must
  // outlive the writer.
  std::vector<unsigned char> packed(1 << 20);
  std::size_t used = 0;
  {
    ArchiveWriter writer(archive_write_new(), archive_write_free);
    ASSERT_EQ(format.format(writer.get()), ARCHIVE_OK) << archive_error_string(writer.get());
    if (format.filter) {
      ASSERT_EQ(format.filter(writer.get()), ARCHIVE_OK) << archive_error_string(writer.get());
    }
    ASSERT_EQ(archive_write_open_memory(writer.get(), packed.data(), packed.size(), &used),
              ARCHIVE_OK);
    for (const Member& member : Members()) {
      std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                          archive_entry_free);
      archive_entry_set_pathname(entry.get(), member.name.c_str());
      archive_entry_set_filetype(entry.get(), AE_IFREG);
      archive_entry_set_perm(entry.get(), 0644);
      // The header holds the size and goes out before the data, so the size must be set by then;
      // libarchive takes no more data for the member than it says.
      archive_entry_set_size(entry.get(), static_cast<la_int64_t>(member.bytes.size()));
      ASSERT_EQ(archive_write_header(writer.get(), entry.get()), ARCHIVE_OK)
          << archive_error_string(writer.get());
      ASSERT_EQ(archive_write_data(writer.get(), member.bytes.data(), member.bytes.size()),
                static_cast<la_ssize_t>(member.bytes.size()));
    }
    // Closing writes what ends the archive, and only then is `used` final. It is done by hand
    // because a failure inside the deleter would go unseen.
    ASSERT_EQ(archive_write_close(writer.get()), ARCHIVE_OK) << archive_error_string(writer.get());
  }
  // Compressed: 20000 equal bytes take far less than themselves.
  EXPECT_LT(used, 20000u);

  ArchiveReader reader(archive_read_new(), archive_read_free);
  archive_read_support_format_all(reader.get());
  archive_read_support_filter_all(reader.get());
  // Only the bytes written are offered, not the whole buffer. With all formats and filters
  // enabled, the reader has to recognise the kind of archive by itself.
  ASSERT_EQ(archive_read_open_memory(reader.get(), packed.data(), used), ARCHIVE_OK)
      << archive_error_string(reader.get());
  std::vector<Member> read;
  archive_entry* entry = nullptr;
  // The loop ends at the archive's end and on an error alike; the count of members below tells
  // them apart. The entry belongs to the reader, so its name is copied at once.
  while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
    Member member{archive_entry_pathname(entry), {}};
    unsigned char block[4096];
    la_ssize_t got;
    // Gives 0 at the member's end and a negative value on failure. 20000 bytes need at least five
    // blocks of 4096.
    while ((got = archive_read_data(reader.get(), block, sizeof block)) > 0) {
      member.bytes.insert(member.bytes.end(), block, block + got);
    }
    ASSERT_EQ(got, 0) << archive_error_string(reader.get());
    read.push_back(std::move(member));
  }
  // Stops the test on a wrong count, so the indexes below stay in range for both lists.
  ASSERT_EQ(read.size(), Members().size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i].name, Members()[i].name);
    EXPECT_EQ(read[i].bytes, Members()[i].bytes) << read[i].name;
  }
}

// The label becomes part of the test's name, so it may hold only letters, digits and underscores
// and must differ for each case.
INSTANTIATE_TEST_SUITE_P(Formats, ArchiveTest,
                         testing::Values(ArchiveCase{"ZipDeflate", ZipDeflate, nullptr},
                                         ArchiveCase{"TarGzip", archive_write_set_format_pax,
                                                     archive_write_add_filter_gzip}),
                         [](const auto& named) { return std::string(named.param.label); });

using Database = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;

// SQLite can give a handle even when opening fails: it carries the error message and must still be
// closed, so it is wrapped whatever the status. The result is null only when there was no memory
// for it.
Database Open(const std::string& path) {
  sqlite3* db = nullptr;
  const int status =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  EXPECT_EQ(status, SQLITE_OK) << (db ? sqlite3_errmsg(db) : "no memory");
  return Database(db, sqlite3_close);
}

// Runs `sql`, giving the first column of each row as text.
std::vector<std::string> Rows(sqlite3* db, const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3_stmt* statement = nullptr;
  // Only the first statement of `sql` is compiled, so callers pass one at a time. If this fails,
  // `statement` stays null: the step then reports misuse, no row is read and the check after the
  // loop fails too.
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db) << ": " << sql;
  int step;
  while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
    // The text lives only until the next step, so it is copied. An SQL NULL gives a null pointer
    // and becomes an empty string.
    const unsigned char* text = sqlite3_column_text(statement, 0);
    rows.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
  }
  EXPECT_EQ(step, SQLITE_DONE) << sqlite3_errmsg(db) << ": " << sql;
  // A statement left open would make sqlite3_close refuse to close the connection.
  sqlite3_finalize(statement);
  return rows;
}

TEST(SqliteTest, HeaderAndLibraryAreOneVersion) {
  // The function answers for the library linked, the macro for the header compiled against.
  EXPECT_STREQ(sqlite3_libversion(), SQLITE_VERSION);
  // 1 means serialized: threads may share a connection.
  EXPECT_EQ(sqlite3_threadsafe(), 1);
}

TEST(SqliteTest, RowsOutliveTheConnectionInAFile) {
  TempDir dir;
  const std::string path = dir / "catalogue.sqlite3";
  {
    Database db = Open(path);
    ASSERT_TRUE(db);
    sqlite3_busy_timeout(db.get(), 5000);
    // The journal mode can't be changed to WAL inside a transaction, so this precedes BEGIN.
    Rows(db.get(), "PRAGMA journal_mode=WAL");
    Rows(db.get(), "BEGIN");
    Rows(db.get(), "CREATE TABLE entries (name BLOB, length INTEGER)");
    // A BLOB column keeps each value as given: here the bytes of HELLO and a text. The lengths
    // sort as numbers, 3000 before 20000; as text they would sort the other way.
    Rows(db.get(), "INSERT INTO entries VALUES (x'48454C4C4F', 20000), ('GAMES', 3000)");
    Rows(db.get(), "COMMIT");
  }
  // The first connection was closed at the end of its block, so these rows can only come from the
  // files on disk.
  Database db = Open(path);
  ASSERT_TRUE(db);
  EXPECT_EQ(Rows(db.get(), "SELECT name || ' ' || length FROM entries ORDER BY length"),
            (std::vector<std::string>{"GAMES 3000", "HELLO 20000"}));
  // Built with the JSON functions that Debian's library has.
  EXPECT_EQ(Rows(db.get(), "SELECT json_extract('{\"name\":\"HELLO\"}', '$.name')"),
            std::vector<std::string>{"HELLO"});
}

}  // namespace
}  // namespace zuv::test
