#include "db/my_connection.h"

#include "db/my_cell.h"
#include "db/pool.h"
#include "db/socket_deadline.h"

#include <mysql.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <mutex>
#include <thread>

namespace ostrel::db {
namespace {

struct StmtClose {
  void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
using StmtPtr = std::unique_ptr<MYSQL_STMT, StmtClose>;

// Client error codes of a connection that is gone: the server went away, or the connection was lost
// during a query (also when its socket was shut down).
bool connection_lost(unsigned code) { return code == 2006 || code == 2013 || code == 2055; }

// Parameter buffers that stay in place while the statement runs.
struct Params {
  std::vector<MYSQL_BIND> binds;
  std::vector<std::string> texts;
  std::vector<long long> integers;
  std::vector<unsigned long long> unsigneds;
  std::vector<double> reals;
  std::vector<signed char> flags;

  explicit Params(const std::vector<json>& values) {
    const std::size_t n = values.size();
    binds.assign(n, MYSQL_BIND{});
    texts.resize(n);
    integers.resize(n);
    unsigneds.resize(n);
    reals.resize(n);
    flags.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const json& v = values[i];
      MYSQL_BIND& b = binds[i];
      switch (v.type()) {
        case json::value_t::null: b.buffer_type = MYSQL_TYPE_NULL; break;
        case json::value_t::boolean:
          flags[i] = v.get<bool>() ? 1 : 0;
          b.buffer_type = MYSQL_TYPE_TINY;
          b.buffer = &flags[i];
          break;
        case json::value_t::number_integer:
          integers[i] = v.get<long long>();
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &integers[i];
          break;
        case json::value_t::number_unsigned:
          unsigneds[i] = v.get<unsigned long long>();
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &unsigneds[i];
          b.is_unsigned = 1;
          break;
        case json::value_t::number_float:
          reals[i] = v.get<double>();
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = &reals[i];
          break;
        case json::value_t::binary: {
          const auto& bytes = v.get_binary();
          texts[i].assign(bytes.begin(), bytes.end());
          b.buffer_type = MYSQL_TYPE_BLOB;
          b.buffer = texts[i].data();
          b.buffer_length = texts[i].size();
          break;
        }
        default:
          texts[i] = v.is_string() ? v.get<std::string>() : v.dump(-1, ' ', false, json::error_handler_t::replace);
          b.buffer_type = MYSQL_TYPE_STRING;
          b.buffer = texts[i].data();
          b.buffer_length = texts[i].size();
      }
    }
  }
};

// Result buffers of one statement, one per column, bound by kind.
struct ResultBuffers {
  std::vector<MyColumn> columns;
  std::vector<MyCell> cells;
  std::vector<MYSQL_BIND> binds;

  explicit ResultBuffers(MYSQL_RES* meta) {
    const unsigned n = mysql_num_fields(meta);
    MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    columns.resize(n);
    cells.resize(n);
    binds.assign(n, MYSQL_BIND{});
    for (unsigned i = 0; i < n; ++i) {
      columns[i].name = std::string(fields[i].name, fields[i].name_length);
      columns[i].kind = my_kind(fields[i]);
      columns[i].bits = fields[i].length;
      columns[i].binary = fields[i].charsetnr == 63;
      bind(i, fields[i]);
    }
  }

  void bind(unsigned i, const MYSQL_FIELD& field) {
    MYSQL_BIND& b = binds[i];
    MyCell& c = cells[i];
    b = MYSQL_BIND{};
    b.is_null = &c.is_null;
    b.error = &c.error;
    b.length = &c.length;
    switch (columns[i].kind) {
      case MyKind::Signed:
      case MyKind::Unsigned:
      case MyKind::Year:
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &c.integer;
        b.is_unsigned = (field.flags & UNSIGNED_FLAG) ? 1 : 0;
        break;
      case MyKind::Float:
        b.buffer_type = MYSQL_TYPE_FLOAT;
        b.buffer = &c.single;
        break;
      case MyKind::Double:
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &c.real;
        break;
      case MyKind::DateTime:
      case MyKind::Date:
      case MyKind::Time:
        b.buffer_type = field.type;
        b.buffer = &c.time;
        b.buffer_length = sizeof c.time;
        break;
      case MyKind::Decimal:
      case MyKind::Bits:
      case MyKind::Text:
      case MyKind::Other:
        if (c.bytes.size() < 64) c.bytes.resize(64);
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = c.bytes.data();
        b.buffer_length = c.bytes.size();
        break;
    }
  }
  bool is_bytes(std::size_t i) const { return binds[i].buffer_type == MYSQL_TYPE_STRING; }
};

class MyConnection final : public Connection {
 public:
  MyConnection(MYSQL* m, std::shared_ptr<const ConnectOptions> options, bool tracked)
      : m_(m),
        fd_(static_cast<int>(mysql_get_socket(m))),
        thread_id_(mysql_thread_id(m)),
        options_(std::move(options)),
        tracked_(tracked) {}
  ~MyConnection() override { goodbye(); }

