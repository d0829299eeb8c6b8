#pragma once

#include "core/records/item.h"
#include "core/records/result.h"
#include "core/storage/quick_item_reader.h"

#include <QString>

// Reads the deck files of start-up. The quick reader goes over a copy of the file
// whose pages are given back as reading passes them, so a file's bytes and its
// cards are never held whole at once; where it gives up, the thorough reader reads
// the file again and reports what is wrong.
class ContentFileReader {
public:
    Result<Item> read(const QString &path);

private:
    QuickItemReader quick_;
};
