// The main window: the source list that files are dropped on, the header text, the drive list,
// and the buttons that save an image or write it over a card. Written once over the form
// library; each backend runs it as it stands.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/BuildImage.h"
#include "jobs/AdministratorWrite.h"
#include "jobs/Cancel.h"
#include "jobs/CardSet.h"
#include "jobs/CardSource.h"
#include "jobs/CardWrite.h"
#include "platform/drives/DriveService.h"
#include "ui/DriveLister.h"
#include "ui/FindCardsDlg.h"
#include "ui/ListingDlg.h"
#include "ui/SourceReader.h"
#include "ui/SourceRows.h"
#include "ui/SourceShapes.h"
#include "ui/Vcl.h"
#include "ui/WindowSettings.h"

class WindowReporter;

// Whether the window takes up the set it was left with (LastSet::Restore), or starts with an
// empty list as when files are named on its command line.
enum class LastSet { Restore, Leave };

class TMainDlg : public vcl::TForm {
 public:
  using TargetOpener = zuv::TargetOpener;

  // `drives` fills the drive list and keeps it current, and writes the cards; `openFile` is
  // where the save button writes.
  explicit TMainDlg(std::unique_ptr<zuv::platform::DriveService> drives = DefaultDrives(),
                    TargetOpener openFile = DefaultFileOpener());
  ~TMainDlg() override;

  // The components, in the order of the form description.
  std::unique_ptr<vcl::TListBox> SourceList;
  std::unique_ptr<vcl::TButton> Button1;
  std::unique_ptr<vcl::TLabel> Label1;
  std::unique_ptr<vcl::TLabel> Label2;
  std::unique_ptr<vcl::TLabel> Label3;
  std::unique_ptr<vcl::TButton> Button2;
  std::unique_ptr<vcl::TListBox> MMCList;
  vcl::TSaveDialog SaveDialog;
  std::unique_ptr<vcl::TProgressBar> ProgressBar;
  std::unique_ptr<vcl::TLabel> Label4;
  std::unique_ptr<vcl::TLabel> Label5;
  std::unique_ptr<vcl::TLabel> Label6;
  std::unique_ptr<vcl::TEdit> Header;
  // Beyond the form description: adding files without a drop, the labels that name the header
  // and the drive list, the line that says what the window holds or is doing, and Cancel.
  std::unique_ptr<vcl::TButton> AddFilesButton;
  std::unique_ptr<vcl::TButton> AddFolderButton;
  std::unique_ptr<vcl::TLabel> HeaderLabel;
  std::unique_ptr<vcl::TLabel> DrivesLabel;
  std::unique_ptr<vcl::TLabel> StatusLine;
  std::unique_ptr<vcl::TButton> CancelButton;
  // What the chosen row of the source list gives the image: its entry's name as the listing
  // shows it, its size in bytes and blocks and its load address, or what a nested image holds.
  std::unique_ptr<vcl::TLabel> EntryLine;

