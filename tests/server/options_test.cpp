// The command line and the configuration file: every option in either, the command line winning,
// refusals that say where and why, and the configuration that deploy/ ships.
#include "server/options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace pelmora {
namespace {

// The options as one line of text, for comparing whole results in a table.
std::string Describe(const ServerOptions& options) {
    std::string proxies;
    for (const std::string& proxy : options.trustedProxies) proxies += (proxies.empty() ? "" : ",") + proxy;
    std::string command;
    for (const std::string& word : options.command) command += " " + word;
    return options.address + ":" + std::to_string(options.port) + " db=" + options.db + " demo=" +
           (options.demo ? "1" : "0") + " walk=" + std::to_string(options.walkSeconds) + " threads=" +
           std::to_string(options.threads) + "/" + std::to_string(options.handlerThreads) + "/" +
           std::to_string(options.passwordThreads) + " connections=" +
           std::to_string(options.dbConnections) + " proxies=" + proxies + " idle=" +
           std::to_string(options.idleExitSeconds) + " command=" + command;
}

class OptionsTest : public ::testing::Test {
protected:
    OptionsTest() : file_(std::filesystem::temp_directory_path() / ("pelmora-options-" + std::to_string(getpid()))) {}
    ~OptionsTest() override { std::filesystem::remove(file_); }

    std::vector<std::string> WithFile(const std::string& text, std::vector<std::string> words) {
        std::ofstream(file_) << text;
        words.insert(words.begin(), {"--config", file_.string()});
        return words;
    }

    std::filesystem::path file_;
};

TEST_F(OptionsTest, TheCommandLineWinsOverTheFileAndTheFileOverTheDefaults) {
    struct Case {
        const char* file;  // nullptr: no --config
        std::vector<std::string> words;
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, {}, "127.0.0.1:8080 db=var/pelmora.db demo=0 walk=20 threads=2/4/0 connections=0 proxies= idle=0 command="},
        {nullptr,
         {"--listen", "[::1]:9000", "--db", "postgresql://a:b@h:5432/d", "--demo", "--walk-step", "0", "--threads", "3",
          "--handler-threads", "8", "--password-threads", "3", "--db-connections", "20", "--trusted-proxy", "127.0.0.1,::1", "--idle-exit", "5"},
         "::1:9000 db=postgresql://a:b@h:5432/d demo=1 walk=0 threads=3/8/3 connections=20 proxies=127.0.0.1,::1 idle=5 "
         "command="},
        {"# a comment\nlisten = 0.0.0.0:8081\n\ndb = sqlite:/var/lib/pelmora/pelmora.db\ndemo = yes\n"
         "trusted-proxy = 10.0.0.1\ntrusted-proxy = 10.0.0.2\nthreads=4\n",
         {},
         "0.0.0.0:8081 db=sqlite:/var/lib/pelmora/pelmora.db demo=1 walk=20 threads=4/4/0 connections=0 "
         "proxies=10.0.0.1,10.0.0.2 idle=0 command="},
        {"listen = 0.0.0.0:8081\ndb = file.db\ntrusted-proxy = 10.0.0.1\ndemo = on\n",
         {"--db", "other.db", "--trusted-proxy", "127.0.0.1", "--listen", "127.0.0.1:0"},
         "127.0.0.1:0 db=other.db demo=1 walk=20 threads=2/4/0 connections=0 proxies=127.0.0.1 idle=0 command="},
        {"db = file.db\n", {"user", "list"}, "127.0.0.1:8080 db=file.db demo=0 walk=20 threads=2/4/0 connections=0 "
                                             "proxies= idle=0 command= user list"},
        {"demo = no\n", {"backup", "/tmp/copy.db"}, "127.0.0.1:8080 db=var/pelmora.db demo=0 walk=20 threads=2/4/0 "
                                                   "connections=0 proxies= idle=0 command= backup /tmp/copy.db"},
    };
    for (const Case& test : cases) {
        std::vector<std::string> words = test.file ? WithFile(test.file, test.words) : test.words;
        EXPECT_EQ(Describe(ParseOptions(words)), test.expected) << (test.file ? test.file : "(no file)");
    }
}

TEST_F(OptionsTest, RefusalsSayWhereAndWhy) {
    const std::string name = file_.string();
    struct Case {
        const char* file;
        std::vector<std::string> words;
        std::string expected;
    };
    const Case cases[] = {
        {nullptr, {"--listen", "8080"}, "--listen needs ADDR:PORT"},
        {nullptr, {"--threads", "0"}, "--threads needs a number from 1 to 64"},
        {nullptr, {"--db"}, "--db needs a value"},
        {nullptr, {"--colour", "red"}, "unknown option --colour"},
        {nullptr, {"serve"}, "unknown option or command serve"},
        {nullptr, {"--trusted-proxy", "nginx.local"}, "--trusted-proxy needs IP addresses, not \"nginx.local\""},
        {nullptr, {"--config", "/nonexistent/pelmora.conf"}, "cannot read the configuration file /nonexistent/pelmora.conf"},
        {"listen 0.0.0.0:80\n", {}, name + ":1: expected name = value"},
        {"\n# fine\ncolour = red\n", {}, "unknown option " + name + ":3: colour"},
        {"demo = perhaps\n", {}, name + ":1: demo needs yes or no"},
        {"config = other.conf\n", {}, name + ":1: unknown option config"},
        {"idle-exit = 0\n", {}, name + ":1: idle-exit needs a number from 1 to 86400"},
    };
    for (const Case& test : cases) {
        std::vector<std::string> words = test.file ? WithFile(test.file, test.words) : test.words;
        try {
            ParseOptions(words);
            ADD_FAILURE() << "accepted: " << test.expected;
        } catch (const OptionError& error) {
            EXPECT_EQ(std::string(error.what()), test.expected);
        }
    }
}

TEST_F(OptionsTest, TheShippedConfigurationIsAccepted) {
    ServerOptions options = ParseOptions({"--config", std::string(PELMORA_SOURCE_DIR) + "/deploy/server.conf"});
    EXPECT_EQ(Describe(options),
              "127.0.0.1:8081 db=postgresql://pelmora:CHANGE-ME@127.0.0.1:5432/pelmora demo=0 walk=20 threads=2/4/0 "
              "connections=10 proxies=127.0.0.1,::1 idle=0 command=");
}

}  // namespace
}  // namespace pelmora
