// What the service keeps: accounts, sessions, groups, invitations, cells, reports, place marks,
// failed log-ins, settings. Only storage: who may do or see what is decided above it (accounts.h,
// groups.h, visibility.h). One interface, two engines (sqlite_store.h, postgres_store.h), chosen
// by the form of the --db target; every operation may be called from any thread at any time.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace pelmora {

// A problem of the caller's making (a duplicate e-mail, an unknown group), worded for the operator.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failure of the database itself, in the terms both engines share.
class DatabaseError : public std::runtime_error {
public:
    enum class Kind {
        kBusy,         // the database is held by others longer than a request may wait
        kUnavailable,  // it cannot be reached
        kFailed,       // anything else: a fault, a full disk, a broken file
    };
    DatabaseError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
    Kind kind() const { return kind_; }
    // Whether the same request may well succeed a little later (answered "busy", 503).
    bool Transient() const { return kind_ != Kind::kFailed; }

private:
    Kind kind_;
};

struct User {
    std::int64_t id = 0;
    std::string email;
    std::string passwordHash;  // Argon2id of the phone's MD5 of the password (passwords.h)
    std::string name;
    int mode = 0;
    int rate = 0;
    int visibility = 0;
    int privateTime = 0;
    int forceGps = 0;
    int levelGps = 0;
    std::optional<int> methodUse;
    bool disabled = false;
};

struct CellKey {
    std::int64_t mnc = 0;
    std::int64_t lac = 0;
    std::int64_t cid = 0;
};

inline bool operator<(const CellKey& a, const CellKey& b) {
    return std::tie(a.mnc, a.lac, a.cid) < std::tie(b.mnc, b.lac, b.cid);
}
inline bool operator==(const CellKey& a, const CellKey& b) {
    return a.mnc == b.mnc && a.lac == b.lac && a.cid == b.cid;
}
struct CellKeyHash {
    std::size_t operator()(const CellKey& key) const noexcept {
        return std::hash<std::int64_t>()((key.mnc * 1000003 + key.lac) * 1000003 + key.cid);
    }
};

// The country whose cells the service uses unless the setting mcc names another: Russia.
constexpr std::int64_t kDefaultCountryCode = 250;

// A cell of the table: its country (mcc) and the numbers the phone sends, where it is, and its address
// line as the phones show it ("Москва, ул. Тверская, 7"; empty while nobody has named the place).
struct Cell {
    CellKey key;
    double lat = 0;
    double lon = 0;
    std::string address;
    std::int64_t mcc = kDefaultCountryCode;
};

// What the store made of a batch of imported cells.
struct CellImportCounts {
    std::int64_t added = 0;
    std::int64_t updated = 0;    // a place or an address that changed
    std::int64_t unchanged = 0;
    std::int64_t closedMissing = 0;  // cells the phones had met unknown, known now
};

// A cell the phones met that the table does not have: when, how often, by how many phones.
struct MissingCell {
    std::int64_t mcc = 0;
    CellKey key;
    std::int64_t firstSeen = 0;
    std::int64_t lastSeen = 0;
    std::int64_t reports = 0;
    std::int64_t phones = 0;
};

// What one server saw of an unknown cell since it last told the store, and the phones that met it,
// told apart by a keyed hash of the account and the cell, never by who they are.
struct MissingSighting {
    MissingCell seen;
    std::vector<std::string> phones;
};

// A known cell a report met without an address: the geocoder takes these first.
struct AddressWanted {
    std::int64_t mcc = 0;
    CellKey key;
    std::int64_t seen = 0;
};

// A cell waiting for its address, how often asking for it has failed so far, and whether a report
// wanted it.
struct GeocodingTask {
    Cell cell;
    int failures = 0;
    bool wanted = false;
};

struct Coordinates {
    double lat = 0;
    double lon = 0;
};

// The last location report of a user: the three dominant cells, front first.
struct Position {
    CellKey cells[3];
    std::int64_t delta = 0;
    std::optional<Coordinates> where;
    std::int64_t reportedAt = 0;
};

