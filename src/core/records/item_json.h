#pragma once

#include "core/records/item.h"
#include "core/records/result.h"

// A top-level record as a deck file holds it: a deck when its "type" is "item",
// otherwise a card. Parses in place when the buffer has spare capacity for the
// parser's padding (see readFileForJson).
Result<Item> itemFromJson(const QByteArray &json);

// Reads a whole file into a buffer with room for the JSON parser's padding.
Result<QByteArray> readFileForJson(const QString &path);
