#pragma once

#include "core/records/item.h"

#include <functional>
#include <memory>
#include <optional>

// Reads a deck file in one forward pass, without building a document of it: at
// start-up a large collection's parse would otherwise hold as much memory as its
// cards. The faces of a list's cards share one block. It reads the form this
// program writes and gives up (nullopt) on anything else, errors included; the
// thorough reader (itemFromJson) then decides and says what is wrong.
class QuickItemReader {
public:
    QuickItemReader();
    ~QuickItemReader();

    // json stays readable for the parser's padding (64 bytes) past size. passed(p)
    // is called as reading moves on: nothing before p is read again.
    std::optional<Item> read(const char *json, size_t size, const std::function<void(const char *)> &passed = {});

private:
    struct Parser;
    std::unique_ptr<Parser> parser_;
};
