#include "db/pg_connection.h"

#include "platform/text.h"

#include <libpq-fe.h>

#include <charconv>
#include <memory>

namespace ostrel::db {
namespace {

struct ResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultFree>;

std::string trimmed(const char* text) { return std::string(ostrel::text::trim(text ? text : "")); }

// The server's own message for a failed statement (without libpq's "ERROR:" prefix and position lines),
// or libpq's text when the failure was on the client side.
std::string error_of(PGconn* c, const PGresult* r) {
  if (r) {
    if (const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY)) return primary;
    std::string m = trimmed(PQresultErrorMessage(r));
    if (!m.empty()) return m;
  }
  std::string m = trimmed(PQerrorMessage(c));
  return m.empty() ? "connection to the server was lost" : m;
}

std::uint64_t rows_of(const PGresult* r) {
  const char* n = PQcmdTuples(const_cast<PGresult*>(r));
  std::uint64_t v = 0;
  if (n && *n) std::from_chars(n, n + std::char_traits<char>::length(n), v);
  return v;
}

// Text form of a bound parameter; null for SQL NULL.
std::optional<std::string> param_text(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return std::nullopt;
    case json::value_t::string: return v.get<std::string>();
    case json::value_t::boolean: return v.get<bool>() ? "true" : "false";
    default: return v.dump(-1, ' ', false, json::error_handler_t::replace);
  }
}

class PgConnection final : public Connection {
 public:
  explicit PgConnection(PGconn* c) : c_(c) {}
  ~PgConnection() override { goodbye(); }

  std::expected<Table, std::string> fetch(const std::string& sql, const std::vector<json>& params) override {
    auto r = run(sql, params);
    if (!r) return std::unexpected(r.error());
    Table t;
    const PGresult* res = r->get();
    if (PQresultStatus(res) != PGRES_TUPLES_OK) return t;
    t.width = static_cast<std::size_t>(PQnfields(res));
    for (int i = 0; i < PQnfields(res); ++i) t.columns.emplace_back(PQfname(res, i));
    const int rows = PQntuples(res);
    t.cells.reserve(static_cast<std::size_t>(rows) * t.width);
    for (int row = 0; row < rows; ++row)
      for (int col = 0; col < static_cast<int>(t.width); ++col) {
        if (PQgetisnull(res, row, col)) t.cells.emplace_back(nullptr);
        else t.cells.emplace_back(std::string(PQgetvalue(res, row, col), PQgetlength(res, row, col)));
      }
    return t;
  }

  // Rows arrive one at a time (libpq's single-row mode), so a large result is never held twice.
  std::expected<void, std::string> each_first_text(const std::string& sql,
                                                   const std::function<void(std::string_view)>& each) override {
    if (!PQsendQueryParams(c_, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0))
      return std::unexpected(error_of(c_, nullptr));
    PQsetSingleRowMode(c_);
    std::optional<std::string> failure;
    while (ResultPtr r{PQgetResult(c_)}) {
      switch (PQresultStatus(r.get())) {
        case PGRES_SINGLE_TUPLE:
          if (!failure && PQnfields(r.get()) > 0)
            each(std::string_view(PQgetvalue(r.get(), 0, 0), static_cast<std::size_t>(PQgetlength(r.get(), 0, 0))));
          break;
        case PGRES_TUPLES_OK:
        case PGRES_COMMAND_OK:
        case PGRES_EMPTY_QUERY: break;
        case PGRES_COPY_IN:
        case PGRES_COPY_OUT:
        case PGRES_COPY_BOTH: finish_copy(r.get()); break;
        default:
          if (!failure) failure = error_of(c_, r.get());
      }
    }
    if (failure) return std::unexpected(*failure);
    return {};
  }

  std::expected<std::uint64_t, std::string> execute(const std::string& sql, const std::vector<json>& params) override {
    auto r = run(sql, params);
    if (!r) return std::unexpected(r.error());
    return rows_of(r->get());
  }

  std::expected<std::uint64_t, std::string> script(const std::string& sql) override {
    if (!PQsendQuery(c_, sql.c_str())) return std::unexpected(error_of(c_, nullptr));
    std::uint64_t total = 0;
    std::optional<std::string> failure;
    while (ResultPtr r{PQgetResult(c_)}) {
      switch (PQresultStatus(r.get())) {
        case PGRES_COMMAND_OK:
        case PGRES_TUPLES_OK: total += rows_of(r.get()); break;
        case PGRES_COPY_IN:
        case PGRES_COPY_OUT:
        case PGRES_COPY_BOTH: finish_copy(r.get()); break;
        case PGRES_EMPTY_QUERY: break;
        default:
          if (!failure) failure = error_of(c_, r.get());
      }
    }
    if (failure) return std::unexpected(*failure);
    return total;
  }