  // Starts taking drops, fills the drive list and follows the drives as they come and go.
  void FormCreate();
  // Stops taking drops.
  void FormClose();
  // Held while a build runs: asks whether to cancel it, and the form closes once it has ended.
  bool FormCloseQuery();
  void Button1Click();
  void Button2Click();
  // Backspace empties the source list, selected items or not.
  void SourceListKeyPress(char key);
  // Delete removes the selected items of the source list; Insert adds files (AddFilesClick);
  // Ctrl+Z undoes the last removal or emptying (SourceListUndo); F2 renames the selected entry
  // (SourceListRename); Ctrl+Up and Ctrl+Down move the selected rows (SourceListMove); F5 shows
  // the listing.
  void SourceListKeyDown(unsigned key);
  // "Rename..." (F2): asks for the name of the first selected row's entry, in the machine's
  // capitals, the count of its characters against the listing's 16 shown as it is typed. The
  // name is kept in the row (a set saved keeps it); an empty one gives the entry its own name.
  void SourceListRename();
  // Moves the selected rows one place up (`by` -1) or down (+1), those at the list's end staying;
  // the list's order is then the entries' order ("as listed"), the listing after it.
  void SourceListMove(int by);
  // The selected rows dragged within the list, dropped before the item `before` (Count(): after
  // the last): they go there, in their order; the order is then "as listed".
  void SourceListDragTo(int before);
  // "Add files..." (Ctrl+O, Insert in the source list): the open dialog, from the folder
  // files were last added from; the files chosen are appended as if dropped.
  void AddFilesClick();
  // "Add folder...": the folder chosen is appended as if dropped.
  void AddFolderClick();
  // Puts back the list as it was before its last removal or emptying.
  void SourceListUndo();
  // Cancel (Escape while a save or a write runs): it stops at the next piece.
  void CancelClick();
  // Appends the dropped files and folders, in the order of the drop, once what they hold has
  // been read off the window's thread (Reading); a card set (.zuvset) is opened: its rows follow
  // the source list's, each shown with the entry it takes and the name it gives, its header
  // becomes the header and its order the list's. A set that can't be read is said in a message,
  // and the list stays as it was. Drops read one after another and are appended in their order.
  void FormDropFiles(const std::vector<std::string>& paths);
  // Whether something dropped or opened is still being read: the status line says what, and
  // the save and write buttons wait until it is done. Closing the window stops the reading.
  bool Reading() const;
  // What the window opens files with, for the rows it reads and the images it builds: the
  // system's files unless told otherwise.
  void ReadFilesWith(zuv::SourceOpener files);
  // The source list's "Save set...": the list, its rows and the header saved as a card set.
  void SourceListSaveSet();
  // The source list's "Open set...": the open dialog for card sets; each chosen is opened
  // (OpenSet).
  void SourceListOpenSet();
  // The source list's "Open as set": the selected row, a saved image (.zuv), gives way to a row
  // for each of its entries, with their names, in its order ("as listed"); its header becomes
  // the header. One that is no sound card image is said, and the list stays as it was. The
  // image is read off the window's thread, as a drop is; a row removed meanwhile stays removed.
  void SourceListOpenAsSet();
  // The drive list's "Open card...": the image on the selected card, read through the drive
  // service into a copy in the user's cache folder off the window's thread (as a drop is read),
  // gives a row for each of its entries, as "Open as set" does; the rows name the card and read
  // from the copy. While the list holds only such an image's rows as they were opened, "Save as
  // Image..." saves the image as it stands (as `zuvimage read` does) and "Write to MMC card..."
  // writes it as it stands; written back over its own card, only what changed is written, and
  // nothing at all where nothing did.
  void MMCListOpenCard();
  // What the window remembers between runs is kept in `settings`: its size, its last set's rows,
  // header and order. Takes them up now (the set with LastSet::Restore: a set kept that can't
  // be read is left out), and keeps them again as the window closes.
  void KeepSettingsIn(std::unique_ptr<vcl::WindowSettings> settings, LastSet last);
  // The list, its rows, the header and the order, as a card set.
  zuv::jobs::CardSet CurrentSet() const;
  // The source list's "Keep as one file": each selected container (or one whose entry is
  // selected) unpacked goes in whole, byte for byte, as the command line without --unpack
  // stores it. "Unpack" undoes that: it gives its entries again.
  void SourceListKeepWhole();
  void SourceListUnpack();
  // The rows of the source list, in its order: each stands as one item, an unpacked
  // container's entries as items beneath it.
  const std::vector<SourceRow>& Rows() const { return rows_; }
  // The row of the list's item `index`: its own, or the container an entry belongs to.
  std::size_t RowOfItem(int index) const { return items_.at(static_cast<std::size_t>(index)).row; }
  // Files named on the command line, as a file manager's "Open with" passes them: made absolute
  // and appended as if dropped. One that can't be made absolute (its folder is gone) is left out.
  void OpenNamedFiles(const std::vector<std::string>& named);
  // Asks the drive service for its volumes again, off the window's thread; the list fills in
  // when the answer comes (ShowDrives).
  void RefreshDrives();
  // Fills the drive list with `volumes`, keeping the selected drive where it is still there.
  // Each item names the card; one too small for the image of the source list says so after it.
  void ShowDrives(std::vector<zuv::platform::RemovableVolume> volumes);

  // The "Listing" window, beside this one: the listing the sources and header would make,
  // following them as they change (SourceList's "Show listing...", F5 in the list).
  void SourceListShowListing();
  // The listing of the image on the card chosen in MMCList, read from the card
  // (MMCList's "Show card's listing..."); the window then stays with it until
  // SourceListShowListing.
  void MMCListShowListing();
  // The source list's "Show program...": the chosen item's BASIC program as the machine's LIST
  // shows it (a nested image's own listing), or why there is none, in the "Listing" window, which
  // stays with it until SourceListShowListing.
  void SourceListShowProgram();
  // Says in EntryLine what the chosen item gives the image (a row, or an entry beneath its
  // container); for several items, how many.
  void ShowChosenEntry();
  // Draws the sources' listing again where the window shows it.
  void UpdateListing();
  std::unique_ptr<TListingDlg> ListingDlg;  // made when first shown

