// Reads a PC64 file: one file of the machine's disks as the PC64 emulator kept it, the kind of
// file in the letter of its extension (.p00 a program, .s00, .u00, .r00 the others; the two
// digits tell files of the same name apart).
//
//   pc64-file = signature:8*u8 name:16*u8 0x00 record-length:u8 data*
//               ; signature: "C64File" and 0x00
//               ; name: padded with 0x00 or 0xA0, which is cut
//               ; record-length: of a REL file, else 0
//   data      = the file's bytes from offset 26 on; a program's start with its load address
//
// A .p00 file becomes one entry: its stored name and its data, read from the file when read.
// The other kinds hold no program and give a note instead.
#pragma once

#include <memory>

#include "image/ImageSource.h"
#include "image/SourceEntry.h"
#include "image/Status.h"

namespace zuv::collections {

// The letter of a PC64 file's extension.
enum class Pc64Kind { Program, Sequential, User, Relative };

// The program of the PC64 file `file`, or the note that it holds none. Fails when it has no
// PC64 header or it can't be read (the system's reason).
Result<ContainerContents> ReadPc64File(std::shared_ptr<ImageSource> file, Pc64Kind kind);

}  // namespace zuv::collections
