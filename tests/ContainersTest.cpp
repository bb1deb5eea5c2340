/*
 * Checks that a file's name alone is enough to pick a container's reader, along with the PC64 kind
 * and whether only gzip may be tried. A table of names runs through ContainerOf, and each answer
 * is compared field by field with what the row expects. No file is opened, so the names need not
 * exist.
 */
#include <gtest/gtest.h>

#include "collections/Containers.h"
#include "tests/CollectionsSupport.h"

namespace zuv::test {
namespace {

using collections::ContainerFormat;
using collections::ContainerOf;
using collections::Pc64Kind;

// The reader a file's name picks, its extension in any letter case; a program picks none.
TEST(ContainersTest, NamePicksTheReader) {
  // Rows that give just a name and a format expect the defaults, Program and false. A row with
  // nullopt expects no reader.
  struct Case {
    const char* name;
    std::optional<ContainerFormat> format;
    Pc64Kind pc64 = Pc64Kind::Program;
    bool gzipOnly = false;
  };
  // The edges matter most here: a PC64 extension needs its letter and two digits, so x.p0 and
  // x.q00 pick nothing; the last extension decides, so x.d64.prg is a program; and a bare .d64
  // still counts as a disk image.
  for (const Case& c : std::vector<Case>{
           {"games.d64", ContainerFormat::DiskImage},
           {"GAMES.D71", ContainerFormat::DiskImage},
           {"big.d81", ContainerFormat::DiskImage},
           {"tape.T64", ContainerFormat::TapeImage},
           {"hello.p00", ContainerFormat::Pc64File},
           {"hello.P17", ContainerFormat::Pc64File},
           {"notes.s00", ContainerFormat::Pc64File, Pc64Kind::Sequential},
           {"data.u01", ContainerFormat::Pc64File, Pc64Kind::User},
           {"rel.r00", ContainerFormat::Pc64File, Pc64Kind::Relative},
           {"demo.lnx", ContainerFormat::LynxArchive},
           {"tools.zuv", ContainerFormat::CardImage},
           {"card.IMG", ContainerFormat::CardImage},
           {"all.zip", ContainerFormat::Archive},
           {"all.tar", ContainerFormat::Archive},
           {"all.tgz", ContainerFormat::Archive},
           {"old.lha", ContainerFormat::Archive},
           {"old.lzh", ContainerFormat::Archive},
           {"games.d64.gz", ContainerFormat::Archive, Pc64Kind::Program, true},
           {"hello.prg", std::nullopt},
           {"hello", std::nullopt},
           {"x.p0", std::nullopt},
           {"x.q00", std::nullopt},
           {"x.d64.prg", std::nullopt},
           {".d64", ContainerFormat::DiskImage},
       }) {
    const auto type = ContainerOf(c.name);
    // Stops the test on a mismatch, so past the next line both optionals are known to hold a
    // value.
    ASSERT_EQ(type.has_value(), c.format.has_value()) << c.name;
    if (!type) continue;
    EXPECT_EQ(type->format, *c.format) << c.name;
    EXPECT_EQ(type->pc64, c.pc64) << c.name;
    EXPECT_EQ(type->gzipOnly, c.gzipOnly) << c.name;
  }
}

}  // namespace
}  // namespace zuv::test
