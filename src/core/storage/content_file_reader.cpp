/*
 * Reads one item from a file, first with the quick reader and, if that yields nothing, with the
 * thorough one.
 */
#include "core/storage/content_file_reader.h"

#include "core/records/item_json.h"
#include "core/storage/file_copy.h"

Result<Item> ContentFileReader::read(const QString &path)
{
    {
        // The inner scope unmaps the copy before the thorough reader loads the file again.
        FileCopy copy;
        if (copy.read(path)) {
            if (std::optional<Item> item = quick_.read(copy.data(), copy.size(), [&copy](const char *at) { copy.passed(at); }))
                return std::move(*item);
        }
    }
    auto bytes = readFileForJson(path);
    return bytes.ok() ? itemFromJson(bytes.value()) : Result<Item>::failure(bytes.error());
}
