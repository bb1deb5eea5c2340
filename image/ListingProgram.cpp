/*
 * Assembles the listing program in a fixed buffer, with `cursor_` marking both the next free byte
 * and the length so far. Clear starts it, AddEntryLine appends lines while the trailer still fits,
 * and End closes it. Put checks no bounds, so that reserve is what keeps End inside the buffer.
 */
#include "image/ListingProgram.h"

#include <algorithm>

namespace zuv {

namespace {

// Bytes of EntryLineText.
constexpr std::size_t EntryLineTextLength(std::uint64_t blocks) {
  return Alignment(blocks) + kNameColumnLength + 3;
}

// Writes EntryLineText's bytes at `out`, which has room for EntryLineTextLength(blocks).
template <typename Byte>
void WriteEntryLineText(const std::string& name, std::uint64_t blocks, bool nested, Byte* out) {
  const std::size_t shown = std::min(name.size(), kListedNameLength);
  out = std::fill_n(out, Alignment(blocks), ' ');
  *out++ = '"';
  out = std::copy_n(name.begin(), shown, out);
  *out++ = '"';
  // A 5-byte name gets 19 - 2 - 5 = 12 spaces, a full 16-byte one gets 1, so the type stays in one
  // column.
  out = std::fill_n(out, kNameColumnLength - 2 - shown, ' ');
  std::copy_n(nested ? "DIR" : "PRG", 3, out);
}

}  // namespace

std::string EntryLineText(const std::string& name, std::uint64_t blocks, bool nested) {
  std::string text(EntryLineTextLength(blocks), ' ');
  WriteEntryLineText(name, blocks, nested, text.data());
  return text;
}

void ListingProgram::Clear(const std::string& header) {
  bytes_.fill(0);
  cursor_ = 0;
  Put({0x01, 0x04, 0x01, 0x01, 0x69, 0x7A, 0x12});
  // Padding before cutting makes the header exactly 24 bytes whatever its length.
  Put((header + std::string(kHeaderTextLength, ' ')).substr(0, kHeaderTextLength));
  Put({0x00});
}

Status ListingProgram::AddEntryLine(const std::string& name, std::uint64_t length, bool nested) {
  const std::uint64_t blocks = BlockCount(length);
  if (cursor_ + EntryLineLength(blocks) + kTrailerLength > bytes_.size()) {
    return Status::Error("the listing is full");
  }

  // Only the low 16 bits are stored, while the spaces follow the uncut count: 65536 blocks store 0
  // and get no spaces.
  Put({0x01, 0x01, static_cast<std::uint8_t>(blocks), static_cast<std::uint8_t>(blocks >> 8)});
  WriteEntryLineText(name, blocks, nested, bytes_.data() + cursor_);
  cursor_ += EntryLineTextLength(blocks);
  Put({0x00});
  return Status::Ok();
}

void ListingProgram::End() {
  Put({0x01, 0x01, 0xFF, 0xF9, '"'});
  Put("BLOCKS FREE.");
  // The first zero ends the line; the other two are the null link.
  Put({0x00, 0x00, 0x00});
}

void ListingProgram::Put(const std::string& text) {
  for (char c : text) bytes_[cursor_++] = static_cast<std::uint8_t>(c);
}

void ListingProgram::Put(std::initializer_list<std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) bytes_[cursor_++] = b;
}

}  // namespace zuv
