#pragma once
// What a statement typed by the user does to the session's transaction, told by its first words (after
// white space and comments). Used to refuse a COMMIT of work the server no longer holds, and to notice
// the user starting again.

#include <string_view>

namespace ostrel::db {

enum class TransactionVerb {
  None,      // any other statement
  Begin,     // BEGIN, START TRANSACTION
  Commit,    // COMMIT, END (not COMMIT PREPARED, which ends another transaction)
  Rollback,  // ROLLBACK, ABORT (not ROLLBACK TO a savepoint, which keeps the transaction)
};

TransactionVerb transaction_verb(std::string_view sql);

}  // namespace ostrel::db
