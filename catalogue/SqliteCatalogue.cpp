// The catalogue over SQLite.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "catalogue/Catalogue.h"
#include "catalogue/UtcTime.h"
#include "image/EntryName.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/FileSource.h"
#include "platform/files/NativePath.h"

namespace zuv::catalogue {

namespace {

namespace fs = std::filesystem;

constexpr int kSchemaVersion = 1;
constexpr int kBusyTimeoutMs = 15000;
constexpr const char* kDatabaseName = "catalogue.sqlite3";
constexpr const char* kKeptFolder = "kept";

constexpr const char* kSchema = R"(
CREATE TABLE records(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL,
  written TEXT NOT NULL,
  device BLOB NOT NULL,
  size INTEGER NOT NULL,
  label BLOB NOT NULL,
  vendor BLOB NOT NULL,
  model BLOB NOT NULL,
  serial BLOB NOT NULL,
  header BLOB NOT NULL,
  length INTEGER NOT NULL,
  digest TEXT NOT NULL,
  card_key TEXT NOT NULL);
CREATE INDEX records_by_card_key ON records(card_key);
CREATE TABLE entries(
  record INTEGER NOT NULL REFERENCES records(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  name BLOB NOT NULL,
  folded BLOB NOT NULL,
  type TEXT NOT NULL,
  length INTEGER NOT NULL,
  digest TEXT NOT NULL,
  PRIMARY KEY(record, position));
CREATE TABLE kept(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  record INTEGER NOT NULL REFERENCES records(id) ON DELETE CASCADE,
  file TEXT NOT NULL,
  length INTEGER NOT NULL,
  kept TEXT NOT NULL);
CREATE INDEX kept_by_record ON kept(record);
CREATE TABLE settings(name TEXT PRIMARY KEY, value) WITHOUT ROWID;
PRAGMA user_version = 1;
)";

constexpr const char* kRecordColumns =
    "id, kind, written, device, size, label, vendor, model, serial, header, length, digest, "
    "card_key, EXISTS(SELECT 1 FROM kept WHERE kept.record = records.id)";

// A path as the tool keeps it (ANSI bytes on Windows).
std::string Text(const fs::path& path) {
  return platform::PathBytes(path);
}

// One prepared statement, finalised when it goes.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    code_ = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr);
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int at, const std::string& bytes) {
    if (code_ == SQLITE_OK) {
      code_ = sqlite3_bind_blob64(statement_, at, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
    }
    return *this;
  }
  Statement& BindText(int at, const std::string& text) {
    if (code_ == SQLITE_OK) {
      code_ = sqlite3_bind_text64(statement_, at, text.data(), text.size(), SQLITE_TRANSIENT,
                                  SQLITE_UTF8);
    }
    return *this;
  }
  Statement& Bind(int at, std::int64_t value) {
    if (code_ == SQLITE_OK) code_ = sqlite3_bind_int64(statement_, at, value);
    return *this;
  }
  // Ready to run again with new values, once a run succeeded.
  void Reset() {
    if (code_ == SQLITE_OK) code_ = sqlite3_reset(statement_);
  }
  // The next row: true while there is one; Failed() tells an error from the end.
  bool Step() {
    if (code_ != SQLITE_OK && code_ != SQLITE_ROW) return false;
    code_ = sqlite3_step(statement_);
    if (code_ == SQLITE_ROW) return true;
    if (code_ == SQLITE_DONE) code_ = SQLITE_OK;
    return false;
  }
  // Runs a statement that returns no rows.
  Status Run() {
    Step();
    return Check();
  }
  Status Check() const {
    if (code_ == SQLITE_OK || code_ == SQLITE_ROW) return Status::Ok();
    return Status::Failure(ErrorKind::Other, sqlite3_errmsg(db_));
  }
  std::string Bytes(int column) const {
    const void* data = sqlite3_column_blob(statement_, column);
    const int size = sqlite3_column_bytes(statement_, column);
    return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size))
                : std::string();
  }
  std::int64_t Int(int column) const { return sqlite3_column_int64(statement_, column); }
  int Code() const { return code_; }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
  int code_ = SQLITE_OK;
};

