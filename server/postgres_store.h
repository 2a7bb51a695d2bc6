// The engine for more than one server: PostgreSQL through libpqxx, a pool of connections, every
// statement prepared on each connection the first time it runs there. Writes that belong together
// run in serializable transactions, run again when they meet another server's writes; sessions,
// failed log-ins and settings are in the database, so any server answers any phone.
#pragma once

#include "server/sql_store.h"

#include <memory>
#include <string>

namespace pelmora {

struct PostgresPool;

class PostgresStore : public SqlStore {
public:
    static constexpr int kSchemaVersion = 3;

    // `uri`: libpq's postgresql://USER:PASSWORD@HOST:PORT/DBNAME. Connects, then creates or upgrades
    // the schema (one server at a time); throws DatabaseError.
    PostgresStore(const std::string& uri, const StoreOptions& options);
    ~PostgresStore() override;

    std::string Describe() const override;
    int SchemaVersion() override;
    std::optional<std::string> CheckHealth() override;
    // pg_dump's custom format, written beside FILE and renamed to it when complete.
    void Backup(const std::string& file) override;
    // A session-level advisory lock on a connection of the role's own.
    std::unique_ptr<ExclusiveRole> TakeRole(RoleName role) override;
    // Thousands of cells in one statement, as arrays: one row at a time, each waiting for the
    // database's answer, is ten times slower.
    CellImportCounts ImportCells(const std::vector<Cell>& cells) override;

protected:
    SqlConnection& Acquire() override;
    void Release(SqlConnection& connection) noexcept override;
    bool MayRetry(const DatabaseError& error) const override;

private:
    std::string uri_;       // as given, password and all
    std::string shownUri_;  // without the password
    std::string password_;
    std::unique_ptr<PostgresPool> pool_;
};

// The URI without its password, and the password (percent escapes decoded).
std::pair<std::string, std::string> SplitPassword(const std::string& uri);

}  // namespace pelmora