  // "Find on cards..." (Ctrl+F, and the drive list's menu): the window that searches the
  // catalogue, beside this one.
  void FindOnCards();
  std::unique_ptr<TFindCardsDlg> FindDlg;  // made when first shown
  // Gives the card chosen in the drive list (one alone) the image that write `record` put on its
  // card, as the catalogue kept it: asked first, as any write is, then written, read back and
  // released as any card is.
  void RestoreCard(const zuv::catalogue::Record& record);

  bool Building() const { return building_; }
  // How many answers of the drive service the list has shown.
  int DriveAnswers() const { return driveAnswers_; }

  static std::unique_ptr<zuv::platform::DriveService> DefaultDrives();
  static TargetOpener DefaultFileOpener();

  // Has every card written through the tool that `start` starts, as the window does where it
  // lacks the rights to write a drive itself (on Windows, run as the user: the tool is then
  // started as an administrator).
  void WriteCardsThroughTool(zuv::jobs::ToolStarter start) { tool_ = std::move(start); }

 private:
  // The handlers of the form description.
  void BindEvents();
  zuv::BuildRequest Request(const std::string& target, zuv::BuildMode mode) const;
  // Request() for laying the image out to show it (its length, entries, listing), through the
  // shapes the list's sources were read as: it reads no container again, and can't be written.
  zuv::BuildRequest ShownRequest() const;
  // The request of the source list's row `row` alone, taken as the whole list's build takes it.
  zuv::BuildRequest RowRequest(std::size_t row) const;
  enum class CardsOfBuild { One, Several };
  // Runs `work` off the window's thread with the window held busy, saying what it does to
  // `card` (a write; `cards` says whether it names several) or `file` (a save), which Cancel and
  // Escape stop through the token; the bar is empty after it.
  void RunBuild(const std::string& card, const std::string& file,
                const std::function<void(WindowReporter&, const zuv::jobs::CancelToken&)>& work,
                CardsOfBuild cards = CardsOfBuild::One);
  // Writes `request` (its sources and header) over the card `volume`; what the write did.
  zuv::jobs::CardWriteRecord WriteCard(const zuv::platform::RemovableVolume& volume,
                                       const zuv::BuildRequest& request);
  // On the job's thread: what `volume` holds kept, `image` written over it as `steps` say, the
  // write recorded in the catalogue; what the write did.
  zuv::jobs::CardWriteRecord WritePrepared(const zuv::jobs::PreparedImage& image,
                                           const zuv::platform::RemovableVolume& volume,
                                           const zuv::jobs::CardWriteOptions& steps,
                                           WindowReporter& reporter);
  // The tool a card's write goes through, where this window may not write drives itself.
  std::optional<zuv::jobs::ToolStarter> ToolForWrites() const;
  // After a card written well: offers to write the same image to the next card; Yes starts (or
  // goes on with) a round of cards, No or Escape ends it.
  void OfferAnotherCard(const zuv::BuildRequest& request, const std::string& written);
  // In a round: asks whether to write the first card listed that the round has not written
  // (a written card that left the list no longer counts), and writes it; nothing until one is
  // listed. No or Escape ends the round.
  void NextCardOfRound();
  // Writes every card of `volumes` at once, then says each card's result in one message.
  void WriteCards(const std::vector<zuv::platform::RemovableVolume>& volumes);
  // The drives checked in the drive list, or the selected ones where none is checked, in its
  // order.
  std::vector<zuv::platform::RemovableVolume> ChosenVolumes() const;
  // The devices selected and checked in the drive list, kept over its filling again.
  struct KeptChoice {
    std::vector<std::string> selected;
    std::vector<std::string> checked;
  };
  KeptChoice ChosenDevices() const;
  // The drive list from volumes_, the items of `kept` selected and checked where they are there.
  void FillDriveList(const KeptChoice& kept);
  // What the catalogue knows of the card volumes_[index] holds; null where it knows nothing.
  const zuv::catalogue::Record* KnownOf(std::size_t index) const;
  // What the question before `volume` is overwritten says of it: its name, what writing it does,
  // and what it holds where the catalogue knows.
  std::string AboutCard(const zuv::platform::RemovableVolume& volume) const;
  // The source list changed: its image is laid out again, once, for its length (the drives
  // marked) and for the listing window; or `laidOut` is its layout, made off the window's thread.
  void SourcesChanged(std::optional<zuv::Result<zuv::ImageLayout>> laidOut = std::nullopt);
  // Shows the listing of `layout`, or why there is none, where the listing window shows the
  // sources' listing.
  void ShowListing(const zuv::Result<zuv::ImageLayout>& layout);
  // Makes the listing window, beside this one, the first time; shows it.
  void ShowListingWindow();
  // The controls beyond the form description: named and bound.
  void AddAccessControls();
  // Places every control for a client area of `width` x `height` (at 96 dpi): as designed at
  // the designed size, the lists and the full-width rows growing with the window.
  void LayOut(int width, int height);
  // "Save as Image..." and "Write to MMC card..." only while the list holds files.
  void EnableImageButtons();
  // The window widens for a drive item longer than the list, so that it shows whole, as far as
  // the screen lets it; beyond that the list scrolls sideways. It never narrows by itself.
  void WidenForDrives();
  // Keeps the list as it is, for SourceListUndo, before a key removes from it.
  void KeepForUndo();
  // The status line when nothing runs: the entries, the image's size, the room on the card.
  void ShowSummary();
  // What a save or a write that was cancelled or failed left, said once the job has ended; where
  // the image was read from the card's `copy`, where that is.
  void ShowCardOutcome(const zuv::jobs::CardWriteRecord& record, const std::string& card,
                       const std::string& copy = {});
  // After a write of the card that `copy` (if any) holds the old image of: a copy of a card
  // opened here is kept past the window where the write failed; one made for the write alone is
  // removed where it went well, and left where it did not.
  void KeepCopyOf(const zuv::jobs::CardWriteRecord& record, const std::string& copy);

