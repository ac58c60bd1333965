// The pure steps of a job: its record, label, time limit, result fit and error cut; the profile and
// argument readers; the command-line split; the server-kind choice; the read-only guard.

#include "agent/access.h"
#include "agent/args.h"
#include "agent/job.h"
#include "agent/read_guard.h"
#include "agent/run.h"
#include "agent/service.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::agent {
namespace {

// Calls the job helpers directly on JSON and text literals, so nothing here needs a server or a
// signed-in user. The decoding tests turn parsed JSON into an AgentJob and check either its fields
// or the refusal text. When the input should decode they go through job_of, which records a
// failure with its reason and hands back a default AgentJob, so the checks after it still run
// instead of reading an absent value. Later tests often loop over a table of inputs and expected
// answers. No state passes between the tests, so a new case can go in without regard to order.
AgentJob job_of(const json& v) {
  auto job = decode_json<AgentJob>(v);
  EXPECT_TRUE(job.has_value()) << (job ? "" : job.error());
  return job.value_or(AgentJob{});
}

TEST(AgentJobRecord, ReadsTheObjectAndTheArrayForm) {
  // The unknown member "extra" must not cause a refusal, so a job that carries more members than
  // AgentJob knows still decodes.
  auto full = job_of(json::parse(
      R"({"jobId":"j1","kind":"db_query","connectionId":7,"connectionName":"Üretim","timeoutSeconds":30,"args":{"q":1},"extra":true})"));
  EXPECT_EQ(full.job_id, "j1");
  EXPECT_EQ(full.connection_id, 7);
  EXPECT_EQ(full.connection_name, "Üretim");
  EXPECT_EQ(full.timeout_seconds, 30u);
  EXPECT_EQ(full.args, json::parse(R"({"q":1})"));

  // Array values are matched by position, and the ones left off the end count as absent: two
  // values fill the id and the kind, and the rest stays unset.
  auto short_array = job_of(json::parse(R"(["j2","ssh_exec"])"));
  EXPECT_EQ(short_array.kind, "ssh_exec");
  EXPECT_FALSE(short_array.connection_id);
  EXPECT_TRUE(short_array.args.is_null());
  // An explicit null reads the same as a missing member for the optional fields. For jobId and
  // kind a null is refused instead.
  auto nulls = job_of(json::parse(R"({"jobId":"j3","kind":"x","connectionId":null,"timeoutSeconds":null})"));
  EXPECT_FALSE(nulls.connection_id);
  EXPECT_FALSE(nulls.timeout_seconds);

  // Inputs that must not be coerced: a quoted "7" is no connection id, 2.5 is not rounded to a
  // time limit, and a seventh array value is refused rather than dropped.
  for (const char* bad :
       {R"({"kind":"x"})", R"({"jobId":"a"})", R"({"jobId":5,"kind":"x"})",
        R"({"jobId":"a","kind":"x","timeoutSeconds":-1})", R"({"jobId":"a","kind":"x","timeoutSeconds":2.5})",
        R"({"jobId":"a","kind":"x","connectionId":1.5})", R"({"jobId":"a","kind":"x","connectionId":"7"})",
        R"(["a","b",1,"n",5,{},"seventh"])", R"(["a"])", R"("job")"})
    EXPECT_FALSE(decode_json<AgentJob>(json::parse(bad)).has_value()) << bad;
}

// The reasons a refused job gives, word for word, and the order in which its keys are looked at: the
// first member in key order that cannot be read names the refusal, in the object and the array form.
TEST(AgentJobRecord, RefusalsInTheirOwnWordsAndKeyOrder) {
  // Several rows hold more than one mistake, to pin which one is reported. With timeoutSeconds -1,
  // connectionId "7" and kind 3 but no jobId, the missing jobId wins although it is not in the
  // text at all. The array length is checked before the values, so seven elements starting with 5
  // give the length message and not the one about jobId. 9223372036854775808 is one above the
  // largest signed 64-bit value and must be refused, not wrapped to a negative id.
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", "missing field `jobId`"},
      {R"({"kind":"x"})", "missing field `jobId`"},
      {R"({"jobId":"a"})", "missing field `kind`"},
      {R"({"jobId":null,"kind":"x"})", "type must be string, but is null at `jobId`"},
      {R"({"jobId":5,"kind":"x"})", "type must be string, but is number at `jobId`"},
      {R"({"jobId":5,"kind":3})", "type must be string, but is number at `jobId`"},
      {R"({"jobId":"a","kind":3})", "type must be string, but is number at `kind`"},
      {R"({"jobId":"a","kind":null})", "type must be string, but is null at `kind`"},
      {R"({"jobId":"a","kind":"x","connectionId":"7"})", "type must be number, but is string at `connectionId`"},
      {R"({"jobId":"a","kind":"x","connectionId":1.5})",
       "invalid type: floating point `1.5`, expected i64 at `connectionId`"},
      {R"({"jobId":"a","kind":"x","connectionId":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at `connectionId`"},
      {R"({"jobId":"a","kind":"x","connectionName":5})", "type must be string, but is number at `connectionName`"},
      {R"({"jobId":"a","kind":"x","timeoutSeconds":-1})",
       "invalid value: integer `-1`, expected u64 at `timeoutSeconds`"},
      {R"({"jobId":"a","kind":"x","timeoutSeconds":2.5})",
       "invalid type: floating point `2.5`, expected u64 at `timeoutSeconds`"},
      {R"({"jobId":"a","kind":"x","timeoutSeconds":"9"})", "type must be number, but is string at `timeoutSeconds`"},
      {R"({"timeoutSeconds":-1,"connectionId":"7","kind":3})", "missing field `jobId`"},
      {R"({"timeoutSeconds":-1,"connectionId":"7","kind":"x","jobId":"a"})",
       "type must be number, but is string at `connectionId`"},
      {R"({"jobId":"a","kind":"x","connectionName":5,"timeoutSeconds":-1})",
       "type must be string, but is number at `connectionName`"},
      {R"([])", "missing field `jobId`"},
      {R"(["a"])", "missing field `kind`"},
      {R"([null,"x"])", "type must be string, but is null at `jobId`"},
      {R"([5,3])", "type must be string, but is number at `jobId`"},
      {R"(["a","x","7"])", "type must be number, but is string at `connectionId`"},
      {R"(["a","x",null,null,-1])", "invalid value: integer `-1`, expected u64 at `timeoutSeconds`"},
      {R"(["a","b",1,"n",5,{},"seventh"])", "invalid length 7, expected at most 6 elements"},
      {R"([5,"b",1,"n",5,{},"seventh"])", "invalid length 7, expected at most 6 elements"},
      {R"("job")", "invalid type: string, expected struct AgentJob"},
      {R"(null)", "invalid type: null, expected struct AgentJob"},
      {R"(5)", "invalid type: number, expected struct AgentJob"},
      {R"(true)", "invalid type: boolean, expected struct AgentJob"},
  };
  for (const auto& [text, reason] : cases) {
    auto job = decode_json<AgentJob>(json::parse(text));
    // This has to stop the test rather than just record a failure, because the next line reads
    // error(), which exists only when decoding failed.
    ASSERT_FALSE(job.has_value()) << text;
    EXPECT_EQ(job.error(), reason) << text;
  }
  // The array form gives its values in key order; any value may be the arguments, null among them.
  auto full = job_of(json::parse(R"(["j","sftp_list",-3,"Ev",4000,[1,"a"]])"));
  EXPECT_EQ(full.job_id, "j");
  EXPECT_EQ(full.kind, "sftp_list");
  EXPECT_EQ(full.connection_id, -3);
  EXPECT_EQ(full.connection_name, "Ev");
  EXPECT_EQ(full.timeout_seconds, 4000u);
  EXPECT_EQ(full.args, json::parse(R"([1,"a"])"));
  auto nulls = job_of(json::parse(R"(["j","k",null,null,null,null])"));
  // One expression covers the three optional fields: it turns true, and the check fails, as soon
  // as one of them holds a value.
  EXPECT_FALSE(nulls.connection_id || nulls.connection_name || nulls.timeout_seconds);
  EXPECT_TRUE(nulls.args.is_null());
  // Text given as the arguments stays a JSON string; it is not parsed a second time.
  EXPECT_EQ(job_of(json::parse(R"({"jobId":"j","kind":"k","args":"text"})")).args, json("text"));
}