// The number the one-row query `sql` gives (a pragma's), its statement done with at once, so
// that it holds no lock: empty where it fails.
std::optional<std::int64_t> QueryNumber(sqlite3* db, const char* sql) {
  Statement query(db, sql);
  if (!query.Step()) return std::nullopt;
  return query.Int(0);
}

Status Execute(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK) return Status::Ok();
  const std::string reason = error ? error : sqlite3_errmsg(db);
  sqlite3_free(error);
  return Status::Failure(ErrorKind::Other, reason);
}

// A write transaction, taken at once so that two writers wait for each other rather than fail
// on upgrading a read; rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db), begun_(Execute(db, "BEGIN IMMEDIATE")) {}
  ~Transaction() {
    // A rollback that fails leaves nothing of the transaction either: SQLite drops it with the
    // connection.
    if (begun_.IsOk() && !committed_) static_cast<void>(Execute(db_, "ROLLBACK"));
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  const Status& Begun() const { return begun_; }
  Status Commit() {
    Status status = Execute(db_, "COMMIT");
    committed_ = status.IsOk();
    return status;
  }

 private:
  sqlite3* db_;
  Status begun_;
  bool committed_ = false;
};

RecordKind KindFromName(const std::string& name) {
  if (name == "file") return RecordKind::ImageSaved;
  if (name == "found") return RecordKind::FoundOnCard;
  return RecordKind::CardWritten;
}

// The journal's pages left to the next start to read again, at most: reading 256 pages again
// (1 MiB, a read each) costs a start less than a third of a millisecond, carrying them in three
// syncs of the system disk; a build of 500 files adds about 20.
constexpr int kJournalPagesKept = 256;

