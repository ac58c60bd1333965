#include "db/pg_connection.h"

#include "db/exact_json.h"
#include "db/pg_literal.h"
#include "db/transaction_verb.h"
#include "platform/text.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>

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

// Whether a result is the server's ROLLBACK in answer to a statement that asked to commit.
bool commit_rolled_back(std::string_view sql, const PGresult* r) {
  return std::string_view(PQcmdStatus(const_cast<PGresult*>(r))) == "ROLLBACK" &&
         transaction_verb(sql) == TransactionVerb::Commit;
}

// Text form of a bound parameter; null for SQL NULL.
std::optional<std::string> param_text(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return std::nullopt;
    case json::value_t::string: return v.get<std::string>();
    case json::value_t::boolean: return v.get<bool>() ? "true" : "false";
    case json::value_t::binary: return std::string(v.get_binary().begin(), v.get_binary().end());
    default: return v.dump(-1, ' ', false, json::error_handler_t::replace);
  }
}

// What PostgreSQL reports for the session state that a pooled connection would forget: settings made in
// the session, prepared statements, open cursors, channels listened to, advisory locks held and temporary
// relations. One text, compared with the connection's fresh one.
constexpr const char* kSessionStateQuery =
    "SELECT pg_catalog.concat_ws(E'\\n', (SELECT pg_catalog.string_agg(name || '=' || setting, ',' ORDER BY name) "
    "FROM pg_catalog.pg_settings WHERE source = 'session'), (SELECT pg_catalog.count(*) FROM "
    "pg_catalog.pg_prepared_statements), (SELECT pg_catalog.count(*) FROM pg_catalog.pg_cursors), (SELECT "
    "pg_catalog.count(*) FROM pg_catalog.pg_listening_channels()), (SELECT pg_catalog.count(*) FROM "
    "pg_catalog.pg_locks WHERE locktype = 'advisory' AND pid = pg_catalog.pg_backend_pid()), (SELECT "
    "pg_catalog.count(*) FROM pg_catalog.pg_class WHERE relnamespace = pg_catalog.pg_my_temp_schema()))";

// A custom setting (a name with a dot) never shows in pg_settings, so the session state query cannot
// find one: the statements are read for the names that they may set, SET (SESSION or LOCAL) and
// set_config(), and the query then asks for each of those by name. A word that only looks like one (a
// composite column in UPDATE … SET, a word in a comment or a string) costs one more name to ask about.
// A set_config() whose name is not a plain literal cannot be followed: `unknown` is set.
struct CustomNames {
  static constexpr std::size_t kMost = 64;
  std::set<std::string> names;
  bool unknown = false;

  void read(std::string_view sql) {
    const auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
    const auto word = [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
             static_cast<unsigned char>(c) >= 0x80;
    };
    std::string text(sql.size(), '\0');
    std::ranges::transform(sql, text.begin(), lower);
    std::size_t at = 0;
    const auto blank = [&] {
      while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    };
    const auto keyword = [&](std::string_view k) {
      if (text.compare(at, k.size(), k) != 0 || (at + k.size() < text.size() && word(text[at + k.size()])))
        return false;
      at += k.size();
      return true;
    };
    // One part of a name: a word, or a quoted identifier (GUC names are matched without regard to case).
    const auto part = [&]() -> std::optional<std::string> {
      if (at < text.size() && text[at] == '"') {
        std::string out;
        for (++at; at < text.size(); ++at) {
          if (text[at] != '"') out.push_back(text[at]);
          else if (at + 1 < text.size() && text[at + 1] == '"') out.push_back('"'), ++at;
          else return ++at, out;
        }
        return std::nullopt;
      }
      const std::size_t from = at;
      while (at < text.size() && word(text[at])) ++at;
      if (at == from) return std::nullopt;
      return text.substr(from, at - from);
    };
    const auto add = [&](std::string name) {
      if (name.find('.') == std::string::npos || name.find('\n') != std::string::npos) return;
      if (names.size() >= kMost && !names.contains(name)) unknown = true;
      else names.insert(std::move(name));
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (i > 0 && word(text[i - 1])) continue;
      at = i;
      if (keyword("set")) {
        blank();
        if (keyword("session") || keyword("local")) blank();
        auto name = part();
        while (name) {
          blank();
          if (at >= text.size() || text[at] != '.') break;
          ++at;
          blank();
          auto next = part();
          if (!next) break;
          *name += '.' + *next;
        }
        if (name) add(std::move(*name));
      } else if (keyword("set_config")) {
        blank();
        if (at >= text.size() || text[at] != '(') continue;
        ++at;
        blank();
        if (at >= text.size() || text[at] != '\'') {
          unknown = true;
          continue;
        }
        std::string name;
        bool closed = false;
        for (++at; at < text.size(); ++at) {
          if (text[at] != '\'') name.push_back(text[at]);
          else if (at + 1 < text.size() && text[at + 1] == '\'') name.push_back('\''), ++at;
          else {
            closed = true;
            break;
          }
        }
        if (!closed) unknown = true;
        else add(std::move(name));
      }
    }
  }