  // Reading off the window's thread: what the reading reads now, and whether it is to stop.
  using ReadingNow = std::function<void(const std::string& name)>;
  using Cancel = zuv::jobs::CancelToken;
  // What an image is laid out from: the list as a set, and the cards' copies its rows read.
  struct LayoutBasis {
    zuv::jobs::CardSet set;
    std::vector<std::pair<std::string, std::string>> copies;  // device, copy
    // Where the layout keeps what each source lays out as, for the window's layouts after.
    std::shared_ptr<SourceShapes> shapes;
    bool operator==(const LayoutBasis&) const = default;
  };
  LayoutBasis Basis() const;
  // What a read adds to the list: its rows in order, the header and order of the last set it
  // opened, and what it couldn't read, said once the rows are shown. With them, the image of
  // the list `basis` and these rows, laid out off the window's thread, so that a large archive
  // is not read again on it.
  // The copies of cards that a read made for a set's rows: removed with the read's answer
  // unless the window took them (Take), as where the read was cancelled or its answer dropped.
  class MadeCopies {
   public:
    MadeCopies() = default;
    MadeCopies(const MadeCopies&) = delete;
    MadeCopies& operator=(const MadeCopies&) = delete;
    ~MadeCopies();
    std::vector<zuv::jobs::CardCopyMade> made;
    // The copies, now the window's to remove.
    std::vector<zuv::jobs::CardCopyMade> Take();

   private:
    bool taken_ = false;
  };
  struct AddedRows {
    std::vector<SourceRow> rows;
    std::optional<std::pair<std::string, zuv::SourceOrder>> set;
    std::vector<std::string> failures;
    LayoutBasis basis;
    std::shared_ptr<zuv::Result<zuv::ImageLayout>> layout;  // shared: answers are copied
    std::shared_ptr<MadeCopies> copies = std::make_shared<MadeCopies>();
  };
  // Off the window's thread: `added.layout` laid out from its basis and its rows.
  static void LayOutAdded(const zuv::SourceOpener& files, const Cancel& cancel, AddedRows& added);
  using ReadRows = std::function<AddedRows(const ReadingNow&, const Cancel&)>;
  // Runs `read` off the window's thread after the reads before it, the status line naming
  // `first` until it names what it reads; its rows are then appended (ShowAdded).
  void ReadSources(const std::string& first, ReadRows read);
  // Appends `added`'s rows; its set's header and order become the list's; its failures said.
  void ShowAdded(AddedRows added);
  // Off the window's thread: the rows of `set`, each read through `how`, and its header and
  // order, into `added`. Rows that name a card read a copy of its image: the window's, or one
  // made now through `drives` (ReadCardsIntoCache, the card on the removable-drive list), each
  // card once. A card that can't be read leaves the whole set out, said in `added`'s failures.
  static void AddSetRows(const zuv::jobs::CardSet& set, const zuv::BuildRequest& how,
                         zuv::platform::DriveService& drives, const ReadingNow& reading,
                         const Cancel& cancel, AddedRows& added);
  // The copies a read made, now the window's: its rows on those cards read them.
  void TakeCopies(std::vector<zuv::jobs::CardCopyMade> copies);
  // Keeps the window's size and its set in settings_, where there are settings.
  void KeepSettings();
  // `rows`, the rows of `set` read from the image `file` (a card's copy, for a card), in place
  // of the row `at`, or after the list's (no `at`); its header and order become the list's.
  // Where the list then holds only them, it holds the image as it was opened.
  void ShowImageSet(const zuv::jobs::CardSet& set, std::vector<SourceRow> rows,
                    std::optional<std::size_t> at, const std::string& file);
  // The rows of `set`, read from `copy`, the copy of the card `device` that they read from in
  // place of the card (ShowImageSet); an earlier copy of that card goes, but where a write of it
  // failed.
  void ShowCardSet(const std::string& device, const std::string& copy,
                   const zuv::jobs::CardSet& set, std::vector<SourceRow> rows);
  // The image file the list holds as it was opened, if it does.
  const std::string* ImageAsItStands() const;
  // The copy of the card `device` that rows read from instead of the card, if there is one.
  const std::string* CopyOfCard(const std::string& device) const;