class SqliteCatalogue : public Catalogue {
 public:
  SqliteCatalogue(sqlite3* db, fs::path folder)
      : db_(db), folder_(std::move(folder)), path_(Text(folder_ / kDatabaseName)) {
    // Each commit tells how many pages the journal holds (in place of SQLite's own carrying in
    // of the journal, which this one's at the end replaces).
    sqlite3_wal_hook(
        db_,
        [](void* self, sqlite3*, const char*, int pages) {
          static_cast<SqliteCatalogue*>(self)->logged_ = pages;
          return SQLITE_OK;
        },
        this);
  }
  ~SqliteCatalogue() override {
    // The first start after the last user closed the database reads its whole journal again, a
    // read per page: once the journal holds more than a few records' pages, it is carried into
    // the database and emptied before the tool ends (its syncs once every few builds; asking
    // SQLite for the journal's length by a checkpoint would carry it in, with those syncs, at
    // every end).
    if (logged_ > kJournalPagesKept) {
      static_cast<void>(
          sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr));
    }
    sqlite3_close(db_);
  }

  const std::string& Path() const override { return path_; }

  Result<std::int64_t> Add(RecordKind kind, const CardIdentity& card,
                           const ImageSummary& image) override {
    Transaction transaction(db_);
    if (!transaction.Begun().IsOk()) return transaction.Begun();
    Result<std::int64_t> id = Insert(kind, card, image);
    if (!id) return id;
    if (Status committed = transaction.Commit(); !committed.IsOk()) return committed;
    return id;
  }

  Result<std::vector<Record>> List() override {
    return Records(std::string("SELECT ") + kRecordColumns + " FROM records ORDER BY id DESC", {});
  }

  Result<std::vector<Record>> Find(const std::string& part) override {
    return Records(std::string("SELECT ") + kRecordColumns +
                       " FROM records WHERE id IN (SELECT record FROM entries WHERE "
                       "instr(folded, ?1) > 0) ORDER BY id DESC",
                   FoldCase(part, CaseFold::Latin1));
  }

  Result<std::optional<Record>> Recognise(const std::string& cardKey) override {
    Result<std::vector<Record>> found =
        Records(std::string("SELECT ") + kRecordColumns +
                    " FROM records WHERE card_key = ?1 ORDER BY id DESC LIMIT 1",
                cardKey, Binding::Text);
    if (!found) return found.GetStatus();
    if (found->empty()) return std::optional<Record>();
    return std::optional<Record>(std::move(found->front()));
  }

  Result<KeepReport> Keep(ImageSource& card, const CardIdentity& identity,
                          const KeepProgress& progress) override;
  using Catalogue::Keep;

  Result<std::string> KeptImage(std::int64_t id) override {
    Statement kept(db_,
                   "SELECT kept.file FROM kept JOIN records ON kept.record = records.id WHERE "
                   "records.digest = (SELECT digest FROM records WHERE id = ?1) ORDER BY "
                   "kept.id DESC LIMIT 1");
    kept.Bind(1, id);
    if (!kept.Step()) {
      if (Status failed = kept.Check(); !failed.IsOk()) return failed;
      return Result<std::string>::Failure(
          ErrorKind::NotFound, "no image of write " + std::to_string(id) +
                                   " is kept: its card was not overwritten since, or the "
                                   "image was dropped to make room");
    }
    return Text(folder_ / kKeptFolder / platform::NativePath(kept.Bytes(0)));
  }

  Result<std::uint64_t> KeepLimit() override {
    Statement limit(db_, "SELECT value FROM settings WHERE name = 'keep_limit'");
    if (limit.Step()) return static_cast<std::uint64_t>(std::max<std::int64_t>(limit.Int(0), 0));
    if (Status failed = limit.Check(); !failed.IsOk()) return failed;
    return kDefaultKeepLimit;
  }

  Status SetKeepLimit(std::uint64_t bytes) override {
    Statement set(db_, "INSERT OR REPLACE INTO settings(name, value) VALUES ('keep_limit', ?1)");
    return set.Bind(1, static_cast<std::int64_t>(std::min<std::uint64_t>(bytes, INT64_MAX))).Run();
  }

 private:
  enum class Binding { Blob, Text };

  Result<std::int64_t> Insert(RecordKind kind, const CardIdentity& card,
                              const ImageSummary& image) {
    Statement record(db_,
                     "INSERT INTO records(kind, written, device, size, label, vendor, model, "
                     "serial, header, length, digest, card_key) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
                     "?7, ?8, ?9, ?10, ?11, ?12)");
    record.BindText(1, KindName(kind))
        .BindText(2, UtcNow().iso)
        .Bind(3, card.device)
        .Bind(4, static_cast<std::int64_t>(card.size))
        .Bind(5, card.label)
        .Bind(6, card.vendor)
        .Bind(7, card.model)
        .Bind(8, card.serial)
        .Bind(9, image.header)
        .Bind(10, static_cast<std::int64_t>(image.length))
        .BindText(11, image.digest)
        .BindText(12, image.cardKey);
    if (Status inserted = record.Run(); !inserted.IsOk()) return inserted;
    const std::int64_t id = sqlite3_last_insert_rowid(db_);
    Statement row(db_,
                  "INSERT INTO entries(record, position, name, folded, type, length, digest) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    for (std::size_t i = 0; i < image.entries.size(); ++i) {
      const EntryRecord& entry = image.entries[i];
      row.Reset();
      row.Bind(1, id)
          .Bind(2, static_cast<std::int64_t>(i))
          .Bind(3, entry.name)
          .Bind(4, FoldCase(entry.name, CaseFold::Latin1))
          .BindText(5, entry.type)
          .Bind(6, static_cast<std::int64_t>(entry.length))
          .BindText(7, entry.digest);
      if (Status inserted = row.Run(); !inserted.IsOk()) return inserted;
    }
    return id;
  }

  Result<std::vector<Record>> Records(const std::string& sql,
                                      const std::optional<std::string>& value,
                                      Binding binding = Binding::Blob) {
    Statement select(db_, sql.c_str());
    if (value) binding == Binding::Blob ? select.Bind(1, *value) : select.BindText(1, *value);
    std::vector<Record> records;
    while (select.Step()) {
      Record record;
      record.id = select.Int(0);
      record.kind = KindFromName(select.Bytes(1));
      record.written = select.Bytes(2);
      record.card = {select.Bytes(3), static_cast<std::uint64_t>(select.Int(4)),
                     select.Bytes(5), select.Bytes(6),
                     select.Bytes(7), select.Bytes(8)};
      record.image.header = select.Bytes(9);
      record.image.length = static_cast<std::uint64_t>(select.Int(10));
      record.image.digest = select.Bytes(11);
      record.image.cardKey = select.Bytes(12);
      record.kept = select.Int(13) != 0;
      records.push_back(std::move(record));
    }
    if (Status failed = select.Check(); !failed.IsOk()) return failed;
    for (Record& record : records) {
      Statement entries(db_,
                        "SELECT name, type, length, digest FROM entries WHERE record = ?1 ORDER BY "
                        "position");
      entries.Bind(1, record.id);
      while (entries.Step()) {
        record.image.entries.push_back({entries.Bytes(0), entries.Bytes(1),
                                        static_cast<std::uint64_t>(entries.Int(2)),
                                        entries.Bytes(3)});
      }
      if (Status failed = entries.Check(); !failed.IsOk()) return failed;
    }
    return records;
  }

  // Drops kept images, oldest first, until `room` more bytes stay within `limit`.
  // The newest image kept whose record has the card key `cardKey` and `length` bytes, open;
  // null where there is none, or it can't be opened.
  std::unique_ptr<ImageSource> KeptLike(const std::string& cardKey, std::uint64_t length) {
    Statement like(db_,
                   "SELECT kept.file FROM kept JOIN records ON kept.record = records.id WHERE "
                   "records.card_key = ?1 AND records.length = ?2 ORDER BY kept.id DESC LIMIT 1");
    like.BindText(1, cardKey).Bind(2, static_cast<std::int64_t>(length));
    if (!like.Step()) return nullptr;
    SourceOpening opened =
        platform::OpenFileSource(Text(folder_ / kKeptFolder / platform::NativePath(like.Bytes(0))));
    if (!opened || (*opened)->Length() < length) return nullptr;
    return std::unique_ptr<ImageSource>(std::move(opened).Value());
  }

  Status MakeRoom(std::uint64_t room, std::uint64_t limit, std::vector<DroppedImage>& dropped) {
    std::vector<std::string> files;
    {
      Transaction transaction(db_);
      if (!transaction.Begun().IsOk()) return transaction.Begun();
      Statement total(db_, "SELECT COALESCE(SUM(length), 0) FROM kept");
      total.Step();
      if (Status failed = total.Check(); !failed.IsOk()) return failed;
      std::uint64_t used = static_cast<std::uint64_t>(total.Int(0));
      if (used + room <= limit) return Status::Ok();
      Statement oldest(db_, "SELECT id, record, file, length, kept FROM kept ORDER BY id");
      while (used + room > limit && oldest.Step()) {
        Statement drop(db_, "DELETE FROM kept WHERE id = ?1");
        if (Status failed = drop.Bind(1, oldest.Int(0)).Run(); !failed.IsOk()) return failed;
        used -= std::min<std::uint64_t>(used, static_cast<std::uint64_t>(oldest.Int(3)));
        files.push_back(oldest.Bytes(2));
        dropped.push_back({oldest.Int(1), oldest.Bytes(4)});
      }
      if (Status failed = oldest.Check(); !failed.IsOk()) return failed;
      if (Status committed = transaction.Commit(); !committed.IsOk()) return committed;
    }
    for (const std::string& file : files) {
      std::error_code ignored;
      fs::remove(folder_ / kKeptFolder / platform::NativePath(file), ignored);
    }
    return Status::Ok();
  }

  sqlite3* db_;
  fs::path folder_;
  std::string path_;
  int logged_ = 0;  // pages in the journal after this connection's last commit
};

