#include "servers.h"

#include "db/query.h"

#include <atomic>
#include <cstdlib>

namespace ostrel::db_testing {

std::optional<Server> server(const std::string& type) {
  const std::string prefix = type == "postgresql" ? "OSTREL_PG_" : "OSTREL_MYSQL_";
  auto var = [&](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv((prefix + name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
  auto host = var("HOST"), port = var("PORT"), user = var("USER"), password = var("PASSWORD"),
       database = var("DATABASE");
  if (!host || !port || !user || !password || !database) {
    ADD_FAILURE() << prefix << "HOST, _PORT, _USER, _PASSWORD and _DATABASE are not set: run the tests through "
                  << "scripts/test, or start the servers by hand with "
                  << "`source scripts/lib/servers.sh && servers_start postgres mariadb`";
    return std::nullopt;
  }
  return Server{type, *host, static_cast<std::uint16_t>(std::stoi(*port)), *user, *password, *database};
}

Session::Session(const Server& s, db::PoolSettings settings) {
  static std::atomic<int> counter{0};
  id = "test-" + std::to_string(++counter);
  mysql = s.type != "postgresql";
  auto r = db::db_connect(state, id, s.type, s.host, s.port, s.database, s.user, s.password, settings);
  if (!r) {
    ADD_FAILURE() << "connect to " << s.type << ": " << r.error();
    return;
  }
  open = true;
}

Session::~Session() { db::db_close(state, id); }

void Session::script(const std::string& sql) {
  auto r = db::db_run_script(state, id, sql);
  ASSERT_TRUE(r.has_value()) << sql << ": " << r.error();
}

}  // namespace ostrel::db_testing
