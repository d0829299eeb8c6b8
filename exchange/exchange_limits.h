#pragma once

#include <QtGlobal>

// Bodies larger than these are refused before anything is kept.
namespace limits {
constexpr qint64 deckBytes = 32 * 1024 * 1024;
constexpr qint64 assetBytes = 32 * 1024 * 1024;
// Recently downloaded asset files kept in memory, and the largest one kept.
constexpr qint64 assetCacheBytes = 64 * 1024 * 1024;
constexpr qint64 cachedAssetBytes = 4 * 1024 * 1024;
// What an asset costs of its account's byte quota at the least, whatever its size:
// its row and file cost the server that much, empty or not.
constexpr qint64 assetLeastBytes = 4 * 1024;
// The multipart frame around an asset: boundaries and part headers.
constexpr qint64 multipartOverhead = 64 * 1024;
// Uploads written to PostgreSQL at once, each on a connection of its own.
constexpr int databaseUploads = 8;
// Sign-in, search and the identity provider's forms.
constexpr qint64 smallBodyBytes = 64 * 1024;
constexpr qint64 headerBytes = 64 * 1024;
// A file system limit on one name.
constexpr qsizetype assetNameBytes = 255;
// Every published deck's name and id are indexed for search, and sent in its answers.
constexpr qsizetype deckNameChars = 500;
constexpr qsizetype deckIdBytes = 100;
constexpr int searchResults = 100;
// Assets listed in one answer; the client asks for the next page with "?after=".
constexpr int assetListPage = 500;
// A search answer stays this small whatever names are stored: what the Import panel's
// short list can show.
constexpr qint64 searchAnswerBytes = 64 * 1024;
// Deck bodies served lately: downloads of one deck at once share one copy.
constexpr qint64 deckCacheBytes = 64 * 1024 * 1024;
constexpr qint64 sessionSeconds = 30 * 24 * 3600;
}  // namespace limits