TEST(AgentJobFrame, LabelsEventsAndTimeLimits) {
  AgentJob job;
  job.job_id = "j";
  job.kind = "db_tables";
  // With no connection name set, the label falls back to the word "bağlantı".
  EXPECT_EQ(label(job), "Asistan: bağlantı'da şemaya bakıyor");
  // An empty name is not the same as an unset one: it is used as it stands, so nothing precedes
  // the suffix and the fallback word does not appear.
  job.connection_name = "";
  EXPECT_EQ(label(job), "Asistan: 'da şemaya bakıyor");
  job.connection_name = "Ofis";
  // A kind without a phrase of its own still gets a label, with the general wording "iş yapıyor".
  job.kind = "shell";
  EXPECT_EQ(label(job), "Asistan: Ofis'da iş yapıyor");
  job.kind = "redis_command";
  EXPECT_EQ(label(job), "Asistan: Ofis'da Redis komutu çalıştırıyor");

  AgentJob unnamed;
  unnamed.job_id = "k";
  unnamed.kind = "ssh_exec";
  // Comparing the dumped text fixes the member order as well as the values; jobId comes first,
  // which a key-sorting JSON type would not give. The unset connection name goes out as an empty
  // text, not as null.
  EXPECT_EQ(job_event(unnamed, kError, "L", std::string("boom")).dump(),
            R"({"jobId":"k","kind":"ssh_exec","connectionName":"","status":"error","label":"L","error":"boom"})");

  // Unset means 60 seconds; anything asked for is held between 5 and 3600, so 0 becomes 5 and 3601
  // becomes 3600. UINT64_MAX guards the order of the steps: turned into a signed number before the
  // upper bound is applied, it would be -1 and end up as 5.
  const std::pair<std::optional<std::uint64_t>, long> limits[] = {
      {std::nullopt, 60}, {0, 5}, {4, 5}, {5, 5}, {600, 600}, {3600, 3600}, {3601, 3600}, {UINT64_MAX, 3600}};
  for (const auto& [asked, seconds] : limits) {
    job.timeout_seconds = asked;
    EXPECT_EQ(time_limit(job).count(), seconds);
  }
}