// Place mark scopes: who besides the owner sees the mark.
enum MarkScope { kScopeOwner = 0, kScopeEverybody = 1, kScopeMyGroups = 2, kScopeOneGroup = 3 };

struct Mark {
    std::int64_t id = 0;
    std::int64_t userId = 0;
    CellKey cell;
    int scope = kScopeOwner;
    std::optional<std::int64_t> groupId;
    std::string title;
    std::string street;
    std::string number;
    std::string build;
    std::string tags;
    std::int64_t savedAt = 0;
};

struct GroupSummary {
    std::int64_t id = 0;
    std::string title;
    int memberCount = 0;
    std::optional<std::int64_t> ownerId;  // none: a group the administrator runs
};

struct Invitation {
    std::int64_t groupId = 0;
    std::optional<std::int64_t> createdBy;
    std::int64_t expiresAt = 0;
    bool used = false;
};

// Marks at some cells, latest saved first, with the groups of each of their owners: what the
// audience of a mark is judged by.
struct MarksWithOwners {
    std::vector<Mark> marks;
    std::map<std::int64_t, std::vector<std::int64_t>> ownerGroups;
};

// Everything a viewer's group list is made of, read at once from one snapshot in a fixed number of
// queries however many people the groups hold. What of it the viewer may see is decided above.
struct GroupCircle {
    std::vector<GroupSummary> groups;  // the viewer's, in the order they were made
    struct Membership {
        std::int64_t groupId = 0;
        User member;  // what is shown of them: id, email, name, visibility and private time only
        std::optional<Position> position;  // their last report
    };
    std::vector<Membership> members;  // group by group, by name; the viewer among them
    // The known cells among those reports, as the store keeps them in memory.
    std::unordered_map<CellKey, std::shared_ptr<const Cell>, CellKeyHash> cells;
    MarksWithOwners marks;  // at the front cells of those reports
};

// Who may sign up on the web.
enum class Registration { kOpen, kInvite, kClosed };

// Visibility states a user chooses.
enum Visibility { kVisibleToAll = 0, kVisibleToGroups = 1, kInvisible = 2, kSwitchedOff = 3 };

// The service-wide settings, kept in the database so that they change without a restart and are
// the same for every server on it.
struct ServerSettings {
    int reportInterval = 300;              // "timer" of every accepted report, seconds
    std::vector<int> methods{1, 2, 3};     // cell-reading methods offered at the handshake
    std::int64_t tokenLifetime = 86400;    // seconds a token lives after its last use
    std::string updateUrl;                 // where a newer client is; offered when set
    std::string host;                      // another server for the clients to use; empty: this one
    bool suspended = false;                // refuse every log-in with "service suspended"
    int minClientVersion = 1;              // older client versions are told to update
    Registration registration = Registration::kOpen;
    // The map's tile address, {z}/{x}/{y} (and {s}) as Leaflet fills them in.
    std::string mapTiles = "https://tile.openstreetmap.org/{z}/{x}/{y}.png";
    // The web site's address for the links it hands out (invitations); empty: the address the
    // request came to.
    std::string siteAddress;
    // The country the service serves: of cells with the same mnc, lac and cid in several countries
    // (the phone sends no country code), those of this one are used.
    std::int64_t mcc = kDefaultCountryCode;
    // A reverse geocoder speaking Nominatim's API (http://HOST[:PORT][/PATH]); empty: none.
    std::string geocoder;
};

// A task that only one server of those sharing a database may run at a time (the demo walker).
class ExclusiveRole {
public:
    virtual ~ExclusiveRole() = default;
    // False once the role is lost (the database went away): the task must stop and take it again.
    virtual bool StillHeld() = 0;
};

enum class RoleName { kDemoWalker };

class Store {
public:
    virtual ~Store() = default;

    // What the store is, for people: "SQLite database var/pelmora.db", without any password.
    virtual std::string Describe() const = 0;
    virtual int SchemaVersion() = 0;
    // Nothing while the database answers; what is wrong otherwise.
    virtual std::optional<std::string> CheckHealth() = 0;
    // A consistent copy of the database in `file` while the service goes on writing to it.
    virtual void Backup(const std::string& file) = 0;
    // The role when no other server holds it; nothing otherwise.
    virtual std::unique_ptr<ExclusiveRole> TakeRole(RoleName role) = 0;

