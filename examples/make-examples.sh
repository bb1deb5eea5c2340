#!/usr/bin/env bash
# Writes the sample programs: small BASIC programs for the 8-bit computer, tokenised as its
# BASIC stores them (load address 0x0401, each line a link, a line number, tokens and a 0).
set -euo pipefail
cd "$(dirname "$0")"

hex16() { printf '\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8)); }

# program FILE "NUMBER|BODY"...: BODY is printf text, tokens written as \xNN.
program() {
  local file=$1 addr=$((0x0401)) line number body length
  shift
  {
    printf "$(hex16 $addr)"
    for line in "$@"; do
      number=${line%%|*}
      body=${line#*|}
      length=$(printf "$body" | wc -c)
      addr=$((addr + 4 + length + 1))
      printf "$(hex16 $addr)$(hex16 "$number")$body\\x00"
    done
    printf '\x00\x00'
  } >"$file"
}

# Tokens: PRINT 99, FOR 81, NEXT 82, END 80, TO A4, SPC( A6, = B2, GOTO 89, + AA.
program hello.prg '10|\x99"HELLO FROM THE CARD!"' '20|\x80'
program count.prg '10|\x81I\xb21\xa410' '20|\x99I' '30|\x82' '40|\x80'
program stars.prg '10|\x81I\xb21\xa420:\x99\xa6I);"*":\x82' '20|\x80'
program loop.prg '10|\x99"ZUV ";' '20|\x89 10'
