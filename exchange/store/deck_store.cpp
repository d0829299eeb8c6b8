#include "exchange/store/deck_store.h"

#include "exchange/store/postgres_deck_store.h"
#include "exchange/store/sqlite_deck_store.h"

std::unique_ptr<DeckStore> makeDeckStore(QSqlDatabase db, const QString &assetDir, AssetFiles *assetFiles)
{
    if (isPostgres(db))
        return std::make_unique<PostgresDeckStore>(std::move(db), assetFiles);
    return std::make_unique<SqliteDeckStore>(std::move(db), assetDir);
}