    // Accounts. `email` is already normalised, `passwordHash` made by HashPassword.
    virtual std::int64_t AddUser(const std::string& email, const std::string& passwordHash, const std::string& name,
                                 std::int64_t now) = 0;
    virtual std::optional<User> FindUser(const std::string& email) = 0;
    virtual std::optional<User> GetUser(std::int64_t id) = 0;
    virtual std::vector<User> ListUsers() = 0;
    virtual void SetPassword(std::int64_t userId, const std::string& passwordHash) = 0;
    virtual void UpdateTerminal(std::int64_t userId, const std::string& model, const std::string& firmware,
                                const std::string& subscriber) = 0;
    virtual void SetName(std::int64_t userId, const std::string& name) = 0;
    virtual void SetRate(std::int64_t userId, int rate) = 0;
    virtual void SetPrivateTime(std::int64_t userId, int privateTime) = 0;
    virtual void SetVisibility(std::int64_t userId, int visibility) = 0;
    virtual void SetMethodUse(std::int64_t userId, int method) = 0;
    virtual void SetDisabled(std::int64_t userId, bool disabled) = 0;
    // Removes the account with its sessions, memberships, place and marks.
    virtual void DeleteUser(std::int64_t userId) = 0;

    // Sessions, found by the SHA-256 of their token (`kind`: "phone", "web" or "api"). Sessions unused
    // for `lifetime` seconds are cleared out when one is opened; using one renews it. A use is written
    // when the one written before is SessionUseStep(lifetime) old or older: a phone's burst of requests
    // costs one write, and a session ends at most that step before `lifetime` after its very last use.
    virtual void OpenSession(const std::string& tokenHash, std::int64_t userId, const std::string& kind,
                             std::int64_t now, std::int64_t lifetime) = 0;
    // The user of a live session, read with it at once.
    virtual std::optional<User> SessionUser(const std::string& tokenHash, std::int64_t now,
                                            std::int64_t lifetime) = 0;
    virtual void CloseSession(const std::string& tokenHash) = 0;
    // Every session of the user but the one given (empty: all of them).
    virtual void CloseSessionsOf(std::int64_t userId, const std::string& keptTokenHash) = 0;
    virtual std::int64_t SessionCount() = 0;
    // Sessions used at `since` or later.
    virtual std::int64_t ActiveSessionCount(std::int64_t since) = 0;

    // Groups, in the order they were created; titles are unique per owner. Nothing when the owner
    // already has a group of that title.
    virtual std::optional<std::int64_t> AddGroup(const std::string& title, std::optional<std::int64_t> ownerId,
                                                 std::int64_t now) = 0;
    virtual std::optional<GroupSummary> GetGroup(std::int64_t groupId) = 0;
    virtual std::vector<GroupSummary> FindGroups(const std::string& title) = 0;
    virtual std::vector<GroupSummary> ListGroups() = 0;
    // False when the owner already has another group of that title.
    virtual bool RenameGroup(std::int64_t groupId, const std::string& title) = 0;
    virtual void SetGroupOwner(std::int64_t groupId, std::optional<std::int64_t> ownerId) = 0;
    // Removes the group with its memberships, invitations and the marks shown only to it.
    virtual void DeleteGroup(std::int64_t groupId) = 0;
    virtual void AddMember(std::int64_t groupId, std::int64_t userId, std::int64_t now) = 0;
    virtual void RemoveMember(std::int64_t groupId, std::int64_t userId) = 0;
    virtual bool IsMember(std::int64_t groupId, std::int64_t userId) = 0;
    virtual std::vector<GroupSummary> GroupsOf(std::int64_t userId) = 0;
    virtual std::vector<std::int64_t> GroupIdsOf(std::int64_t userId) = 0;
    // By name; MemberIdsByJoining in the order they joined.
    virtual std::vector<User> MembersOf(std::int64_t groupId) = 0;
    virtual std::vector<std::int64_t> MemberIdsByJoining(std::int64_t groupId) = 0;
    // The viewer's groups with their members, places and the marks there (see GroupCircle), the
    // places among the cells of the country `mcc`.
    virtual GroupCircle CircleOf(std::int64_t viewerId, std::int64_t mcc) = 0;

