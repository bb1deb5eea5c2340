// Reads a Lynx archive (.lnx): files of the machine's disks strung together by the machine's
// own Lynx program, which a small BASIC program at its start tells the user about.
//
//   archive    = stub 0x0D header directory 0x00* data
//   stub       = load-address:u16le line* 0x00 0x00   ; a BASIC program: each line
//                                                     ; link:u16le number:u16le text 0x00, the
//                                                     ; link the memory address of the next
//   header     = number text 0x0D    ; number: the blocks the stub and the directory fill;
//                                    ; text holds "LYNX"
//   directory  = count:number 0x0D file-entry[count]
//   file-entry = name 0x0D blocks:number 0x0D type 0x0D [record-length:number 0x0D]
//                last:number 0x0D
//                ; name: up to 16 bytes, padded with 0xA0, which is cut
//                ; type: P, S, U, R or D; record-length for R only
//                ; last: the index of the last byte used in the last block plus one (data
//                ; bytes in it: last - 1); old archives leave it out of the last file
//   number     = ' '* digit+ ' '*     ; in ASCII
//   data       = block*               ; 254 bytes each, from block `number` of the header on;
//                                     ; each file fills its blocks, the last one short
//
// Each P file becomes an entry: its name and its data, read from the archive when read. Other
// files are skipped with a note. A file whose data would run past the archive's end, and a
// directory that ends early, give notes naming the archive and the file; the files before still
// come out. The stub and the directory are read once, at most 1 MiB of them.
#pragma once

#include <memory>

#include "image/ImageSource.h"
#include "image/SourceEntry.h"
#include "image/Status.h"

namespace zuv::collections {

// The programs of the Lynx archive `archive`, which its entries share. Fails when it has no
// stub and header, or they can't be read (the system's reason).
Result<ContainerContents> ReadLynxArchive(std::shared_ptr<ImageSource> archive);

}  // namespace zuv::collections