  std::expected<Table, std::string> fetch(const std::string& sql, const std::vector<json>& params) override {
    Table t;
    auto done = each_row(sql, params, [&](const std::vector<std::string>& columns, std::vector<json>& cells) {
      if (t.columns.empty()) {
        t.columns = columns;
        t.width = columns.size();
      }
      for (auto& c : cells) t.cells.push_back(std::move(c));
    });
    if (!done) return std::unexpected(done.error());
    return t;
  }

  std::expected<void, std::string> each_row(
      const std::string& sql, const std::vector<json>& params,
      const std::function<void(const std::vector<std::string>& columns, std::vector<json>& cells)>& each) override {
    std::vector<json> cells;
    return each_my_row(sql, params, [&](const std::vector<std::string>& names, const MyRow& row) {
      cells.resize(names.size());
      for (std::size_t i = 0; i < names.size(); ++i) cells[i] = my_cell(row, i);
      each(names, cells);
    });
  }

  std::expected<void, std::string> each_my_row(
      const std::string& sql, const std::vector<json>& params,
      const std::function<void(const std::vector<std::string>& columns, const MyRow& row)>& each) override {
    auto done = run(sql, params, [&](MYSQL_STMT* stmt, MYSQL_RES* meta) -> std::optional<std::string> {
      ResultBuffers rb(meta);
      MYSQL_FIELD* fields = mysql_fetch_fields(meta);
      if (mysql_stmt_bind_result(stmt, rb.binds.data())) return failure(stmt);
      std::vector<std::string> names;
      for (const auto& c : rb.columns) names.push_back(c.name);
      for (;;) {
        int rc = mysql_stmt_fetch(stmt);
        if (rc == MYSQL_NO_DATA) break;
        if (rc == 1) return failure(stmt);
        if (rc == MYSQL_DATA_TRUNCATED) {
          bool rebind = false;
          for (unsigned i = 0; i < rb.columns.size(); ++i) {
            MyCell& c = rb.cells[i];
            if (!rb.is_bytes(i) || c.is_null || c.length <= rb.binds[i].buffer_length) continue;
            c.bytes.resize(c.length);
            rb.bind(i, fields[i]);
            if (mysql_stmt_fetch_column(stmt, &rb.binds[i], i, 0)) return failure(stmt);
            rebind = true;
          }
          if (rebind && mysql_stmt_bind_result(stmt, rb.binds.data())) return failure(stmt);
        }
        each(names, MyRow{rb.columns, rb.cells});
      }
      return std::nullopt;
    });
    if (!done) return std::unexpected(done.error());
    return {};
  }

  std::expected<std::uint64_t, std::string> execute(const std::string& sql, const std::vector<json>& params) override {
    bool had_rows = false;
    auto done = run(sql, params, [&](MYSQL_STMT* stmt, MYSQL_RES*) -> std::optional<std::string> {
      had_rows = true;
      if (mysql_stmt_store_result(stmt)) return failure(stmt);
      mysql_stmt_free_result(stmt);
      return std::nullopt;
    });
    if (!done) return std::unexpected(done.error());
    return had_rows ? 0 : *done;
  }

