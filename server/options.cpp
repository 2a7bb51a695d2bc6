#include "server/options.h"

#include "server/admin.h"
#include "server/text.h"

#include <boost/asio/ip/address.hpp>

#include <fstream>
#include <sstream>

namespace pelmora {

const char* const kUsage =
    "usage: pelmora-server [--config FILE] [--listen ADDR:PORT] [--db TARGET] [--demo [--walk-step SECONDS]]\n"
    "                      [--threads N] [--handler-threads N] [--password-threads N] [--db-connections N]\n"
    "                      [--trusted-proxy ADDR[,ADDR...]] [--ready-file FILE] [--idle-exit SECONDS]\n"
    "       pelmora-server [--config FILE] [--db TARGET] COMMAND...\n"
    "\n"
    "Serves the Pelmora phones (HTTP/1.0) and the web site with its JSON API (/api/v1) on one address,\n"
    "with /healthz and /metrics for the people who run it, and keeps the service's data in SQLite or\n"
    "PostgreSQL.\n"
    "\n"
    "  --config FILE        read options from FILE, one \"name = value\" a line (the names below without\n"
    "                       their dashes, \"demo = yes\"); the command line wins over the file\n"
    "  --listen ADDR:PORT   address to serve on (default 127.0.0.1:8080, the web address the client\n"
    "                       opens; port 0 takes a free port, printed on the first line of the output)\n"
    "  --db TARGET          the database: a SQLite file, PATH or sqlite:PATH (default var/pelmora.db;\n"
    "                       created when missing), or PostgreSQL,\n"
    "                       postgresql://USER:PASSWORD@HOST:PORT/DBNAME; the schema is created or\n"
    "                       upgraded at start\n"
    "  --demo               seed the demo (Moscow, six people, three groups) into an empty database and\n"
    "                       walk the demo people along their routes (on one server of those sharing a\n"
    "                       database at a time); the demo account is demo@pelmora.ru with the password\n"
    "                       pelmora\n"
    "  --walk-step SECONDS  how often the demo people move on (default 20; 0: they stay put at the\n"
    "                       start of their routes)\n"
    "  --threads N          connection threads (default 2)\n"
    "  --handler-threads N  threads of each of the two handler pools, readers' and writers' (default 4)\n"
    "  --password-threads N threads that check and hash passwords: the handshake and the web's forms\n"
    "                       (default: one per processor), so that log-ins never hold up the others\n"
    "  --db-connections N   PostgreSQL connections of this server (default: every pool's threads and\n"
    "                       two more)\n"
    "  --trusted-proxy ADDR the address of a proxy (nginx) whose X-Real-IP or X-Forwarded-For names the\n"
    "                       client; several separated by commas\n"
    "  --ready-file FILE    once listening, write the port number to FILE\n"
    "  --idle-exit SECONDS  stop when no connection has been open for SECONDS (for a server that a\n"
    "                       test or script starts and cannot signal)\n"
    "  --help               this text\n"
    "\n"
    "Commands:\n"
    "  user add EMAIL PASSWORD NAME     create an account\n"
    "  user password EMAIL PASSWORD     set a new password (its sessions end)\n"
    "  user disable EMAIL               stop an account from logging in (its sessions end)\n"
    "  user enable EMAIL                let it log in again\n"
    "  user delete EMAIL                remove an account with its place and marks; groups it owned\n"
    "                                   pass to the member who joined first after it\n"
    "  user list                        list the accounts and their groups, \"(owner)\" after those\n"
    "                                   they run\n"
    "  group list                       list the groups: id, title, owner, members\n"
    "  group add TITLE [OWNER_EMAIL]    create a group (without an owner only the administrator runs it)\n"
    "  group rename GROUP TITLE         give a group another title\n"
    "  group owner GROUP EMAIL          hand a group to a user (who becomes a member)\n"
    "  group remove GROUP               delete a group\n"
    "  group member GROUP EMAIL         put a user into a group\n"
    "  group member remove GROUP EMAIL  take a user out of a group\n"
    "                                   (GROUP: the group's id, or its title when no other group has it)\n"
    "  cell import [--format csv|opencellid] [--mcc MCC] FILE[.gz]\n"
    "                                   add or update cells: csv (the default) is mnc, lac, cid, lat,\n"
    "                                   lon, address, of the country MCC (default: the setting mcc);\n"
    "                                   opencellid is the OpenCelliD / Mozilla Location Service export,\n"
    "                                   its GSM cells and UMTS cells with 16-bit ids (only MCC's)\n"
    "  cell geocode [--limit N]         name the cells without an address with the geocoder, those\n"
    "                                   the phones met first (at most N)\n"
    "  cell missing [--limit N]         the cells the phones met that the table lacks, met by the most\n"
    "                                   phones first (at most N, default 100): mcc, mnc, lac, cid,\n"
    "                                   phones, reports, first and last seen\n"
    "  setting list                     show the service settings\n"
    "  setting set KEY VALUE            change one: report_interval, methods (e.g. 1,2,3),\n"
    "                                   token_lifetime, update_url, host, suspended (0/1),\n"
    "                                   min_client_version, registration (open, invite, closed),\n"
    "                                   map_tiles (a tile address with {z}, {x}, {y}),\n"
    "                                   site_address (the web site's address in links it hands out),\n"
    "                                   mcc (the country the service serves, default 250), geocoder\n"
    "                                   (a Nominatim server, http://HOST[:PORT][/PATH]; empty: none)\n"
    "  backup FILE                      a consistent copy of the database while the server runs:\n"
    "                                   SQLite's VACUUM INTO, PostgreSQL's pg_dump (custom format)\n";

namespace {

unsigned Count(const std::string& text, const std::string& where, unsigned low, unsigned high) {
    std::optional<std::int64_t> value = ParseInteger(text);
    if (!value || *value < low || *value > high) {
        throw OptionError(where + " needs a number from " + std::to_string(low) + " to " + std::to_string(high));
    }
    return static_cast<unsigned>(*value);
}

bool Flag(const std::string& text, const std::string& where) {
    if (text == "yes" || text == "true" || text == "on" || text == "1") return true;
    if (text == "no" || text == "false" || text == "off" || text == "0") return false;
    throw OptionError(where + " needs yes or no");
}

std::string Trim(const std::string& text) {
    std::size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return std::string();
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

void SetListen(ServerOptions& options, const std::string& listen, const std::string& where) {
    std::size_t colon = listen.rfind(':');
    if (colon == std::string::npos || colon == 0) throw OptionError(where + " needs ADDR:PORT");
    options.address = listen.substr(0, colon);
    if (options.address.size() > 2 && options.address.front() == '[' && options.address.back() == ']') {
        options.address = options.address.substr(1, options.address.size() - 2);
    }
    options.port = Count(listen.substr(colon + 1), where, 0, 65535);
}

void AddProxies(ServerOptions& options, const std::string& list, const std::string& where) {
    std::stringstream items(list);
    std::string item;
    while (std::getline(items, item, ',')) {
        boost::system::error_code ec;
        boost::asio::ip::address address = boost::asio::ip::make_address(Trim(item), ec);
        if (ec) throw OptionError(where + " needs IP addresses, not \"" + Trim(item) + "\"");
        options.trustedProxies.push_back(address.to_string());
    }
}

// Whether the option `name` (without dashes) takes a value.
bool TakesValue(const std::string& name) {
    return name != "demo" && name != "help";
}

// Sets one option; `where` names it in errors ("--db", "server.conf:3: db").
void Apply(ServerOptions& options, const std::string& name, const std::string& value, const std::string& where) {
    if (name == "listen") SetListen(options, value, where);
    else if (name == "db") options.db = value;
    else if (name == "demo") options.demo = Flag(value, where);
    else if (name == "walk-step") options.walkSeconds = Count(value, where, 0, 86400);
    else if (name == "threads") options.threads = Count(value, where, 1, 64);
    else if (name == "handler-threads") options.handlerThreads = Count(value, where, 1, 256);
    else if (name == "password-threads") options.passwordThreads = Count(value, where, 1, 256);
    else if (name == "db-connections") options.dbConnections = Count(value, where, 1, 1000);
    else if (name == "trusted-proxy") AddProxies(options, value, where);
    else if (name == "ready-file") options.readyFile = value;
    else if (name == "idle-exit") options.idleExitSeconds = Count(value, where, 1, 86400);
    else throw OptionError("unknown option " + where);
}

}  // namespace

void ApplyConfiguration(ServerOptions& options, const std::string& text, const std::string& name) {
    std::istringstream lines(text);
    std::string line;
    bool proxiesFromFile = false;
    for (int number = 1; std::getline(lines, line); ++number) {
        std::string content = Trim(line);
        if (content.empty() || content[0] == '#') continue;
        std::string where = name + ":" + std::to_string(number);
        std::size_t equals = content.find('=');
        if (equals == std::string::npos) throw OptionError(where + ": expected name = value");
        std::string key = Trim(content.substr(0, equals));
        std::string value = Trim(content.substr(equals + 1));
        if (key == "config" || key == "help" || key.empty()) throw OptionError(where + ": unknown option " + key);
        // Several trusted-proxy lines add up; the first one replaces nothing from before the file.
        if (key == "trusted-proxy" && !proxiesFromFile) {
            options.trustedProxies.clear();
            proxiesFromFile = true;
        }
        Apply(options, key, value, where + ": " + key);
    }
}

ServerOptions ParseOptions(const std::vector<std::string>& words) {
    ServerOptions options;
    // The file first, wherever --config stands, so that the command line wins.
    for (std::size_t i = 0; i < words.size() && !IsAdminCommand(words[i]); ++i) {
        if (words[i] != "--config") continue;
        if (i + 1 >= words.size()) throw OptionError("--config needs a value");
        std::ifstream file(words[i + 1], std::ios::binary);
        if (!file) throw OptionError("cannot read the configuration file " + words[i + 1]);
        std::stringstream text;
        text << file.rdbuf();
        ApplyConfiguration(options, text.str(), words[i + 1]);
    }
    bool proxiesFromCommandLine = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (IsAdminCommand(word)) {
            options.command.assign(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
            break;
        }
        if (word == "--help" || word == "-h") {
            options.help = true;
            continue;
        }
        if (word.rfind("--", 0) != 0) throw OptionError("unknown option or command " + word);
        std::string name = word.substr(2);
        if (name == "config") {
            ++i;
            continue;
        }
        if (!TakesValue(name)) {
            Apply(options, name, "yes", word);
            continue;
        }
        if (i + 1 >= words.size()) throw OptionError(word + " needs a value");
        if (name == "trusted-proxy" && !proxiesFromCommandLine) {
            options.trustedProxies.clear();
            proxiesFromCommandLine = true;
        }
        Apply(options, name, words[++i], word);
    }
    return options;
}

}  // namespace pelmora