    // Invitations, found by the SHA-256 of their code.
    virtual void AddInvitation(const std::string& codeHash, std::int64_t groupId,
                               std::optional<std::int64_t> createdBy, std::int64_t now, std::int64_t expiresAt) = 0;
    virtual std::optional<Invitation> FindInvitation(const std::string& codeHash) = 0;
    // Marks the invitation used by the user, unless it is used already or expired; false then.
    virtual bool ClaimInvitation(const std::string& codeHash, std::int64_t userId, std::int64_t now) = 0;

    // Cells, by country and the numbers the phone sends: a known cell's place and address line.
    // Adds the cell or updates it (ImportCells of one).
    void PutCell(const Cell& cell) { ImportCells({cell}); }
    virtual std::optional<Cell> FindCell(std::int64_t mcc, const CellKey& key) = 0;
    virtual std::int64_t CellCount() = 0;
    // Adds or updates the cells in one transaction; the missing cells among them are missing no
    // more. A cell with an address takes it (the operator's word); one without keeps its own, unless
    // it was the geocoder's and the cell has moved: then the place is named again.
    virtual CellImportCounts ImportCells(const std::vector<Cell>& cells) = 0;

    // Reports: the user's last three cells; the position is estimated from the cells of the country
    // `mcc` that the store knows, which are returned, front first (nothing for an unknown cell).
    using KnownCells = std::array<std::optional<Cell>, 3>;
    virtual KnownCells RecordReport(std::int64_t userId, std::int64_t mcc, const CellKey (&cells)[3],
                                    std::int64_t delta, std::int64_t now) = 0;
    virtual std::optional<Position> PositionOf(std::int64_t userId) = 0;

    // Cells the phones met unknown and known cells they met without an address, gathered by a
    // server and written at once. Unknown cells that have become known meanwhile are left out.
    virtual void RecordSightings(const std::vector<MissingSighting>& missing,
                                 const std::vector<AddressWanted>& wanted) = 0;
    // The missing cells met by the most phones first, then by the most reports; at most `limit`.
    virtual std::vector<MissingCell> MissingCells(std::int64_t limit) = 0;

    // Naming places. Of the country's cells without an address that may be asked about at `now`:
    // the one a report wanted first, or (`wantedOnly` false, when none is wanted) the next after
    // `after` in the order of their numbers.
    virtual std::optional<GeocodingTask> NextCellToGeocode(std::int64_t mcc, bool wantedOnly, std::int64_t now,
                                                           const std::optional<CellKey>& after) = 0;
    // The geocoder's earlier answer for a point of the grid (GeocodeGrid); empty text: nothing there.
    virtual std::optional<std::string> CachedPlace(std::int64_t latKey, std::int64_t lonKey) = 0;
    // The address for a cell (empty: the geocoder knows nothing there), kept for its point of the grid
    // as well; a cell that got an address meanwhile keeps that.
    virtual void SavePlace(const Cell& cell, std::int64_t latKey, std::int64_t lonKey, const std::string& address,
                           std::int64_t now) = 0;
    // The cell is not asked about again before `until`.
    virtual void PostponeGeocoding(const Cell& cell, std::int64_t until) = 0;
    // The geocoder's one turn among every server and command on the database: 0 when `holder` has
    // it now, for at most `leaseMs` (should it never give it back); otherwise how many milliseconds
    // until it may be free. Times are the database's own clock, the same for every server.
    virtual std::int64_t TakeGeocoderTurn(const std::string& holder, std::int64_t leaseMs) = 0;
    // Gives the turn back; nobody may take it for `pauseMs`.
    virtual void EndGeocoderTurn(const std::string& holder, std::int64_t pauseMs) = 0;

