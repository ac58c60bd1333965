// Jobs run through the job task against the stand-in service and the run's real OpenSSH, PostgreSQL,
// MariaDB and Redis servers: result shapes and texts, the posted statuses byte for byte, this device's
// access settings, read-only sessions and time limits that leave no session behind.

#include "agent_fixture.h"
#include "platform/text.h"
#include "redisdb/keys.h"
#include "redisdb/session.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace ostrel::agent {
namespace {

TEST_F(Agent, RefusesEveryJobWhileTheAgentIsOffOrTheConnectionIsNotAllowed) {
  const auto pg = profile("database", pg_profile());
  const auto other = profile("database", pg_profile());
  // Never saved here: the service's record of this device says off.
  auto off = run("db_tables", pg, json::object());
  EXPECT_EQ(off.error, std::string(kAgentOff));
  EXPECT_EQ(off.posts, (std::vector<std::string>{R"({"status":"running"})",
                                                 R"({"status":"error","error":"Asistan bu cihazda kapalı"})"}));
  EXPECT_EQ(db_sessions(), 0u);

  // Switched on from the service's side (another device may narrow, never widen), read at job start.
  service().call("POST", "/__control/agent/settings",
                 Json{{"username", user_}, {"deviceId", device_id_}, {"enabled", true}, {"connectionIds", {pg}}});
  EXPECT_EQ(run("db_tables", pg, json::object()).status, "done");

  // Saved here (and so on the service): only the listed connection.
  allow(true, false, {other});
  EXPECT_EQ(run("db_tables", pg, json::object()).error, std::string(kConnectionNotAllowed));
  EXPECT_EQ(run("db_tables", other, json::object()).status, "done");
  allow(false, true);
  EXPECT_EQ(run("ssh_exec", other, json::parse(R"({"command":"true"})")).error, std::string(kAgentOff));

  // A device that is not registered runs nothing.
  {
    auto& sync = app_.state<session::SyncState>();
    std::lock_guard lock(sync.mutex);
    sync.inner.cfg.device_key = "";
  }
  EXPECT_EQ(run("db_tables", pg, json::object()).error, std::string(kNotRegistered));
}

// Switched off (or narrowed) from another device after this one saved its own settings: the service's
// record read before the job wins over what was saved here, and the refused job leaves no trace.
TEST_F(Agent, TheServicesCurrentRecordSwitchesTheAgentOffOverSettingsSavedHere) {
  const auto ssh = ssh_profile();
  const std::filesystem::path home = env_or_fail("OSTREL_SSH_PASSWORD_HOME");
  const std::string marker = testing::unique_name("switched-off");
  const json touch{{"command", "touch " + marker}};
  allow(true, true);

  service().call("POST", "/__control/agent/settings",
                 Json{{"username", user_}, {"deviceId", device_id_}, {"enabled", false}});
  auto off = run("ssh_exec", ssh, touch);
  EXPECT_EQ(off.error, std::string(kAgentOff));
  EXPECT_EQ(off.posts, (std::vector<std::string>{R"({"status":"running"})",
                                                 R"({"status":"error","error":"Asistan bu cihazda kapalı"})"}));

  // Narrowed elsewhere to no connection: the saved "all connections" here does not widen it again.
  service().call(
      "POST", "/__control/agent/settings",
      Json{{"username", user_}, {"deviceId", device_id_}, {"enabled", true}, {"connectionIds", Json::array()}});
  EXPECT_EQ(run("ssh_exec", ssh, touch).error, std::string(kConnectionNotAllowed));

  // The record cannot be read: nothing runs on the strength of the saved settings alone.
  allow(true, true);
  service().fault(
      Json{{"method", "GET"}, {"path", "/api/device-agent/devices"}, {"status", 500}, {"body", ""}, {"times", 1}});
  EXPECT_EQ(run("ssh_exec", ssh, touch).error.value_or("").rfind(kNoSettings, 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(home / marker)) << "a refused job ran its command";

  // Both allow it: the command runs (so the marker test above can see a run).
  EXPECT_EQ(run("ssh_exec", ssh, touch).status, "done");
  EXPECT_TRUE(std::filesystem::exists(home / marker));
}

// A broken or hostile service answers the device list or the connection record with JSON nested 300,000
// levels deep, or with more bytes than a JSON answer may carry: the job fails with a clear text and the
// program runs on: a deep document must not overflow the stack, nor a huge one be read whole.
TEST_F(Agent, DeepOrOversizedServiceAnswersFailTheJobAndNothingElse) {
  const auto ssh = ssh_profile();
  allow(true, true);
  struct Case {
    const char* what;
    const char* path;
    Json generate;
    std::string error_start;
  };
  const std::vector<Case> cases{
      {"deep device list", "/api/device-agent/devices", Json{{"kind", "deep"}, {"size", 300000}, {"wrap", "items"}},
       std::string(kNoSettings) + ": error decoding response body"},
      {"huge device list", "/api/device-agent/devices", Json{{"kind", "huge"}, {"size", (40 << 20)}},
       std::string(kNoSettings) + ": request or response body error"},
      {"deep connection record", "/api/connections/*",
       Json{{"kind", "deep"}, {"size", 300000}, {"wrap", "connectionData"}}, "JSON nested deeper than 512 levels"},
      {"huge connection record", "/api/connections/*", Json{{"kind", "huge"}, {"size", (40 << 20)}},
       "request or response body error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    service().fault(Json{{"method", "GET"}, {"path", c.path}, {"status", 200}, {"generate", c.generate}, {"times", 1}});
    auto out = run("ssh_exec", ssh, json{{"command", "true"}});
    EXPECT_EQ(out.status, "error");
    EXPECT_EQ(out.error.value_or("").rfind(c.error_start, 0), 0u) << out.error.value_or("(none)");
  }
  EXPECT_EQ(run("ssh_exec", ssh, json{{"command", "true"}}).status, "done") << "the agent works on";
}

TEST_F(Agent, PostsRunningThenOneFinalStatusAndAnnouncesTheSame) {
  allow(true, true);
  auto unknown = run("shell", std::nullopt, json::object());
  EXPECT_EQ(unknown.posts, (std::vector<std::string>{R"({"status":"running"})",
                                                     R"({"status":"error","error":"Bilinmeyen iş: shell"})"}));
  ASSERT_EQ(unknown.events.size(), 2u);
  EXPECT_EQ(
      unknown.events[0].dump(),
      R"({"jobId":")" + unknown.events[0]["jobId"].get<std::string>() +
          R"(","kind":"shell","connectionName":"Profil","status":"running","label":"Asistan: Profil'da iş yapıyor","error":null})");
  EXPECT_EQ(unknown.events[1]["status"], "error");

  EXPECT_EQ(run("ssh_exec", std::nullopt, json::object()).error, "İşte bağlantı yok");
  EXPECT_EQ(run("db_query", 999999, json::object()).error, "Bağlantı bilgisi alınamadı (HTTP 404)");
  const auto no_host = profile("ssh", Json{{"host", ""}, {"username", "x"}});
  EXPECT_EQ(run("ssh_exec", no_host, json::parse(R"({"command":"id"})")).error, "Bağlantıda host yok");
  EXPECT_EQ(run("ssh_exec", no_host, json::object()).error, "command yok");
  const auto db_no_host = profile("database", Json{{"dbType", "postgresql"}});
  EXPECT_EQ(run("db_query", db_no_host, json::parse(R"({"query":"select 1"})")).error, "host yok");
  const auto mssql = profile("database", Json{{"type", 2}, {"host", "127.0.0.1"}});
  EXPECT_EQ(run("db_tables", mssql, json::object()).error, "SQL Server bu cihazda henüz desteklenmiyor");
}

TEST_F(Agent, SshExecAnswersTheExitCodeAndBothStreams) {
  allow(true, true);
  const auto ssh = profile("ssh", Json{{"host", env_or_fail("OSTREL_SSH_HOST")},
                                       {"port", env_or_fail("OSTREL_SSH_PORT")},
                                       {"username", env_or_fail("OSTREL_SSH_PASSWORD_USER")},
                                       {"password", env_or_fail("OSTREL_SSH_PASSWORD")}});
  auto done = run("ssh_exec", ssh, json::parse(R"({"command":"printf 'merhaba \\377'; echo hata >&2; exit 3"})"));
  ASSERT_EQ(done.status, "done") << done.error.value_or("");
  EXPECT_EQ(done.result, json::parse(R"({"exitCode":3,"stdout":"merhaba \uFFFD","stderr":"hata\n"})"));

  // A megabyte of output is kept to about 512 KiB by the reader and then cut by the fit.
  auto big = run("ssh_exec", ssh, json::parse(R"({"command":"head -c 1000000 /dev/zero | tr '\\0' 'a'"})"));
  ASSERT_EQ(big.status, "done") << big.error.value_or("");
  EXPECT_EQ(big.result["exitCode"], 0);
  EXPECT_EQ(big.result["stdout"].get<std::string>().size(), kTextLimit);
  EXPECT_EQ(big.result["truncated"], true);

  // The time limit ends a command that does not end by itself, on the server too; the work closes its
  // connection.
  const std::string sleeper = "sleep 300";
  auto slow = run("ssh_exec", ssh, json{{"command", sleeper + "; touch never"}}, 0);
  EXPECT_EQ(slow.error, "Zaman aşımı (5 sn)");
  EXPECT_EQ(slow.posts.size(), 2u);
  EXPECT_EQ(slow.events.size(), 2u);
  const std::string user = env_or_fail("OSTREL_SSH_PASSWORD_USER");
  EXPECT_TRUE(ssh_testing::eventually(
      [&] { return ssh_testing::run("pgrep -u " + user + " -f '^" + sleeper + "$' || true").empty(); },
      std::chrono::seconds(5)))
      << "the command still runs on the server";
}

// The SFTP kinds on the password user's home folder, checked against the files on disk; the transfers
// go through the stand-in's storage and back.
TEST_F(Agent, SftpJobsWorkOnRemoteFilesAndMoveThemThroughTheStorage) {
  allow(true, true);
  const auto ssh = profile("ssh", Json{{"host", env_or_fail("OSTREL_SSH_HOST")},
                                       {"port", env_or_fail("OSTREL_SSH_PORT")},
                                       {"username", env_or_fail("OSTREL_SSH_PASSWORD_USER")},
                                       {"password", env_or_fail("OSTREL_SSH_PASSWORD")}});
  const std::filesystem::path home = env_or_fail("OSTREL_SSH_PASSWORD_HOME");
  const std::string dir = testing::unique_name("sftpjob");
  auto on_disk = [&](const std::string& rel) {
    std::ifstream in(home / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto put_on_disk = [&](const std::string& rel, const std::string& bytes) {
    std::ofstream(home / rel, std::ios::binary) << bytes;
  };
  auto done = [&](const std::string& kind, const json& a) {
    auto out = run(kind, ssh, a);
    EXPECT_EQ(out.status, "done") << kind << ": " << out.error.value_or("");
    return out.result;
  };
  auto failed = [&](const std::string& kind, const json& a) { return run(kind, ssh, a).error.value_or("(done)"); };

  EXPECT_EQ(done("sftp_mkdir", json{{"path", dir}}), json::object());
  EXPECT_EQ(done("sftp_write", json{{"path", dir + "/a.txt"}, {"content", "merhaba ş"}}), json::object());
  EXPECT_EQ(on_disk(dir + "/a.txt"), "merhaba ş");

  EXPECT_EQ(done("sftp_read", json{{"path", dir + "/a.txt"}}),
            json::parse(R"({"content":"merhaba ş","truncated":false})"));
  // A limit inside a two-byte letter drops the letter; the limit may come as a text.
  EXPECT_EQ(done("sftp_read", json{{"path", dir + "/a.txt"}, {"maxBytes", "9"}}),
            json::parse(R"({"content":"merhaba ","truncated":true})"));
  put_on_disk(dir + "/zero.bin", std::string("ab\0cd", 5));
  EXPECT_EQ(failed("sftp_read", json{{"path", dir + "/zero.bin"}}),
            "İkili dosya; metin olarak okunamaz (sftp_fetch ile Dosyalarım'a alın)");
  EXPECT_EQ(done("sftp_read", json{{"path", dir + "/zero.bin"}, {"maxBytes", 2}}),
            json::parse(R"({"content":"ab","truncated":true})"));
  put_on_disk(dir + "/latin.txt", "ba\xfe");
  EXPECT_EQ(failed("sftp_read", json{{"path", dir + "/latin.txt"}}), "İkili ya da UTF-8 olmayan dosya");
  EXPECT_EQ(failed("sftp_read", json{{"path", dir + "/none.txt"}}).rfind("Dosya açılamadı: ", 0), 0u);

  auto listed = done("sftp_list", json{{"path", dir}});
  ASSERT_TRUE(listed["items"].is_array());
  std::map<std::string, json> by_name;
  for (const auto& e : listed["items"]) by_name[e["name"].get<std::string>()] = e;
  ASSERT_EQ(by_name.size(), 3u) << listed.dump();
  EXPECT_EQ(by_name["a.txt"]["isDir"], false);
  EXPECT_EQ(by_name["a.txt"]["size"], 10);
  EXPECT_TRUE(by_name["a.txt"]["modified"].is_number_unsigned());
  EXPECT_EQ(failed("sftp_list", json{{"path", dir + "/nowhere"}}).rfind("Listelenemedi: ", 0), 0u);

  EXPECT_EQ(failed("sftp_rename", json{{"path", dir + "/a.txt"}}), "newPath yok");
  EXPECT_EQ(done("sftp_rename", json{{"path", dir + "/a.txt"}, {"newPath", dir + "/b.txt"}}), json::object());
  EXPECT_FALSE(std::filesystem::exists(home / dir / "a.txt"));
  EXPECT_EQ(on_disk(dir + "/b.txt"), "merhaba ş");
  EXPECT_EQ(failed("sftp_chmod", json{{"path", dir}}), "Bilinmeyen iş: sftp_chmod");

  // To the storage and back under another name; a file the storage does not have changes nothing remote.
  auto fetched = done("sftp_fetch", json{{"path", dir + "/b.txt"}});
  EXPECT_EQ(fetched["fileName"], "b.txt");
  EXPECT_EQ(fetched["size"], 10);
  ASSERT_FALSE(fetched["fileId"].is_null()) << fetched.dump();
  EXPECT_EQ(done("sftp_put", json{{"path", dir + "/c.txt"}, {"fileId", fetched["fileId"]}}), json::object());
  EXPECT_EQ(on_disk(dir + "/c.txt"), "merhaba ş");
  EXPECT_EQ(failed("sftp_put", json{{"path", dir + "/d.txt"}, {"fileId", 987654321}}),
            "Dosyalarım'dan indirilemedi (HTTP 404)");
  EXPECT_FALSE(std::filesystem::exists(home / dir / "d.txt"));
  EXPECT_EQ(failed("sftp_put", json{{"path", dir + "/d.txt"}}), "fileId yok");
  // An endless remote file is refused at the cap instead of filling memory.
  auto endless = run("sftp_fetch", ssh, json{{"path", "/dev/zero"}}, 300);
  EXPECT_EQ(endless.error, std::string(kTransferTooLarge));

  // A folder that is not empty stays; files and then the empty folder go.
  EXPECT_EQ(failed("sftp_delete", json{{"path", dir}}).rfind("Silinemedi: ", 0), 0u);
  for (const char* name : {"b.txt", "c.txt", "zero.bin", "latin.txt"})
    EXPECT_EQ(done("sftp_delete", json{{"path", dir + "/" + name}}), json::object()) << name;
  EXPECT_EQ(done("sftp_delete", json{{"path", dir}}), json::object());
  EXPECT_FALSE(std::filesystem::exists(home / dir));
}

// An SFTP request that the server never answers (a read of a pipe nobody writes to) ends with the job's
// limit: its connection is closed at the deadline, so the job's work ends then instead of waiting for good.
TEST_F(Agent, AnSftpJobPastItsLimitEndsItsConnection) {
  allow(true, true);
  const auto ssh = ssh_profile();
  const std::filesystem::path fifo =
      std::filesystem::path(env_or_fail("OSTREL_SSH_PASSWORD_HOME")) / testing::unique_name("agent-fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0) << std::strerror(errno);
  auto work_ends = [] {
    EXPECT_TRUE(testing::waited_for(
        "the job's work to end", [] { return running_work() == 0; }, std::chrono::seconds(3)));
  };
  auto out = run("sftp_read", ssh, json{{"path", fifo.filename().string()}}, 0, work_ends);
  EXPECT_EQ(out.error, "Zaman aşımı (5 sn)");
  // The server's SFTP process still waits in its open for a writer; one that comes lets it go.
  if (int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); writer >= 0) ::close(writer);
  std::filesystem::remove(fifo);
}

TEST_P(AgentDb, QueriesTablesAndColumnsWithTheirShapes) {
  allow(true, true);
  const auto id = profile("database", db_profile());
  const std::string table = testing::unique_name("agent_t");
  auto setup = run("db_query", id,
                   write("create table " + table + " (id int primary key, name varchar(20) default 'x', note text)"));
  ASSERT_EQ(setup.status, "done") << setup.error.value_or("");
  auto insert = run("db_query", id, write("insert into " + table + " (id, name) values (1,'a'),(2,'b'),(3,'c')"));
  ASSERT_EQ(insert.status, "done") << insert.error.value_or("");
  EXPECT_EQ(insert.result, json::parse(R"({"columns":[],"rows":[],"rowCount":0,"truncated":false,"affected":3})"));

  auto rows =
      run("db_query", id, json{{"query", "  SELECT id, name FROM " + table + " ORDER BY id;"}, {"maxRows", "2"}});
  ASSERT_EQ(rows.status, "done") << rows.error.value_or("");
  EXPECT_EQ(rows.result,
            json::parse(R"({"columns":["id","name"],"rows":[[1,"a"],[2,"b"]],"rowCount":3,"truncated":true})"));
  auto none = run("db_query", id, json{{"query", "select id from " + table + " where id < 0"}});
  EXPECT_EQ(none.result, json::parse(R"({"columns":[],"rows":[],"rowCount":0,"truncated":false})"));

  auto tables = run("db_tables", id, json::object());
  ASSERT_EQ(tables.status, "done") << tables.error.value_or("");
  bool listed = false;
  for (const auto& t : tables.result["tables"])
    if (t["name"] == table) listed = t["type"] == "table";
  EXPECT_TRUE(listed);

  auto columns = run("db_columns", id, json{{"table", table}});
  ASSERT_EQ(columns.status, "done") << columns.error.value_or("");
  ASSERT_EQ(columns.result["columns"].size(), 3u);
  EXPECT_EQ(columns.result["columns"][0]["name"], "id");
  EXPECT_EQ(columns.result["columns"][0]["nullable"], false);
  EXPECT_EQ(columns.result["columns"][0]["default"], nullptr);
  EXPECT_NE(columns.result["columns"][1]["default"].get<std::string>().find("'x'"), std::string::npos);
  EXPECT_EQ(columns.result["columns"][2]["nullable"], true);
  EXPECT_FALSE(columns.result["columns"][0].contains("is_pk"));

  EXPECT_EQ(run("db_columns", id, json::parse(R"({"table":5})")).error, "table yok");
  EXPECT_EQ(run("db_query", id, json::parse(R"({"write":"true"})")).error, "query yok");
  EXPECT_EQ(run("db_drop", id, json::object()).error, "Bilinmeyen iş: db_drop");
  for (const char* q : {R"J({"query":"delete from T"})J", R"J({"query":"(select 1)","write":1})J"})
    EXPECT_EQ(run("db_query", id, json::parse(q)).error,
              "Okuma işi yazma sorgusu içeriyor; onaylı yazma işi gerekiyor");

  // The guard lets explain through; the read-only session refuses what it would change.
  auto refused = run("db_query", id, json{{"query", "explain analyze delete from " + table}});
  EXPECT_EQ(refused.status, "error");
  const bool pg = GetParam() == "postgresql";
  auto mode = run("db_query", id,
                  json{{"query", pg ? "select current_setting('transaction_read_only') as ro"
                                    : "select @@session.tx_read_only as ro"}});
  ASSERT_EQ(mode.status, "done") << mode.error.value_or("");
  EXPECT_EQ(mode.result["rows"][0][0], pg ? json("on") : json(1));
  auto count = run("db_query", id, json{{"query", "select count(*) as n from " + table}});
  ASSERT_EQ(count.status, "done") << count.error.value_or("");
  EXPECT_EQ(count.result["rows"][0][0], 3) << "the rows must be intact";

  run("db_query", id, write("drop table " + table));
  EXPECT_EQ(db_sessions(), 0u);
}

TEST_P(AgentDb, TheTimeLimitEndsAStatementAndItsSession) {
  allow(true, true);
  const auto id = profile("database", db_profile());
  // A statement that outlasts the job's time limit on the server.
  const std::string sleep = GetParam() == "postgresql" ? "select pg_sleep(30)" : "select sleep(30)";
  const auto started = std::chrono::steady_clock::now();
  auto slow = run("db_query", id, json{{"query", sleep}}, 5);
  EXPECT_EQ(slow.error, "Zaman aşımı (5 sn)");
  EXPECT_EQ(slow.posts.size(), 2u);
  // The session's statements are bounded by the job's deadline, so the work ends soon after it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_EQ(db_sessions(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Dialects, AgentDb, ::testing::Values("postgresql", "mariadb"));

TEST_F(Agent, RedisJobsReadListAndRunCommands) {
  allow(true, true);
  const auto id = profile(
      "redis", Json{{"host", "127.0.0.1"}, {"port", std::stoi("0" + env_or_fail("OSTREL_REDIS_PORT"))}, {"db", "3"}});
  const std::string prefix = testing::unique_name("agent:");
  auto set = run("redis_command", id, json{{"command", "SET " + prefix + ":s \"two words\""}});
  ASSERT_EQ(set.status, "done") << set.error.value_or("");
  EXPECT_EQ(set.result, json::parse(R"({"result":"OK"})"));
  run("redis_command", id, json{{"command", "RPUSH " + prefix + ":l a b"}});
  run("redis_command", id, json{{"command", "EXPIRE " + prefix + ":l 100"}});

  auto get = run("redis_get", id, json{{"key", prefix + ":s"}});
  EXPECT_EQ(get.result, json::parse(R"({"type":"string","value":"two words","ttl":-1})"));
  auto missing = run("redis_get", id, json{{"key", prefix + ":none"}});
  EXPECT_EQ(missing.result, json::parse(R"({"type":"none","value":null,"ttl":-2})"));
  EXPECT_EQ(run("redis_get", id, json::parse(R"({"key":5})")).error, "key yok");

  auto keys = run("redis_keys", id, json{{"pattern", prefix + ":*"}});
  ASSERT_EQ(keys.status, "done") << keys.error.value_or("");
  ASSERT_EQ(keys.result["keys"].size(), 2u);
  EXPECT_EQ(keys.result["keys"][0]["key"], prefix + ":l");
  EXPECT_EQ(keys.result["keys"][0]["type"], "list");
  EXPECT_GT(keys.result["keys"][0]["ttl"].get<int>(), 0);
  EXPECT_EQ(keys.result["keys"][1]["ttl"], -1);
  EXPECT_EQ(run("redis_keys", id, json{{"pattern", prefix + ":*"}, {"limit", 0}}).result["keys"].size(), 1u);
  EXPECT_EQ(run("redis_keys", id, json{{"pattern", prefix + ":nothing*"}}).result, json::parse(R"({"keys":[]})"));

  EXPECT_EQ(run("redis_command", id, json{{"command", "GET " + prefix + ":none"}}).result,
            json::parse(R"({"result":null})"));
  EXPECT_EQ(run("redis_command", id, json{{"command", "   "}}).error, "Boş komut");
  EXPECT_EQ(run("redis_command", id, json::object()).error, "command yok");
  EXPECT_EQ(run("redis_command", id, json{{"command", "\"\""}}).status, "error");  // an empty command name
  EXPECT_EQ(run("redis_scan", id, json::object()).error, "Bilinmeyen iş: redis_scan");
  run("redis_command", id, json{{"command", "DEL " + prefix + ":s " + prefix + ":l"}});
  EXPECT_EQ(redis_sessions(), 0u);
}

// A key that is not UTF-8 is listed with its bytes in hex, its type and time to live are those of the
// real key, and redis_get reads it by those bytes.
TEST_F(Agent, RedisKeyJobsNameAKeyThatIsNotUtf8ByItsBytes) {
  allow(true, true);
  const auto port = static_cast<std::uint16_t>(std::stoi("0" + env_or_fail("OSTREL_REDIS_PORT")));
  const auto id = profile("redis", Json{{"host", "127.0.0.1"}, {"port", port}, {"db", "3"}});
  const std::string prefix = testing::unique_name("agent-raw:");
  const std::string key = prefix + ":\xff\xfe";
  // The key is made beside the agent, on a session of the test's own.
  redisdb::RedisState own;
  ASSERT_TRUE(redisdb::redis_connect(own, {.session_id = "t", .host = "127.0.0.1", .port = port, .db = 3}));
  ASSERT_TRUE(redisdb::redis_command(own, "t", {"SET", key, "raw value", "EX", "100"}));

  auto keys = run("redis_keys", id, json{{"pattern", prefix + ":*"}});
  ASSERT_EQ(keys.status, "done") << keys.error.value_or("");
  ASSERT_EQ(keys.result["keys"].size(), 1u) << keys.result.dump();
  const json& entry = keys.result["keys"][0];
  EXPECT_EQ(entry["key"], prefix + ":\xef\xbf\xbd\xef\xbf\xbd") << entry.dump();
  EXPECT_EQ(entry["keyRaw"], text::to_hex(key));
  EXPECT_EQ(entry["type"], "string");
  EXPECT_GT(entry["ttl"].get<int>(), 0);

  auto get = run("redis_get", id, json{{"key", entry["key"]}, {"keyRaw", entry["keyRaw"]}});
  ASSERT_EQ(get.status, "done") << get.error.value_or("");
  EXPECT_EQ(get.result["type"], "string");
  EXPECT_EQ(get.result["value"], "raw value");
  EXPECT_GT(get.result["ttl"].get<int>(), 0);
  EXPECT_EQ(run("redis_get", id, json{{"key", "x"}, {"keyRaw", "f"}}).error, "keyRaw hex değil");

  redisdb::redis_command(own, "t", {"DEL", key});
  redisdb::redis_close(own, "t");
  EXPECT_EQ(redis_sessions(), 0u);
}

// A blocking command past the job's limit: the job's connection is closed at the deadline, so the server
// drops the blocked command and an element pushed afterwards stays in the list (a connection left blocked
// would pop it for a job that has already failed, and with a wait of 0 it stayed blocked for good).
TEST_F(Agent, ARedisJobPastItsLimitLeavesNoCommandWaitingOnTheServer) {
  allow(true, true);
  const auto port = static_cast<std::uint16_t>(std::stoi("0" + env_or_fail("OSTREL_REDIS_PORT")));
  // A database of its own, so that the blocked clients this test counts are its jobs'.
  constexpr int kDb = 7;
  const auto id = profile("redis", Json{{"host", "127.0.0.1"}, {"port", port}, {"db", kDb}});
  redisdb::RedisState own;
  ASSERT_TRUE(redisdb::redis_connect(own, {.session_id = "t", .host = "127.0.0.1", .port = port, .db = kDb}));
  auto blocked_here = [&] {
    auto list = redisdb::redis_command(own, "t", {"CLIENT", "LIST"});
    if (!list || !list->is_string()) return -1;
    int n = 0;
    std::istringstream lines(list->get<std::string>());
    for (std::string line; std::getline(lines, line);)
      if (line.find(" db=" + std::to_string(kDb) + " ") != std::string::npos &&
          line.find(" cmd=blpop ") != std::string::npos)
        ++n;
    return n;
  };

  for (const char* block : {"30", "0"}) {
    SCOPED_TRACE(std::string("BLPOP with a wait of ") + block);
    const std::string key = testing::unique_name("agent-queue:");
    auto pushed_after = [&] {
      EXPECT_TRUE(testing::waited_for(
          "the blocked command to leave the server", [&] { return blocked_here() == 0; }, std::chrono::seconds(3)));
      EXPECT_TRUE(redisdb::redis_command(own, "t", {"RPUSH", key, "after the deadline"}));
    };
    auto out = run("redis_command", id, json{{"command", "BLPOP " + key + " " + block}}, 0, pushed_after);
    EXPECT_EQ(out.error, "Zaman aşımı (5 sn)");
    auto left = redisdb::redis_command(own, "t", {"LRANGE", key, "0", "-1"});
    ASSERT_TRUE(left) << left.error();
    EXPECT_EQ(*left, json::parse(R"(["after the deadline"])")) << "the element went to the job that had failed";
    redisdb::redis_command(own, "t", {"DEL", key});
  }
  EXPECT_EQ(redis_sessions(), 0u);
  redisdb::redis_close(own, "t");
}

TEST_F(Agent, AgentIdentityAndDevicePutAnswerAsTheServiceDoes) {
  auto identity = ssh_testing::dispatch(app_, "agent_identity", json::object());
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ((*identity)["deviceId"], device_id_);
  EXPECT_EQ((*identity)["deviceKey"], device_key_);

  json args = json::object();
  args["deviceId"] = device_id_ + 1000;
  args["body"] = json::parse(R"({"enabled":false,"allowAllConnections":false,"connectionIds":[]})");
  EXPECT_EQ(ssh_testing::dispatch(app_, "agent_device_put", args), std::unexpected(std::string("Cihaz bulunamadı")));
  service().fault(
      Json{{"method", "PUT"}, {"path", "/api/device-agent/devices/*"}, {"status", 500}, {"body", ""}, {"times", 1}});
  args["deviceId"] = device_id_;
  EXPECT_EQ(ssh_testing::dispatch(app_, "agent_device_put", args), std::unexpected(std::string("HTTP 500")));
  auto saved = ssh_testing::dispatch(app_, "agent_device_put", args);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ((*saved)["deviceId"], device_id_);

  {
    auto& sync = app_.state<session::SyncState>();
    std::lock_guard lock(sync.mutex);
    sync.inner.cfg.device_key = "";
  }
  EXPECT_EQ(ssh_testing::dispatch(app_, "agent_identity", json::object()), Result(nullptr));
  EXPECT_FALSE(ssh_testing::dispatch(app_, "agent_run_job", json{{"job", json{{"kind", "x"}}}}).has_value());
}

}  // namespace
}  // namespace ostrel::agent
