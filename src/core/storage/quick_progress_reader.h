#pragma once

#include "core/storage/progress_file.h"

#include <cstddef>
#include <functional>
#include <optional>

namespace ProgressFile {

// Reads a progress file in exactly the form toJson writes, one byte after another: a
// million studied cards are read in a fraction of the general parser's time. Gives up
// (nullopt) on anything else, a value out of range included; the thorough reader
// (fromJson) then decides and says what is wrong. passed(p) is called as reading moves
// on: nothing before p is read again.
std::optional<Entries> quickRead(const char *text, size_t size, const std::function<void(const char *)> &passed = {});

}  // namespace ProgressFile
