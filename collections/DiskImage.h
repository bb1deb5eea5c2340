// Reads the programs of a disk image of the machine's disk drives: D64 (the single-sided drive,
// 35 or 40 tracks), D71 (its double-sided successor) and D81 (the 3.5-inch drive).
//
//   disk        = sector* [error-byte*]     ; the sectors track by track, then one error byte per
//                                           ; sector in some images (not looked at)
//   sector      = 256 bytes, addressed by track (from 1) and sector (from 0)
//   track sizes = D64: tracks 1-17: 21 sectors, 18-24: 19, 25-30: 18, 31-40: 17
//                 D71: tracks 1-35 as the D64, then 36-70 the same again
//                 D81: tracks 1-80: 40 sectors
//   lengths     = D64 35 tracks 174848 (175531 with error bytes), 40 tracks 196608 (197376),
//                 D71 349696 (351062), D81 819200 (822400)
//   directory   = chain of dir-sectors from track 18 sector 1 (D81: track 40 sector 3)
//   dir-sector  = next-track:u8 next-sector:u8 dir-entry[8] ; 32 bytes an entry, the link in the
//                                                           ; first entry's first two bytes
//   dir-entry   = link:2*u8 type:u8 first-track:u8 first-sector:u8 name:16*u8 rel:3*u8
//                 unused:6*u8 blocks:u16le
//                 ; type bits 0-3: 0 DEL, 1 SEQ, 2 PRG, 3 USR, 4 REL, 5 CBM (D81 partition);
//                 ; bit 7: closed; a type byte of 0x00 is an unused entry
//                 ; name: padded with 0xA0; the name is the bytes before the first 0xA0
//   file        = chain of data-sectors from first-track/first-sector
//   data-sector = next-track:u8 next-sector:u8 data:254*u8
//                 ; next-track 0: the last sector, next-sector the index of its last used byte
//                 ; (data is bytes 2 to that index)
//
// A chain ends at a next-track of 0; a next track or sector the disk doesn't have, or a sector met
// twice in one chain, ends it as damaged. Each closed PRG file becomes an entry: its name, and its
// bytes as the chain gives them, load address included, read from the disk when read. Other files
// are skipped with a note saying why; a damaged file, a nameless one and a damaged directory give
// a note naming the disk and the file, and the other files still come out. Nothing outside the
// disk's length is read, and each chain is walked at most once per sector of the disk.
#pragma once

#include <memory>

#include "image/ImageSource.h"
#include "image/SourceEntry.h"
#include "image/Status.h"

namespace zuv::collections {

// The programs on the disk image `disk`, which its entries share. Fails when its length is none
// of the lengths above, or when its directory can't be read at all (the system's reason).
Result<ContainerContents> ReadDiskImage(std::shared_ptr<ImageSource> disk);

}  // namespace zuv::collections