  std::string joined() const {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : "\n") + n;
    return out;
  }
};

// How many of the named custom settings hold a value in this session: a name that was never set, or
// was reset, reads as empty.
constexpr const char* kCustomSettingsQuery =
    "SELECT pg_catalog.count(*) FROM pg_catalog.unnest(pg_catalog.string_to_array($1, E'\\n')) AS n "
    "WHERE COALESCE(pg_catalog.current_setting(n, true), '') <> ''";

class PgConnection final : public Connection {
 public:
  explicit PgConnection(PGconn* c)
      : c_(c), fd_(PQsocket(c)), cancel_(PQgetCancel(c), [](PGcancel* p) { PQfreeCancel(p); }) {}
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
    custom_.read(sql);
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
    if (commit_rolled_back(sql, r->get())) return std::unexpected(kCommitRolledBack);
    return rows_of(r->get());
  }

  std::expected<std::uint64_t, std::string> script(const std::string& sql) override {
    custom_.read(sql);
    if (!PQsendQuery(c_, sql.c_str())) return std::unexpected(error_of(c_, nullptr));
    std::uint64_t total = 0;
    std::optional<std::string> failure;
    while (ResultPtr r{PQgetResult(c_)}) {
      switch (PQresultStatus(r.get())) {
        case PGRES_COMMAND_OK:
          if (!failure && commit_rolled_back(sql, r.get())) failure = kCommitRolledBack;
          total += rows_of(r.get());
          break;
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

  int socket() const override { return fd_; }

  void cancel() override {
    if (!cancel_) return;
    // The request goes out on a connection of its own and waits for the server to take it: on a server
    // that stopped answering that wait has no end, so it is nobody's but this thread's.
    std::thread([request = cancel_] {
      char error[256];
      PQcancel(request.get(), error, sizeof error);
    }).detach();
  }

  bool in_transaction() override {
    if (!c_) return false;
    const auto status = PQtransactionStatus(c_);
    return status == PQTRANS_INTRANS || status == PQTRANS_INERROR;
  }

  bool holds_session_state() override {
    if (in_transaction() || custom_.unknown) return true;
    auto now = session_state();
    if (!now || *now != baseline_) return true;
    return custom_settings_held();
  }

  void mark_baseline() override { baseline_ = session_state().value_or(""); }

  bool broken() const override { return !c_ || PQstatus(c_) != CONNECTION_OK; }

 private:
  // Whether a custom setting named in the session's statements holds a value; yes when it cannot tell.
  bool custom_settings_held() {
    if (custom_.names.empty()) return false;
    const std::string names = custom_.joined();
    const char* values[] = {names.c_str()};
    ResultPtr r{PQexecParams(c_, kCustomSettingsQuery, 1, nullptr, values, nullptr, nullptr, 0)};
    if (!r || PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) != 1) return true;
    return std::string_view(PQgetvalue(r.get(), 0, 0)) != "0";
  }

  std::optional<std::string> session_state() {
    if (!c_) return std::nullopt;
    ResultPtr r{PQexec(c_, kSessionStateQuery)};
    if (!r || PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) != 1) return std::nullopt;
    return std::string(PQgetvalue(r.get(), 0, 0), PQgetlength(r.get(), 0, 0));
  }

  // The types the server gives the statement's parameters, as it infers them from their places.
  std::expected<std::vector<Oid>, std::string> parameter_types(const std::string& sql, int count) {
    ResultPtr prepared{PQprepare(c_, "", sql.c_str(), count, nullptr)};
    if (!prepared || PQresultStatus(prepared.get()) != PGRES_COMMAND_OK)
      return std::unexpected(error_of(c_, prepared.get()));
    ResultPtr described{PQdescribePrepared(c_, "")};
    if (!described || PQresultStatus(described.get()) != PGRES_COMMAND_OK)
      return std::unexpected(error_of(c_, described.get()));
    std::vector<Oid> types;
    for (int i = 0; i < PQnparams(described.get()); ++i) types.push_back(PQparamtype(described.get(), i));
    return types;
  }

  // How the server reads a parameter that the page sent in the form it shows (see pg_literal.h).
  struct ShownKind {
    enum { Array, JsonArray, Hstore, Record } kind;
    std::vector<std::string> fields;  // of a record, in order
  };

  // Of these types, those that read a form other than the JSON the page shows. int2vector and oidvector
  // count as arrays in the catalog but read another form.
  std::expected<std::map<Oid, ShownKind>, std::string> shown_kinds(const std::vector<Oid>& types) {
    std::string list = "{";
    for (std::size_t i = 0; i < types.size(); ++i) list += (i ? "," : "") + std::to_string(types[i]);
    list += "}";
    const char* values[] = {list.c_str()};
    ResultPtr r{PQexecParams(
        c_,
        "SELECT t.oid::int8, CASE WHEN t.typcategory = 'A' AND t.oid NOT IN (22, 30) THEN CASE WHEN t.typelem IN "
        "(114, 3802) THEN 'j' ELSE 'a' END WHEN t.typname = 'hstore' THEN 'h' WHEN t.typtype = 'c' THEN 'r' END, "
        "pg_catalog.array_to_json(ARRAY(SELECT a.attname FROM pg_catalog.pg_attribute a WHERE a.attrelid = "
        "t.typrelid AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum))::text FROM pg_catalog.pg_type t "
        "WHERE t.oid = ANY($1::oid[])",
        1, nullptr, values, nullptr, nullptr, 0)};
    if (!r || PQresultStatus(r.get()) != PGRES_TUPLES_OK) return std::unexpected(error_of(c_, r.get()));
    std::map<Oid, ShownKind> out;
    for (int row = 0; row < PQntuples(r.get()); ++row) {
      if (PQgetisnull(r.get(), row, 1)) continue;
      ShownKind k;
      switch (PQgetvalue(r.get(), row, 1)[0]) {
        case 'a': k.kind = ShownKind::Array; break;
        case 'j': k.kind = ShownKind::JsonArray; break;
        case 'h': k.kind = ShownKind::Hstore; break;
        default: {
          k.kind = ShownKind::Record;
          json names = parse_exact(PQgetvalue(r.get(), row, 2));
          if (names.is_array())
            for (const auto& n : names)
              if (n.is_string()) k.fields.push_back(n.get<std::string>());
        }
      }
      out[static_cast<Oid>(std::stoul(PQgetvalue(r.get(), row, 0)))] = std::move(k);
    }
    return out;
  }

  // The parameter's text in the form its type reads, when it was sent in the form the page shows.
  static std::optional<std::string> in_read_form(const json& param, const ShownKind& k) {
    if (k.kind == ShownKind::Array || k.kind == ShownKind::JsonArray) {
      auto array = shown_array(param);
      if (!array) return std::nullopt;
      std::string literal;
      append_array_literal(literal, *array, k.kind == ShownKind::JsonArray);
      return literal;
    }
    auto object = shown_object(param);
    if (!object) return std::nullopt;
    return k.kind == ShownKind::Hstore ? hstore_literal(*object) : record_literal(*object, k.fields);
  }

  // One prepared statement (extended protocol, unnamed statement), parameters as text of unknown type
  // so that the server infers each from its place in the statement.
  // A JSON array or object for a column that reads another form (an array, hstore, a composite type) is
  // written in that form: the statement is described first to learn the types the server reads.
  std::expected<ResultPtr, std::string> run(const std::string& sql, const std::vector<json>& params) {
    custom_.read(sql);
    std::vector<std::optional<std::string>> texts;
    texts.reserve(params.size());
    std::vector<Oid> types;
    std::map<Oid, ShownKind> kinds;
    if (std::ranges::any_of(params, [](const json& p) { return shown_array(p) || shown_object(p); })) {
      auto described = parameter_types(sql, static_cast<int>(params.size()));
      if (!described) return std::unexpected(described.error());
      types = std::move(*described);
      types.resize(params.size(), 0);
      auto found = shown_kinds(types);
      if (!found) return std::unexpected(found.error());
      kinds = std::move(*found);
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
      auto kind = types.empty() ? kinds.end() : kinds.find(types[i]);
      auto literal = kind == kinds.end() ? std::nullopt : in_read_form(params[i], kind->second);
      texts.push_back(literal ? std::move(literal) : param_text(params[i]));
    }
    // Bytes (a key given by its bytes) go in the binary format, which for bytea and text is the bytes.
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    for (std::size_t i = 0; i < params.size(); ++i) {
      values.push_back(texts[i] ? texts[i]->c_str() : nullptr);
      const bool bytes = params[i].is_binary();
      lengths.push_back(bytes ? static_cast<int>(texts[i]->size()) : 0);
      formats.push_back(bytes ? 1 : 0);
    }
    const bool any_bytes = std::ranges::any_of(formats, [](int f) { return f == 1; });
    ResultPtr r{PQexecParams(c_, sql.c_str(), static_cast<int>(values.size()), types.empty() ? nullptr : types.data(),
                             values.empty() ? nullptr : values.data(), any_bytes ? lengths.data() : nullptr,
                             any_bytes ? formats.data() : nullptr, 0)};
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
  const int fd_;
  std::shared_ptr<PGcancel> cancel_;
  std::string baseline_;
  CustomNames custom_;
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
  // A path that dies without a word is found by the system: probes after 30 s of silence, every 10 s, and
  // sent data left unacknowledged for 30 s end the connection with an error instead of a wait.
  const char* keys[] = {"host",
                        "port",
                        "dbname",
                        "user",
                        "password",
                        "connect_timeout",
                        "client_encoding",
                        "keepalives",
                        "keepalives_idle",
                        "keepalives_interval",
                        "keepalives_count",
                        "tcp_user_timeout",
                        nullptr};
  const char* values[] = {o.host.c_str(),
                          port.c_str(),
                          o.database.c_str(),
                          o.username.c_str(),
                          o.password.c_str(),
                          timeout.c_str(),
                          "UTF8",
                          "1",
                          "30",
                          "10",
                          "3",
                          "30000",
                          nullptr};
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
