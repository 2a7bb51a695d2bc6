// A throw-away PostgreSQL cluster of Debian's postgresql package for the tests: initdb into a
// temporary folder, run by an unprivileged user (nobody, when the tests run as root, which postgres
// refuses to be), listening on a free loopback port and on no socket file; stopped and removed
// when the test program ends. Should the program die, the server gets SIGKILL with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include <sys/types.h>

namespace pelmora::testing {

class PostgresCluster {
public:
    // The one cluster of this test program, started on first use; fails the program when it cannot.
    static PostgresCluster& Get();

    ~PostgresCluster();

    // A new database with the current schema; its URI (postgresql://USER:PASSWORD@127.0.0.1:PORT/NAME).
    std::string CreateDatabase();
    // A new database without any tables.
    std::string CreateEmptyDatabase();
    void DropDatabase(const std::string& uri);

    // The server stops (its data stays) and starts again on the same port: the database goes away
    // and comes back.
    void Stop();
    void Start();

    std::string Uri(const std::string& database) const;
    std::uint16_t port() const { return port_; }
    const std::string& folder() const { return folder_; }

private:
    PostgresCluster();
    // Runs one of the cluster's programs as the cluster's user and waits for it; its exit status.
    int RunProgram(const std::string& program, const std::vector<std::string>& arguments);
    // Runs SQL on the "postgres" database as the superuser.
    void Execute(const std::string& sql);

    std::string folder_;
    std::string password_;
    std::uint16_t port_ = 0;
    pid_t server_ = 0;
    int databases_ = 0;
};

}  // namespace pelmora::testing
