// What an operator can do when the record's database fails: said from the SQLSTATE and the
// connection string's keywords, before the driver's own words.
#pragma once

#include <string>

#include "record_db/odbc.h"

namespace korvel {

// One line on what to do about `failure` of the table `table` through `connection`: "the
// database line at db.line:5432 refused the login for station: check Uid and Pwd in
// --record-db or KORVEL_RECORD_DB". It names the server, its port, the database and the user
// as the connection gives them, never the password. "" when the SQLSTATE is none of a login
// refused (28..., or the driver saying its authentication failed), a server that cannot be
// reached (08001, 08S01), an insert not allowed (42501, MariaDB's "command denied") or a
// missing table (42S02, 42P01, SQLite's "no such table").
std::string DatabaseFailureAdvice(const std::string& connection, const std::string& table,
                                  const odbc::Failure& failure);

}  // namespace korvel