  std::expected<std::uint64_t, std::string> script(const std::string& sql) override {
    if (mysql_real_query(m_, sql.data(), sql.size())) return std::unexpected(failure());
    std::uint64_t total = 0;
    for (;;) {
      if (MYSQL_RES* res = mysql_store_result(m_)) {
        mysql_free_result(res);
      } else if (mysql_field_count(m_) == 0) {
        my_ulonglong n = mysql_affected_rows(m_);
        if (n != static_cast<my_ulonglong>(-1)) total += n;
      } else {
        return std::unexpected(failure());
      }
      note_state();
      int next = mysql_next_result(m_);
      if (next == -1) break;
      if (next > 0) return std::unexpected(failure());
    }
    return total;
  }

  bool ping() override {
    if (!m_ || mysql_ping(m_) != 0) {
      if (m_) failure();
      return false;
    }
    return true;
  }

  int socket() const override { return fd_; }

  void cancel() override {
    // KILL QUERY on a connection of its own, bounded like any other check: a server that stopped
    // answering takes neither the connection nor the statement.
    std::thread([options = options_, id = thread_id_] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      auto killer = open_mysql(options, deadline);
      if (!killer) return;
      SocketDeadline limit((*killer)->socket(), deadline);
      (void)(*killer)->script("KILL QUERY " + std::to_string(id));
    }).detach();
  }

  bool in_transaction() override { return m_ && (server_status() & SERVER_STATUS_IN_TRANS); }
  bool autocommit() override { return !m_ || (server_status() & SERVER_STATUS_AUTOCOMMIT); }

  // The server reports each statement that changed the session's state (variables, the current
  // database, temporary tables, prepared statements); without that report nothing can be told apart.
  bool holds_session_state() override { return in_transaction() || !autocommit() || state_changed_ || !tracked_; }
  void mark_baseline() override { state_changed_ = false; }
  bool broken() const override { return !m_ || lost_; }

  bool make_clean() override {
    if (!m_) return false;
    while (mysql_more_results(m_)) {
      if (mysql_next_result(m_) > 0) return false;
      if (MYSQL_RES* res = mysql_store_result(m_)) mysql_free_result(res);
    }
    unsigned status = 0;
    mariadb_get_infov(m_, MARIADB_CONNECTION_SERVER_STATUS, &status);
    if (status & SERVER_STATUS_IN_TRANS) return mysql_rollback(m_) == 0;
    return true;
  }

  void goodbye() override {
    if (m_) mysql_close(m_);  // sends COM_QUIT
    m_ = nullptr;
  }

 private:
  // Prepares and runs one statement; `on_rows` reads a result set when the statement has one. Gives the
  // rows affected.
  template <class OnRows>
  std::expected<std::uint64_t, std::string> run(const std::string& sql, const std::vector<json>& params,
                                                OnRows on_rows) {
    StmtPtr stmt{mysql_stmt_init(m_)};
    if (!stmt) return std::unexpected(mysql_error(m_));
    if (mysql_stmt_prepare(stmt.get(), sql.data(), sql.size())) return std::unexpected(failure(stmt.get()));
    Params p(params);
    if (!p.binds.empty() && mysql_stmt_bind_param(stmt.get(), p.binds.data()))
      return std::unexpected(failure(stmt.get()));
    if (mysql_stmt_execute(stmt.get())) return std::unexpected(failure(stmt.get()));
    std::uint64_t affected = 0;
    for (;;) {
      if (MYSQL_RES* meta = mysql_stmt_result_metadata(stmt.get())) {
        auto refused = on_rows(stmt.get(), meta);
        mysql_free_result(meta);
        mysql_stmt_free_result(stmt.get());
        if (refused) return std::unexpected(*refused);
      } else {
        my_ulonglong n = mysql_stmt_affected_rows(stmt.get());
        if (n != static_cast<my_ulonglong>(-1)) affected += n;
      }
      int next = mysql_stmt_next_result(stmt.get());
      if (next == -1) break;
      if (next > 0) return std::unexpected(failure(stmt.get()));
    }
    note_state();
    return affected;
  }

  unsigned server_status() const {
    unsigned status = 0;
    mariadb_get_infov(m_, MARIADB_CONNECTION_SERVER_STATUS, &status);
    return status;
  }

  // After each statement that succeeded: whether it changed the session's state.
  void note_state() {
    if (server_status() & SERVER_SESSION_STATE_CHANGED) state_changed_ = true;
  }

