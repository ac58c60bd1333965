#pragma once
// The answer of a row-returning statement written as JSON text while its rows arrive, never held as a
// tree: {"columns":[…],"rows":[…],"affected":null,"total":…}, with the values in the forms that
// run_select gives (see exact_json and my_cell). Each row starts a line of its own, and the closing
// bracket of the rows another: no string holds a raw line break, so a reader can take the rows a batch of
// lines at a time as the text arrives (the database page does).

#include "db/json_out.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::db {

struct MyRow;

class ResultText {
 public:
  ResultText();
  // One PostgreSQL row: the server's JSON text of the row object. Numbers that a double or ±(2^53−1)
  // cannot hold are written as strings with their exact digits; everything else is copied as it came.
  void pg_row(std::string_view row);
  // One MySQL row as the driver holds it, with the column names of the result. A name that occurs twice
  // keeps the place of its first occurrence and takes the value of the later one. A cell that is not
  // text (its bytes invalid UTF-8) is followed by "<name>Raw", its bytes in hex, as Redis keys and SFTP
  // names carry theirs; a column of that name keeps its own place instead.
  void my_row(const std::vector<std::string>& names, const MyRow& row);
  // The whole answer.
  std::vector<std::uint8_t> finish(std::optional<std::int64_t> total = std::nullopt) &&;

 private:
  void begin(const std::vector<std::string>& columns);

  JsonOut out_;
  bool begun_ = false;
  bool first_row_ = true;
  // PostgreSQL: whether rows are copied (false once the first row showed a repeated key, which only a
  // parse can fold into one).
  bool pg_copy_ = true;
  // MySQL: per key of a row, its text ("name":), the column whose value it takes, and the text of the key
  // of its bytes (,"nameRaw":) for a cell that is not text; empty when a result column has that name.
  struct MySlot {
    std::string key;
    std::size_t column;
    std::string raw_key;
  };
  std::vector<MySlot> my_slots_;
};

}  // namespace ostrel::db