    // A random secret of this database by its name, made on first use, the same for every server.
    virtual std::string Secret(const std::string& name) = 0;

    // Place marks: one per user and cell; saving again at the same cell replaces the mark, keeping its id.
    virtual std::int64_t SaveMark(const Mark& mark, std::int64_t now) = 0;
    // Deletes the mark when it is the user's own; false for another's mark or an unknown id.
    virtual bool DeleteMark(std::int64_t userId, std::int64_t markId) = 0;
    // The user's marks shown only to one group.
    virtual void DeleteGroupMarks(std::int64_t userId, std::int64_t groupId) = 0;
    // Every mark at a cell, whoever may see it, with its owner's groups; the user's own marks, the
    // latest saved first.
    virtual MarksWithOwners MarksAt(const CellKey& cell) = 0;
    virtual std::vector<Mark> MarksOf(std::int64_t userId) = 0;
    virtual std::int64_t MarkCount() = 0;

    // Failed log-ins: which address, from which client (its network address), when.
    virtual void RecordLoginFailure(const std::string& address, const std::string& client, std::int64_t now) = 0;
    // The times of the failures since `since`, oldest first, for an address or from a client.
    virtual std::vector<std::int64_t> LoginFailuresOfAddress(const std::string& address, std::int64_t since) = 0;
    virtual std::vector<std::int64_t> LoginFailuresOfClient(const std::string& client, std::int64_t since) = 0;
    // Forgets the failures of this address from this client only, and every failure before `before`.
    virtual void ClearLoginFailures(const std::string& address, const std::string& client, std::int64_t before) = 0;

    // The settings as the database held them at most kSettingsFreshFor ago: a change made through this
    // store shows at once, one made by another server or an administration command within that time.
    ServerSettings Settings();
    static constexpr std::chrono::milliseconds kSettingsFreshFor{1000};
    // Validates and stores one setting by its name (report_interval, methods, token_lifetime,
    // update_url, host, suspended, min_client_version, registration, map_tiles, site_address, mcc,
    // geocoder).
    void SetSetting(const std::string& key, const std::string& value);
    static std::vector<std::pair<std::string, std::string>> DescribeSettings(const ServerSettings& settings);

    // Runs `work` as one transaction: all of its writes or none. Calls of the store from `work` on
    // the same thread join it, and so does InTransaction itself. A transaction that meets another
    // one's writes may be run again from the start, so `work` changes nothing but the store.
    virtual void InTransaction(const std::function<void()>& work) = 0;

protected:
    // Every stored setting as it was written.
    virtual std::vector<std::pair<std::string, std::string>> SettingValues() = 0;
    virtual void PutSetting(const std::string& key, const std::string& value) = 0;
    // Whether this thread is inside a transaction of this store: what it reads there may yet be undone.
    virtual bool InTransactionOnThisThread() const = 0;

private:
    std::mutex settingsMutex_;  // guards the two below
    std::optional<ServerSettings> settings_;
    std::chrono::steady_clock::time_point settingsRead_;
};

// How old the written use of a session may grow before a use is written again: a minute, or a sixtieth
// of a lifetime shorter than an hour.
constexpr std::int64_t SessionUseStep(std::int64_t lifetime) {
    return lifetime / 60 < 60 ? lifetime / 60 : 60;
}

// How many connections a store may open (the PostgreSQL pool); SQLite opens one per thread.
struct StoreOptions {
    unsigned connections = 10;
};

// Opens the store named by `target`: "postgresql://USER:PASSWORD@HOST:PORT/DBNAME" (or
// "postgres://…") is PostgreSQL, "sqlite:PATH" or any other text a SQLite file. The schema is
// created or upgraded on opening. Throws DatabaseError.
std::unique_ptr<Store> OpenStore(const std::string& target, const StoreOptions& options = StoreOptions());
bool IsPostgresTarget(const std::string& target);

// Statements run by any store on the calling thread so far: lets a test count the queries of one
// request.
std::int64_t StatementsRunOnThisThread();

}  // namespace pelmora