// Sizes are those of the serialized text, so quotes, commas, braces and member names count toward
// the limit.
std::size_t size_of(const json& v) { return v.dump().size(); }

TEST(AgentJobFrame, FitKeepsExactlyTheLimitAndShrinksBeyondIt) {
  // {"s":"..."} takes 8 bytes around the text.
  json exact = json::object();
  exact["s"] = std::string(kResultLimit - 8, 'a');
  ASSERT_EQ(size_of(exact), kResultLimit);
  // A result of exactly the limit comes back unchanged, without a "truncated" member.
  EXPECT_EQ(fit(exact), exact);

  json over = json::object();
  over["stdout"] = std::string(kTextLimit, 'o');  // exactly the text bound: kept whole
  over["stderr"] = std::string(kResultLimit, 'e');
  json fitted = fit(over);
  EXPECT_EQ(fitted["stdout"].get<std::string>().size(), kTextLimit);
  EXPECT_EQ(fitted["stderr"].get<std::string>().size(), kTextLimit);
  EXPECT_EQ(fitted["truncated"], true);

  // The cut never splits a character: "ş" is two bytes and the bound falls inside one.
  json wide = json::object();
  // The one-byte "x" makes every two-byte "ş" start at an odd offset: 1, 3, 5 and so on. A cut
  // that leaves an odd number of bytes therefore ends on a whole character, which the size and
  // last-byte checks below rely on.
  std::string text = "x";
  while (text.size() < kResultLimit) text += "ş";
  wide["content"] = text;
  auto cut = fit(wide)["content"].get<std::string>();
  EXPECT_EQ(cut.size(), kTextLimit);               // the byte at the bound begins a character
  EXPECT_EQ(cut.back(), static_cast<char>(0x9F));  // the second byte of "ş"
  // A bare string has no members to shorten, so the error object replaces it entirely.
  EXPECT_EQ(fit(json(text)), json::parse(R"({"error":"Sonuç 256 KB sınırını aşıyor","truncated":true})"));

  json rows = json::object();
  rows["rows"] = json::array();
  // Each row takes 400 letters, two quotes and a comma, so 1000 rows come to about 403,000 bytes,
  // well over 256 KB.
  for (int i = 0; i < 1000; ++i) rows["rows"].push_back(std::string(400, 'r'));
  rows["rowCount"] = 1000;
  json halved = fit(rows);
  // The list is cut by halves, not filled up to the limit: about 650 such rows would fit, yet 500
  // remain.
  EXPECT_EQ(halved["rows"].size(), 500u);  // 500 rows of 403 bytes fit, 1000 do not
  EXPECT_EQ(halved["truncated"], true);
  EXPECT_LE(size_of(halved), kResultLimit);

  json one = json::object();
  // One row that is too large by itself cannot be helped by dropping others. The outcome is the
  // error object, not an empty list that would look like a query without rows.
  one["rows"] = json::array({std::string(kResultLimit, 'z')});
  EXPECT_EQ(fit(one), json::parse(R"({"error":"Sonuç 256 KB sınırını aşıyor","truncated":true})"));
}