// Reads `size` bytes of `source` at `offset`, all of them.
Status ReadAll(ImageSource& source, std::uint64_t offset, std::uint8_t* data, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ImageSource::Read read = source.ReadAt(offset + got, {data + got, size - got});
    if (!read.status.IsOk()) return read.status;
    if (read.got == 0) return Status::Failure(ErrorKind::Io, "it ends before its image does");
    got += read.got;
  }
  return Status::Ok();
}

Result<KeepReport> SqliteCatalogue::Keep(ImageSource& card, const CardIdentity& identity,
                                         const KeepProgress& progress) {
  KeepReport report;
  // The directory and listing first: whether there is an image, and how long it is.
  const SummaryResult measured = MeasureImage(card);
  if (measured.problem == SummaryProblem::NotAnImage) return report;
  if (measured.problem != SummaryProblem::None) return measured.status;
  const std::uint64_t length = measured.summary.length;
  const Result<std::uint64_t> limit = KeepLimit();
  if (!limit) return limit.GetStatus();
  report.length = length;
  if (length > *limit) {
    report.outcome = KeepOutcome::TooLarge;
    return report;
  }
  std::error_code error;
  const fs::path keptFolder = folder_ / kKeptFolder;
  fs::create_directories(keptFolder, error);
  if (error) {
    return Status::Failure(ErrorKind::Other,
                           "couldn't make the folder for kept images: " + error.message());
  }

  // A name of its own: the time to the microsecond and the card's key.
  const UtcTime now = UtcNow();
  const std::string name = now.compact + "-" + measured.summary.cardKey.substr(0, 16) + ".zuv";
  std::optional<platform::AtomicFile> file;
  const auto create = [&]() -> Status {
    platform::AtomicFileOptions options;
    options.replace = false;
    Result<platform::AtomicFile> made =
        platform::AtomicFile::Create(Text(keptFolder / name), options);
    if (!made) return made.GetStatus();
    file.emplace(std::move(made).Value());
    return Status::Ok();
  };
  const auto notKept = [](const Status& why) {
    return Status::Failure(why.Kind(), "couldn't keep the card's image: " + why.Reason());
  };

  // A card rewritten often holds an image kept already: it is compared with the newest image
  // kept of that start and length, and copied only from where it differs (the bytes before
  // that from the kept one, which holds them), so that a card that holds a kept image is only
  // read.
  std::unique_ptr<ImageSource> like = KeptLike(measured.summary.cardKey, length);
  if (!like) {
    if (Status made = create(); !made.IsOk()) return notKept(made);
  }
  constexpr std::size_t kPiece = 256 << 10;
  std::vector<std::uint8_t> piece(kPiece), theirs(like ? kPiece : 0);
  ImageDigest digest(card.Length());
  const auto copyKept = [&](std::uint64_t upTo) -> Status {
    for (std::uint64_t at = 0; at < upTo;) {
      const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, upTo - at));
      if (Status read = ReadAll(*like, at, theirs.data(), size); !read.IsOk()) return read;
      if (Status written = file->Write(theirs.data(), size); !written.IsOk()) return written;
      at += size;
    }
    return Status::Ok();
  };
  for (std::uint64_t at = 0; at < length;) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, length - at));
    if (Status read = ReadAll(card, at, piece.data(), size); !read.IsOk()) return notKept(read);
    if (!file && (!ReadAll(*like, at, theirs.data(), size).IsOk() ||
                  !std::equal(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(size),
                              theirs.begin()))) {
      if (Status made = create(); !made.IsOk()) return notKept(made);
      if (Status taken = copyKept(at); !taken.IsOk()) return notKept(taken);
    }
    if (file) {
      if (Status written = file->Write(piece.data(), size); !written.IsOk())
        return notKept(written);
    }
    digest.Add(piece.data(), size);
    at += size;
    if (progress) progress(at, length);
  }
  SummaryResult copied = digest.Finish();
  if (copied.problem != SummaryProblem::None) return notKept(copied.status);
  const ImageSummary& image = copied.summary;

  // The same image kept already: looked for again once the catalogue is this writer's alone,
  // since another may have kept it meanwhile (several cards holding one image, kept at once).
  const auto keptAlready = [&]() -> Result<bool> {
    Statement same(db_,
                   "SELECT records.id FROM kept JOIN records ON kept.record = records.id WHERE "
                   "records.digest = ?1 ORDER BY kept.id DESC LIMIT 1");
    same.BindText(1, image.digest);
    if (same.Step()) {
      report.outcome = KeepOutcome::KeptAlready;
      report.record = same.Int(0);
      return true;
    }
    if (Status failed = same.Check(); !failed.IsOk()) return failed;
    return false;
  };
  Result<bool> already = keptAlready();
  if (!already) return already.GetStatus();
  if (*already) return report;  // the temporary file goes with `file`
  if (!file) {
    // The same bytes as a kept image whose record is not this image's: a copy of its own.
    if (Status made = create(); !made.IsOk()) return notKept(made);
    if (Status taken = copyKept(length); !taken.IsOk()) return notKept(taken);
  }
  if (Status room = MakeRoom(length, *limit, report.dropped); !room.IsOk()) return room;

  Transaction transaction(db_);
  if (!transaction.Begun().IsOk()) return transaction.Begun();
  already = keptAlready();
  if (!already) return already.GetStatus();
  if (*already) return report;
  Statement known(db_,
                  "SELECT id FROM records WHERE card_key = ?1 AND digest = ?2 ORDER BY id DESC "
                  "LIMIT 1");
  known.BindText(1, image.cardKey).BindText(2, image.digest);
  std::int64_t record = 0;
  if (known.Step()) {
    record = known.Int(0);
  } else {
    if (Status failed = known.Check(); !failed.IsOk()) return failed;
    Result<std::int64_t> found = Insert(RecordKind::FoundOnCard, identity, image);
    if (!found) return found.GetStatus();
    record = *found;
  }
  if (Status committed = file->Commit(); !committed.IsOk()) {
    return Status::Failure(committed.Kind(),
                           "couldn't keep the card's image: " + committed.Reason());
  }
  Statement kept(db_, "INSERT INTO kept(record, file, length, kept) VALUES (?1, ?2, ?3, ?4)");
  kept.Bind(1, record)
      .Bind(2, name)
      .Bind(3, static_cast<std::int64_t>(image.length))
      .BindText(4, now.iso);
  Status done = kept.Run();
  if (done.IsOk()) done = transaction.Commit();
  if (!done.IsOk()) {
    fs::remove(keptFolder / name, error);
    return done;
  }
  report.outcome = KeepOutcome::Kept;
  report.record = record;
  return report;
}