  // The text of a statement's failure. Connector/C leaves an error that arrives in place of a row (the
  // server interrupting a statement past max_statement_time or by KILL QUERY, for one) on the connection
  // only, with the statement's own text empty; the user must still see the server's words.
  std::string failure(MYSQL_STMT* s = nullptr) {
    const unsigned code = s && mysql_stmt_errno(s) ? mysql_stmt_errno(s) : mysql_errno(m_);
    if (connection_lost(code)) lost_ = true;
    std::string text = "MySQL error " + std::to_string(code);
    if (const char* own = s ? mysql_stmt_error(s) : nullptr; own && *own) text = own;
    else if (const char* conn = mysql_error(m_); conn && *conn) text = conn;
    // An error answer carries no status, and some failures (a deadlock's victim) roll the whole
    // transaction back: the status the connection reports must be the server's, not the one before.
    if (!lost_ && (server_status() & SERVER_STATUS_IN_TRANS) && mysql_query(m_, "DO 0") != 0)
      if (connection_lost(mysql_errno(m_))) lost_ = true;
    return text;
  }

  MYSQL* m_;
  const int fd_;
  const unsigned long thread_id_;
  const std::shared_ptr<const ConnectOptions> options_;
  const bool tracked_;
  bool state_changed_ = false;
  bool lost_ = false;
};

// A path that dies without a word is found by the system: probes after 30 s of silence, every 10 s, and
// sent data left unacknowledged for 30 s end the connection with an error instead of a wait.
void watch_path(int fd) {
  const int on = 1, idle = 30, interval = 10, count = 3;
  const unsigned user_timeout_ms = 30'000;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout_ms, sizeof user_timeout_ms);
}

}  // namespace

std::expected<std::unique_ptr<Connection>, std::string> open_mysql(std::shared_ptr<const ConnectOptions> options,
                                                                   std::chrono::steady_clock::time_point deadline) {
  const ConnectOptions& o = *options;
  static std::once_flag library;
  std::call_once(library, [] { mysql_library_init(0, nullptr, nullptr); });
  MYSQL* m = mysql_init(nullptr);
  if (!m) return std::unexpected("out of memory");
  using namespace std::chrono;
  unsigned timeout =
      static_cast<unsigned>(std::max<long long>(2, duration_cast<seconds>(deadline - steady_clock::now()).count()));
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  unsigned no_local_files = 0;
  // A write that a dead path never takes ends after this many seconds. Reads get no such limit: a
  // statement may rightly run for long before its answer; the socket's keep-alive watches the path.
  unsigned write_timeout = 30;
  mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  mysql_optionsv(m, MYSQL_OPT_WRITE_TIMEOUT, &write_timeout);
  mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(m, MYSQL_OPT_LOCAL_INFILE, &no_local_files);
  mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  mysql_optionsv(m, MYSQL_INIT_COMMAND, "SET time_zone='+00:00'");
  const char* database = o.database.empty() ? nullptr : o.database.c_str();
  if (!mysql_real_connect(m, o.host.c_str(), o.username.c_str(), o.password.c_str(), database, o.port, nullptr,
                          CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS | CLIENT_FOUND_ROWS)) {
    std::string e = mysql_error(m);
    mysql_close(m);
    return std::unexpected(e);
  }
  const int fd = static_cast<int>(mysql_get_socket(m));
  watch_path(fd);
  // Servers before session tracking (MySQL 5.6, MariaDB 10.1) refuse it; their connections then count
  // as holding session state after any statement typed by the user. The driver bounds the sign-in and
  // the init command by the connect time-out, but not this round trip, and a read time-out set for it
  // would stay for the connection's life and cut long statements: it is bounded by the open's deadline
  // as the pool's checks are.
  bool tracked = false;
  {
    SocketDeadline limit(fd, deadline);
    tracked = mysql_query(m, "SET SESSION session_track_state_change = ON") == 0;
    if (limit.fired() || connection_lost(mysql_errno(m))) {
      mysql_close(m);
      return std::unexpected(kNoAnswer);
    }
  }
  return std::make_unique<MyConnection>(m, std::move(options), tracked);
}

}  // namespace ostrel::db
