#include "record_db/database_failure.h"

#include <initializer_list>

namespace korvel {
namespace {

// The value of the first of `keys` (upper case) that `connection` gives, else "".
std::string Keyword(const std::string& connection, std::initializer_list<const char*> keys) {
  const auto keywords = odbc::ConnectionKeywords(connection);
  for (const char* key : keys) {
    for (const auto& [name, value] : keywords) {
      const std::size_t first = value.find_first_not_of(' ');
      if (name == key && first != std::string::npos) {
        return value.substr(first, value.find_last_not_of(' ') + 1 - first);
      }
    }
  }
  return "";
}

// "the database line at db.line:5432", "the database /srv/line/updates.db", "the database of
// DSN line".
std::string DatabasePlace(const std::string& connection) {
  const std::string host = Keyword(connection, {"SERVER", "HOST", "SERVERNAME"});
  const std::string port = Keyword(connection, {"PORT"});
  const std::string database = Keyword(connection, {"DATABASE", "DB"});
  const std::string dsn = Keyword(connection, {"DSN"});
  std::string place = "the database";
  if (!database.empty()) place += " " + database;
  if (!host.empty()) place += " at " + host + (port.empty() ? "" : ":" + port);
  if (host.empty() && database.empty() && !dsn.empty()) place += " of DSN " + dsn;
  return place;
}

}  // namespace

std::string DatabaseFailureAdvice(const std::string& connection, const std::string& table,
                                  const odbc::Failure& failure) {
  const std::string place = DatabasePlace(connection);
  const std::string& state = failure.state;
  const std::string user = Keyword(connection, {"UID", "USER", "USERNAME"});
  constexpr char kWhere[] = " in --record-db or KORVEL_RECORD_DB";
  // psqlODBC tells every failed login as 08001, a wrong password too.
  if (state.rfind("28", 0) == 0 ||
      failure.message.find("authentication failed") != std::string::npos) {
    return place + " refused the login" + (user.empty() ? "" : " for " + user) +
           ": check Uid and Pwd" + kWhere;
  }
  if (state == "08001" || state == "08S01") {
    return place + " cannot be reached: check Server and Port" + kWhere +
           ", and that the server runs";
  }
  // MariaDB tells a table the login has no right on, there or not, as a command denied.
  if (state == "42501" ||
      (state == "42000" && failure.message.find("command denied") != std::string::npos)) {
    return place + " does not let " + (user.empty() ? "the login" : user) + " insert into " +
           table + ": give it INSERT on the table (and SELECT for --report), or check its name " +
           "in --record-table";
  }
  if (state == "42S02" || state == "42P01" ||
      failure.message.find("no such table") != std::string::npos) {
    return place + " has no table " + table +
           ": create it from the shipped table of its server (tables/postgresql.sql, "
           "mariadb.sql, sqlite.sql or sqlserver.sql), or name another with --record-table";
  }
  return "";
}

}  // namespace korvel
