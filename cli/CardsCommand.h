// zuvimage cards: the catalogue of the cards written and the images saved; and the catalogue as
// `write` and `build` tell it what they wrote.
#pragma once

#include <optional>
#include <string>

#include "catalogue/Catalogue.h"
#include "cli/ZuvImageCli.h"
#include "jobs/CardCatalogue.h"

namespace zuv::cli {

// Lists the catalogue, newest first, or with `find` only the records with an entry whose name
// holds it (Latin-1, any letter case) and those entries; with `json` an array of objects (id,
// written, device, size, label, header, entries with name, type, length and digest, digest).
// Status 1 when there is no catalogue.
int ListCards(bool json, const std::optional<std::string>& find, const Console& console);

// The user's catalogue, its notes on the error stream as "zuvimage: catalogue: ...".
jobs::CardCatalogue ConsoleCatalogue(const Console& console);

// What the question before a write adds about a card the catalogue knows: "It holds the card
// image GAMES 7 with 38 programs, written 2026-12-20.", escaped for the terminal.
std::string CardHolds(const catalogue::Record& record);

}  // namespace zuv::cli