TEST(AgentJobFrame, ErrorsAreCutToFiveHundredCharacters) {
  std::string long_text;
  for (int i = 0; i < 600; ++i) long_text += "ğ";
  // The bound counts characters, not bytes: 500 of the 600 two-byte letters remain, which makes
  // 1000 bytes.
  EXPECT_EQ(cut_chars(long_text, 500).size(), 1000u);
  EXPECT_EQ(cut_chars("kısa", 500), "kısa");
  // "aş" is three bytes long and a bound of 2 falls inside "ş", so the cut steps back to the end
  // of "a".
  EXPECT_EQ(cut_bytes("aş", 2), "a");
}

TEST(AgentConn, LooksInTheDataFirstThenInTheRecord) {
  // connectionData is itself JSON held in a string, so from_record has to parse it before its
  // members can be looked up.
  json record = json::parse(
      R"({"id":3,"host":"record-host","name":"n","connectionData":"{\"port\":5432,\"host\":\"\",\"plus\":\"+12\",\"minus\":\"-7\",\"space\":\"12 \",\"sign\":\"-\",\"frac\":5.0,\"flag\":\"true\",\"on\":true}"})");
  Conn c = Conn::from_record(record);
  EXPECT_EQ(c.s("port"), "5432");
  EXPECT_FALSE(c.s("host"));  // an empty text in data does not fall back to the record
  EXPECT_EQ(c.s("name"), "n");
  // Numbers written as text may carry a sign, but the whole text must be digits after it: "12 "
  // and a lone "-" give nothing. A JSON 5.0 is refused too, since it is a floating-point value
  // even though it is whole.
  EXPECT_EQ(c.n("plus"), 12);
  EXPECT_EQ(c.n("minus"), -7);
  EXPECT_FALSE(c.n("space"));
  EXPECT_FALSE(c.n("sign"));
  EXPECT_FALSE(c.n("frac"));
  EXPECT_EQ(c.n("id"), 3);
  // Only a JSON true counts as true; the text "true" and a missing member both read as false.
  EXPECT_FALSE(c.b("flag"));
  EXPECT_TRUE(c.b("on"));
  EXPECT_FALSE(c.b("missing"));

  // Text that does not parse is kept as it is in data and has no members, so lookups go on to the
  // record.
  Conn text = Conn::from_record(json::parse(R"({"host":"h","connectionData":"not json"})"));
  EXPECT_EQ(text.data, "not json");
  EXPECT_EQ(text.s("host"), "h");
  Conn object = Conn::from_record(json::parse(R"({"connectionData":{"host":"o"}})"));
  EXPECT_EQ(object.s("host"), "o");

  EXPECT_EQ(int_text("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(int_text("-9223372036854775808"), INT64_MIN);
  // One past the largest signed 64-bit value gives no number, rather than a wrapped or clamped
  // one.
  EXPECT_FALSE(int_text("9223372036854775808"));
  EXPECT_FALSE(int_text(""));
}

TEST(AgentArgs, NumbersAndTextsOfTheJobsArguments) {
  // Job arguments follow other rules than profile data: arg_s returns an empty text as a value,
  // where Conn::s treats it as absent, and it does not turn the number 5 into text, where Conn::s
  // reads port 5432 as "5432".
  json args = json::parse(R"({"maxRows":"200","n":7,"f":2.5,"s":"","num":5})");
  EXPECT_EQ(arg_n(args, "maxRows"), 200);
  EXPECT_EQ(arg_n(args, "n"), 7);
  EXPECT_FALSE(arg_n(args, "f"));
  EXPECT_EQ(arg_s(args, "s"), "");
  EXPECT_FALSE(arg_s(args, "num"));
  // Arguments that are not an object, such as null or an array, give no value instead of failing.
  EXPECT_FALSE(arg_s(json(nullptr), "s"));
  EXPECT_FALSE(arg_n(json::array({1}), "n"));
}

TEST(AgentArgs, SplitsCommandLinesLikeAShell) {
  using Words = std::vector<std::string>;
  // Unicode spaces separate words just like blanks, and a pair of empty quotes still makes an
  // empty word. Quotes join what touches them, so a'b c'd is the single word "ab cd". A backslash
  // is ordinary outside quotes but escapes a quote inside double ones. An unclosed quote runs to
  // the end of the line, and a backslash left last inside it is dropped.
  const std::pair<std::string, Words> cases[] = {
      {"", {}},
      {"   ", {}},
      {"\u00a0\u2003\t", {}},
      {"GET key", {"GET", "key"}},
      {"SET  a\u3000b", {"SET", "a", "b"}},
      {"\"\"", {""}},
      {"SET k \"two words\"", {"SET", "k", "two words"}},
      {"a'b c'd", {"ab cd"}},
      {"x \"it's\" 'say \"hi\"'", {"x", "it's", "say \"hi\""}},
      {"back\\slash \"q\\\"uote\"", {"back\\slash", "q\"uote"}},
      {"'open quote", {"open quote"}},
      {"\"ends with\\", {"ends with"}},
      {"ş ğ", {"ş", "ğ"}},
  };
  for (const auto& [line, words] : cases) EXPECT_EQ(split_cmd(line), words) << line;
}

TEST(AgentDbKind, ChoosesTheServerKindFromTheProfile) {
  // The names are matched without regard to case and need not match in full: "mysql8" and
  // "MariaDB" both choose mysql. Type 1 does too, as a number or as text. Whatever is not
  // recognized, including no hint at all, ends up as postgresql.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type":1})", "mysql"},
      {R"({"type":0})", "postgresql"},
      {R"({"type":"1"})", "mysql"},
      {R"({"dbType":"MariaDB"})", "mysql"},
      {R"({"dbType":"mysql8"})", "mysql"},
      {R"({"dbType":"pg"})", "postgresql"},
      {R"({"dbType":"oracle"})", "postgresql"},
      {R"({"type":"database"})", "postgresql"},
      {R"({"type":"MySQL"})", "mysql"},
      {R"({})", "postgresql"},
  };
  for (const auto& [data, kind] : cases) {
    json record = json::object();
    record["connectionData"] = json::parse(data);
    EXPECT_EQ(server_kind(Conn::from_record(record)), kind) << data;
  }
  // These must be an error of their own; under the rule for unrecognized names they would be taken
  // for postgresql.
  for (const char* data : {R"({"type":2})", R"({"dbType":"Microsoft SQL Server"})", R"({"dbType":"MSSQL"})"}) {
    json record = json::object();
    record["connectionData"] = json::parse(data);
    EXPECT_EQ(server_kind(Conn::from_record(record)),
              std::unexpected(std::string("SQL Server bu cihazda henüz desteklenmiyor")));
  }
}

TEST(AgentDbGuard, LetsOnlyReadingWordsThrough) {
  // The check looks at how the text starts, after leading white space (the no-break space
  // included) and without regard to case. It matches a prefix and not a whole word, which is why
  // "selectivity" passes, and it says nothing about the rest of the statement.
  for (const char* q :
       {"select 1", "  SELECT 1", "\u00a0With x as (select 1) select * from x", "show tables", "DESCRIBE t",
        "explain select 1", "explain analyze delete from t", "table t", "values (1)", "selectivity"})
    EXPECT_TRUE(passes_read_guard(q)) << q;
  // Parentheses and comments in front are not skipped, so even a plain select behind them is
  // refused, as is an empty query.
  for (const char* q : {"(select 1)", "-- c\nselect 1", "/* c */ select 1", "update t set a=1", "delete from t",
                        "insert into t values (1)", "drop table t", "", "   "})
    EXPECT_FALSE(passes_read_guard(q)) << q;
  // Lowercasing does not follow Turkish rules: "I" becomes a dotted "i", and U+0130 becomes "i"
  // plus a combining dot. That turns two bytes into three, so offsets in the lowered text need not
  // match the original.
  EXPECT_EQ(unicode_lower("SEÇ ŞIK \u0130"), "seç şik i\u0307");
}

// How the read guard reads a query's text where the servers read it differently from a naive lexer; the
// refusals themselves are shown against the real servers (read_jobs_test.cpp).
TEST(AgentReadScan, ReadsTheTextAsTheServerDoes) {
  using db::Dialect;
  const std::string long_name(63, 'a');
  // A case lists the names expected in front of a parenthesis and those expected after a dot.
  // Unquoted names are expected in lower case, as "Now" gives "now", while quoted ones keep their
  // spelling.
  struct Case {
    Dialect dialect;
    std::string sql;
    bool refused;
    std::set<std::string> called = {};
    std::set<std::string> after_dot = {};
  };
  // In the 1e case, the quoted text after 1e ends at once if the backslash escapes the quote. Read
  // as a plain string, the two quotes would count as one doubled quote, the string would run on,
  // and pg_x would vanish inside it. Comments differ as well: PostgreSQL nests them, so the second
  // opening leaves one unclosed and the query is refused, while MySQL ends at the first closing
  // mark.
  const std::vector<Case> cases{
      {Dialect::Postgres, "select count(*), Now() from t", false, {"count", "now"}},
      {Dialect::Postgres, "select pg_catalog.\"Mixed\" (1), x.col from t x", false, {"Mixed"}, {"Mixed", "col"}},
      // PostgreSQL cuts names to 63 bytes before it looks them up.
      {Dialect::Postgres, "select " + long_name + "bbb(1)", false, {long_name}},
      // A number that runs into a word: the word counts.
      {Dialect::Postgres, "select 1into t", true},
      {Dialect::Postgres, "select 1 where lock in (1)", false, {"in"}},
      {Dialect::MySql, "select 1 where lock in share mode", true},
      // MySQL's "--" begins a comment only before white space.
      {Dialect::MySql, "select 1 --x, 2 into @v", true},
      {Dialect::MySql, "select 1 -- x, 2 into @v", false},
      {Dialect::MySql, "select 1 as \"into\", 'a''b' as `for`", false},
      // Older servers read `1e'...'` as 1 and an E string, which takes backslashes; a plain string after
      // it that ends on a backslash makes the reading with backslashes everywhere unterminated.
      {Dialect::Postgres, "select 1e'\\'', pg_x(1), 'a\\' -- '", false, {"pg_x"}},
      {Dialect::Postgres, "select $a$ x", true},
      {Dialect::Postgres, "select 1 /* /* */", true},
      {Dialect::MySql, "select 1 /* /* */", false},
      {Dialect::Postgres, "select 'a\\'", false},  // a backslash that ends the text under the default settings
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    const ReadScan scan = scan_read_query(c.sql, c.dialect);
    EXPECT_EQ(scan.refused, c.refused);
    // The name sets are not compared for a refused query, so such cases leave them out.
    if (c.refused) continue;
    EXPECT_EQ(scan.called, c.called);
    EXPECT_EQ(scan.after_dot, c.after_dot);
  }
}

TEST(AgentService, PathSegmentsAndSettings) {
  // The slash and the question mark must be escaped, or the value would spill into another path
  // segment or start a query string. "ş" is escaped byte by byte from its UTF-8 form, C5 9F.
  EXPECT_EQ(path_segment("a/b c?ş"), "a%2Fb%20c%3F%C5%9F");
  EXPECT_EQ(path_segment("job-1_x.~"), "job-1_x.~");
  // Only integers survive in the id list: the text "4" and the number 5.5 are dropped without
  // rejecting the other settings.
  auto saved =
      settings_of(json::parse(R"({"enabled":true,"allowAllConnections":false,"connectionIds":[3,"4",5.5,9]})"));
  EXPECT_TRUE(saved.enabled);
  EXPECT_FALSE(saved.allow_all);
  EXPECT_EQ(saved.connection_ids, (std::set<std::int64_t>{3, 9}));
  // The text "yes" does not switch the device on. The allow-all choice is read from "allowAll"
  // here and from "allowAllConnections" above, so both spellings have to keep working.
  auto record = settings_of(json::parse(R"({"enabled":"yes","allowAll":true})"));
  EXPECT_FALSE(record.enabled);
  EXPECT_TRUE(record.allow_all);
}

}  // namespace
}  // namespace ostrel::agent