  // The name the entry of row `row` takes, as far as the row says: the name it gives, the entry
  // it picks, or the one its path gives.
  std::string RowName(std::size_t row) const;
  // Fills the list from rows_, the items of `selected` (rows) selected.
  void ShowRows(const std::vector<std::size_t>& selected = {});
  // The rows of the selected items, each once, in order.
  std::vector<std::size_t> SelectedRows() const;
  // Sets how the selected containers go into the image.
  void SetSelectedUnpack(zuv::Unpack unpack);

  std::unique_ptr<zuv::platform::DriveService> drives_;
  TargetOpener openFile_;
  std::unique_ptr<vcl::WindowSettings> settings_;  // none: the window remembers nothing
  std::pair<int, int> shownSize_{0, 0};            // the client area's, at 96 dpi
  // An image or a card opened as a set: the image file (a card's copy) and the list as opened.
  struct OpenedImage {
    std::string file;
    zuv::jobs::CardSet set;
  };
  std::optional<OpenedImage> opened_;
  // The cards opened as sets: each one's rows read from its copy, which goes with the window
  // unless a write of that card failed.
  struct CardCopy {
    std::string device;
    std::string copy;
    bool keep = false;
  };
  std::vector<CardCopy> cardCopies_;
  // What the window's builds unpack containers and open folders with.
  std::shared_ptr<const zuv::SourceExpander> expander_;
  // What the list's sources lay out as, so that a change to the list reads none of them again.
  std::shared_ptr<SourceShapes> shapes_ = std::make_shared<SourceShapes>();
  zuv::SourceOpener openFiles_;  // regular files
  zuv::SourceOpener openSource_;
  // The source list's rows, and what each item of the list shows.
  std::vector<SourceRow> rows_;
  std::vector<RowItem> items_;
  zuv::SourceOrder order_ = zuv::SourceOrder::ByPath;
  std::vector<zuv::platform::RemovableVolume> volumes_;  // as the drive list shows them
  // What the catalogue knows of each of volumes_, as the drive list's last answer had it.
  std::vector<std::optional<zuv::catalogue::Record>> known_;
  std::optional<std::uint64_t> imageLength_;  // of the source list, where known
  int driveAnswers_ = 0;
  std::string serviceNote_;  // why the drive service no longer follows the drives, if it doesn't
  bool building_ = false;
  // A round of cards: the image's request, and the cards it wrote that are still listed.
  struct CardRound {
    zuv::BuildRequest request;
    std::vector<std::string> written;
  };
  std::optional<CardRound> round_;
  bool askingNext_ = false;  // a question of the round is shown: another card, or which
  // What the "Listing" window shows: the sources' listing follows the list and the header.
  enum class ListingOf { Sources, Card, Program };
  ListingOf listingOf_ = ListingOf::Sources;
  bool closeHeld_ = false;
  // The list before its last removal, its order with it.
  struct ListBefore {
    std::vector<SourceRow> rows;
    zuv::SourceOrder order;
  };
  std::optional<ListBefore> undo_;
  std::string lastFolder_;                    // files were last added from here
  zuv::jobs::CancelToken* cancel_ = nullptr;  // of the job that runs, if one does
  std::string cancelQuestion_;                // asked where the window closes meanwhile
  std::string layoutNote_;                    // why the sources make no image, if so
  int entries_ = 0;                           // the image's entries, the listing left out
  // Every card's write goes through it, where set.
  std::optional<zuv::jobs::ToolStarter> tool_;
  std::unique_ptr<DriveLister> lister_;
  // Reads what is dropped or opened; it goes first, its read under way stopped.
  std::unique_ptr<SourceReader> reader_;
  // Last: it stops the drive service's news before anything else goes, the lister next.
  std::unique_ptr<zuv::platform::DriveService::Watch> watch_;
};

extern TMainDlg* MainDlg;