// Why the database at `db` can't be used as it is: damaged, not a catalogue, or newer.
std::optional<std::string> WhyUnusable(sqlite3* db) {
  const std::optional<std::int64_t> version = QueryNumber(db, "PRAGMA user_version");
  if (!version) return sqlite3_errmsg(db);
  const std::int64_t found = *version;
  if (found > kSchemaVersion) {
    return "it is from a newer version of zuvimage (schema " + std::to_string(found) + ")";
  }
  // Its header and its schema, read whole: what a damaged or foreign file fails first. (A
  // check of every page would cost each start of the tool more as the catalogue grows.)
  const std::optional<std::int64_t> tables = QueryNumber(db, "SELECT count(*) FROM sqlite_master");
  if (!tables) return "it is damaged: " + std::string(sqlite3_errmsg(db));
  if (found == 0 && *tables != 0) return "it holds tables of something else";
  if (found != 0 && !QueryNumber(db, "SELECT count(*) FROM settings")) {
    return "it is damaged: " + std::string(sqlite3_errmsg(db));
  }
  return std::nullopt;
}

// Opens the database, making its tables where it is new. `why` says why it can't be used.
Result<sqlite3*> OpenDatabase(const std::string& path, std::optional<std::string>& why) {
  sqlite3* db = nullptr;
  // SQLite takes its file names in UTF-8, on every system.
  const auto utf8 = platform::NativePath(path).u8string();
  const std::string name(utf8.begin(), utf8.end());
  const int opened =
      sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (opened != SQLITE_OK) {
    const std::string reason = db ? sqlite3_errmsg(db) : sqlite3_errstr(opened);
    sqlite3_close(db);
    return Result<sqlite3*>::Failure(ErrorKind::Other, path + ": " + reason);
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db, 1);
  why = WhyUnusable(db);
  if (!why) {
    if (QueryNumber(db, "PRAGMA user_version") == 0) {
      // A new database: its tables, unless another process made them meanwhile.
      Transaction transaction(db);
      Status made = transaction.Begun();
      if (made.IsOk() && QueryNumber(db, "PRAGMA user_version") == 0) {
        made = Execute(db, kSchema);
      }
      if (made.IsOk()) made = transaction.Commit();
      if (!made.IsOk()) {
        sqlite3_close(db);
        return Result<sqlite3*>::Failure(ErrorKind::Other, path + ": " + made.Reason());
      }
    }
    // A commit then waits for no sync of its own, and readers never wait for the writer; a file
    // system without shared memory keeps the journal as it was, which works as well.
    static_cast<void>(Execute(db, "PRAGMA journal_mode = WAL"));
    static_cast<void>(Execute(db, "PRAGMA synchronous = NORMAL"));
    // A small cache: each use of the catalogue touches a few pages, and the tool's memory counts.
    static_cast<void>(Execute(db, "PRAGMA cache_size = -256"));
    // The journal is carried into the database as it grows, not at every close: the tool runs
    // once per image, and a close that waited for a sync each time would double a small build.
    static_cast<void>(sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr));
    // Without it, a dropped record's entries would stay; nothing else depends on it.
    static_cast<void>(Execute(db, "PRAGMA foreign_keys = ON"));
  }
  return db;
}

}  // namespace

