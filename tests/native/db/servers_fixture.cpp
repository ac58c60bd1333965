/*
 * Connects the tests to database servers, either the shared ones named by environment variables or
 * a private one started through a script. A Session opens its connection in the constructor and
 * records in `open` whether that worked, so a test checks it before running statements. A
 * PrivateServer reads its settings from the script's output, and the pid it learns there is what
 * freezing and waking work on. Failures are reported to the running test from here, and callers
 * see them as an empty optional or a false flag.
 */
#include "servers.h"

#include "child_process.h"
#include "db/query.h"
#include "test_paths.h"

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace ostrel::db_testing {

// Any type other than "postgresql" reads the MySQL variables, and the type is passed on as given.
// A variable that is set but empty counts as present; a port that is not a number makes stoi
// throw.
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
  // Shared by all sessions of the process, so two that are open at once never have the same id:
  // the first is "test-1", the next "test-2".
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
  // ASSERT leaves only this method; the calling test is marked as failed but goes on.
  ASSERT_TRUE(r.has_value()) << sql << ": " << r.error();
}

struct PrivateServer::Child {
  explicit Child(const std::vector<std::string>& args) : process(args) {}
  ostrel::testing::Child process;
};

PrivateServer::PrivateServer(const std::string& kind) {
  child_ = std::make_unique<Child>(
      std::vector<std::string>{"bash", test_paths::source_dir() + "/tests/native/db/private_server.sh", kind});
  std::map<std::string, std::string> vars;
  // The script prints NAME=value lines and then "ready". The 120 s apply to each line, not to the
  // whole start. If no line comes, `server` stays empty and pid_ stays 0, which turns freeze() and
  // wake() into no-ops.
  for (;;) {
    auto line = child_->process.read_line(std::chrono::seconds(120));
    if (!line) {
      ADD_FAILURE() << "the private " << kind << " server did not start";
      return;
    }
    if (*line == "ready") break;
    // Splits at the first '=', so a value may hold more of them: "A=b=c" gives A the value "b=c".
    auto eq = line->find('=');
    if (eq != std::string::npos) vars[line->substr(0, eq)] = line->substr(eq + 1);
  }
  const std::string prefix = kind == "postgres" ? "OSTREL_PG_" : "OSTREL_MYSQL_";
  pid_ = static_cast<pid_t>(std::stol(vars["SERVER_PID"]));
  server = Server{kind == "postgres" ? "postgresql" : "mariadb",
                  vars[prefix + "HOST"],
                  static_cast<std::uint16_t>(std::stoi(vars[prefix + "PORT"])),
                  vars[prefix + "USER"],
                  vars[prefix + "PASSWORD"],
                  vars[prefix + "DATABASE"]};
}

PrivateServer::~PrivateServer() {
  // A stopped process cannot carry out its own shutdown, so a server still frozen by the test
  // would not end within the wait below.
  wake();
  // The script stops the server once its input ends.
  child_->process.close_input();
  EXPECT_TRUE(child_->process.wait_exit(std::chrono::seconds(60))) << "the private server did not stop";
}

// The main process and its children (PostgreSQL runs one process per connection).
std::vector<pid_t> PrivateServer::processes() const {
  std::vector<pid_t> out;
  // kill() with pid 0 would signal the test's own process group.
  if (pid_ <= 0) return out;
  out.push_back(pid_);
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process can end between the listing and the read; the read then fails (ESRCH), and libstdc++'s
    // stream throws for that whatever its exception mask says.
    std::string text;
    try {
      std::ifstream stat(entry.path() / "stat");
      text.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
    } catch (const std::exception&) { continue; }
    // The second field of stat is the process name in parentheses, and it may hold spaces and
    // parentheses itself, so the fields are counted from the last ')'. From "812 (postgres) S 800
    // ..." the text after ") " is "S 800 ...", giving state S and parent 800.
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    long parent = 0;
    rest >> state >> parent;
    if (parent == pid_) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

void PrivateServer::freeze() {
  // The main process first, so that it starts no new child after the children were counted.
  if (pid_ > 0) ::kill(pid_, SIGSTOP);
  // The list begins with the main process again; a second SIGSTOP changes nothing for it.
  for (pid_t p : processes()) ::kill(p, SIGSTOP);
}

// Does no harm to a server that was never frozen, since SIGCONT leaves a running process running;
// the destructor relies on that.
void PrivateServer::wake() {
  for (pid_t p : processes()) ::kill(p, SIGCONT);
}

}  // namespace ostrel::db_testing
