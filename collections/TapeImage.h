// Reads the programs of a tape image (T64), the emulators' picture of a tape's files.
//
//   tape       = header directory data*
//   header     = signature:32*u8 version:u16le entries:u16le used:u16le reserved:2*u8
//                name:24*u8
//                ; signature: "C64" then text, such as "C64 tape image file" or
//                ; "C64S tape file", padded; `used` is often wrong and not looked at
//   directory  = dir-entry[entries]             ; from offset 64, 32 bytes each
//   dir-entry  = kind:u8 type:u8 start:u16le end:u16le unused:2*u8 offset:u32le unused:4*u8
//                name:16*u8
//                ; kind: 0 free, 1 a tape file, others (3: a memory snapshot) no program
//                ; type: 0x82 PRG; 0x00 and 0x01 from old converters, taken as PRG too;
//                ; 0x81 SEQ, 0x83 USR, 0x84 REL and 0x80 DEL hold no program
//                ; start, end: the memory the program is loaded to, end one past its last byte
//                ; offset: where its data starts in the tape image
//                ; name: padded with 0x20 or 0xA0, which is cut
//   data       = end - start bytes at offset
//
// Each used entry of a program becomes an entry: its start address (two bytes, low first), then
// its data, read from the tape image when read. The end address of old converters is often wrong:
// a file's data runs to the next file's data or to the end of the tape image, whichever comes
// first (and never past the end of the machine's memory); an end address that disagrees with
// that is mended from it, with a note. An offset outside the tape image is damage, said in a
// note, and the other files still come out. The directory is read once; nothing outside the
// tape image is read.
#pragma once

#include <memory>

#include "image/ImageSource.h"
#include "image/SourceEntry.h"
#include "image/Status.h"

namespace zuv::collections {

// The programs of the tape image `tape`, which its entries share. Fails when it has no T64
// header or its directory can't be read (the system's reason).
Result<ContainerContents> ReadTapeImage(std::shared_ptr<ImageSource> tape);

}  // namespace zuv::collections
