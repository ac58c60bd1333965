# The database client: PostgreSQL through libpq, MySQL and MariaDB through MariaDB Connector/C.
pkg_check_modules(DB_DRIVERS REQUIRED IMPORTED_TARGET libpq libmariadb)
ostrel_library(db
  SOURCES
    db/exact_json.cpp
    db/json_out.cpp
    db/result_text.cpp
    db/quote.cpp
    db/socket_deadline.cpp
    db/pool.cpp
    db/transaction_verb.cpp
    db/pin.cpp
    db/pg_literal.cpp
    db/pg_connection.cpp
    db/my_cell.cpp
    db/my_connection.cpp
    db/session.cpp
    db/query.cpp
    db/catalog.cpp
    db/edit.cpp
    db/column_def_decode.cpp
    db/commands.cpp
  DEPS ostrel::base PkgConfig::DB_DRIVERS)
list(APPEND OSTREL_AREAS ostrel::db)