  bool ping() override {
    if (PQstatus(c_) != CONNECTION_OK) return false;
    ResultPtr r{PQexec(c_, "")};
    return r && PQresultStatus(r.get()) == PGRES_EMPTY_QUERY;
  }

  bool make_clean() override {
    if (!c_ || PQstatus(c_) != CONNECTION_OK) return false;
    if (PQtransactionStatus(c_) == PQTRANS_ACTIVE) {
      // A command is still in progress (a COPY left open): finish it and read what is left.
      while (ResultPtr r{PQgetResult(c_)}) {
        auto s = PQresultStatus(r.get());
        if (s == PGRES_COPY_IN || s == PGRES_COPY_OUT || s == PGRES_COPY_BOTH) finish_copy(r.get());
      }
    }
    switch (PQtransactionStatus(c_)) {
      case PQTRANS_IDLE: return true;
      case PQTRANS_INTRANS:
      case PQTRANS_INERROR: {
        ResultPtr r{PQexec(c_, "ROLLBACK")};
        return r && PQresultStatus(r.get()) == PGRES_COMMAND_OK && PQtransactionStatus(c_) == PQTRANS_IDLE;
      }
      default: return false;
    }
  }

  void goodbye() override {
    if (c_) PQfinish(c_);  // sends the Terminate message
    c_ = nullptr;
  }

 private:
  // One prepared statement (extended protocol, unnamed statement), parameters as text of unknown type
  // so that the server infers each from its place in the statement.
  std::expected<ResultPtr, std::string> run(const std::string& sql, const std::vector<json>& params) {
    std::vector<std::optional<std::string>> texts;
    texts.reserve(params.size());
    for (const auto& p : params) texts.push_back(param_text(p));
    std::vector<const char*> values;
    for (const auto& t : texts) values.push_back(t ? t->c_str() : nullptr);
    ResultPtr r{PQexecParams(c_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                             values.empty() ? nullptr : values.data(), nullptr, nullptr, 0)};
    if (!r) return std::unexpected(error_of(c_, nullptr));
    switch (PQresultStatus(r.get())) {
      case PGRES_COMMAND_OK:
      case PGRES_TUPLES_OK:
      case PGRES_EMPTY_QUERY: return r;
      case PGRES_COPY_IN:
      case PGRES_COPY_OUT:
      case PGRES_COPY_BOTH: {
        finish_copy(r.get());
        // The statement's own outcome follows the copy data.
        ResultPtr last;
        while (ResultPtr next{PQgetResult(c_)}) last = std::move(next);
        if (!last) return std::unexpected(error_of(c_, nullptr));
        auto s = PQresultStatus(last.get());
        if (s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK) return last;
        return std::unexpected(error_of(c_, last.get()));
      }
      default: {
        std::string e = error_of(c_, r.get());
        return std::unexpected(e);
      }
    }
  }

  // A COPY has no data source or sink here: refuse the data of COPY FROM STDIN, read and drop the data
  // of COPY TO STDOUT, so the connection is ready for the next statement.
  void finish_copy(const PGresult* r) {
    auto s = PQresultStatus(r);
    if (s == PGRES_COPY_IN || s == PGRES_COPY_BOTH) PQputCopyEnd(c_, "COPY FROM STDIN is not supported here");
    if (s == PGRES_COPY_OUT || s == PGRES_COPY_BOTH) {
      char* buf = nullptr;
      while (PQgetCopyData(c_, &buf, 0) > 0) PQfreemem(buf);
    }
  }

  PGconn* c_;
};

}  // namespace

ConnectOptions::~ConnectOptions() {
  volatile char* p = password.data();
  for (std::size_t i = 0; i < password.size(); ++i) p[i] = 0;
}

std::expected<std::unique_ptr<Connection>, std::string> open_pg(const ConnectOptions& o,
                                                                std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  auto left = duration_cast<seconds>(deadline - steady_clock::now()).count();
  const std::string timeout = std::to_string(std::max<long long>(2, left));
  const std::string port = std::to_string(o.port);
  const char* keys[] = {"host", "port", "dbname", "user", "password", "connect_timeout", "client_encoding", nullptr};
  const char* values[] = {
      o.host.c_str(), port.c_str(), o.database.c_str(), o.username.c_str(), o.password.c_str(), timeout.c_str(),
      "UTF8",         nullptr};
  PGconn* c = PQconnectdbParams(keys, values, /*expand_dbname=*/0);
  if (!c) return std::unexpected("out of memory");
  if (PQstatus(c) != CONNECTION_OK) {
    std::string e = trimmed(PQerrorMessage(c));
    PQfinish(c);
    return std::unexpected(e);
  }
  // Server notices ("table does not exist, skipping") are not the user's business; libpq would print
  // them on standard error.
  PQsetNoticeProcessor(
      c, [](void*, const char*) {}, nullptr);
  return std::make_unique<PgConnection>(c);
}

}  // namespace ostrel::db