Result<OpenedCatalogue> OpenCatalogue(const std::string& folder) {
  const fs::path where = platform::NativePath(folder);
  std::error_code error;
  fs::create_directories(where, error);
  if (error) {
    return Result<OpenedCatalogue>::Failure(ErrorKind::Other, folder + ": " + error.message());
  }
  const std::string path = Text(where / kDatabaseName);
  OpenedCatalogue opened;
  std::optional<std::string> why;
  Result<sqlite3*> db = OpenDatabase(path, why);
  if (!db) return db.GetStatus();
  if (why) {
    sqlite3_close(*db);
    const std::string aside = path + ".damaged-" + UtcNow().compact;
    fs::rename(platform::NativePath(path), platform::NativePath(aside), error);
    if (error) {
      return Result<OpenedCatalogue>::Failure(
          ErrorKind::Other, "couldn't set " + path + " aside: " + error.message());
    }
    // Its journal belongs to it: left in place, it would be played into the new one.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
      std::error_code ignored;
      if (fs::exists(platform::NativePath(path + suffix), ignored)) {
        fs::rename(platform::NativePath(path + suffix), platform::NativePath(aside + suffix),
                   ignored);
      }
    }
    opened.notes.push_back("the catalogue " + path + " could not be used (" + *why +
                           "): it was set aside as " + aside + " and a new one started");
    db = OpenDatabase(path, why);
    if (!db) return db.GetStatus();
    if (why) {
      sqlite3_close(*db);
      return Result<OpenedCatalogue>::Failure(ErrorKind::Other, path + ": " + *why);
    }
  }
  opened.catalogue = std::make_unique<SqliteCatalogue>(*db, where);
  return opened;
}

}  // namespace zuv::catalogue
