// A small owner of the ODBC handles the record needs: an environment and a connection made
// with a login timeout, and statements run with their parameters bound and a deadline of the
// client's own, so that no call waits for ever on a server that accepts and never answers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvel::odbc {

class CallWatchdog;

// What a call that failed says: the SQLSTATE, the native error and the driver's message of
// its first diagnostic record.
struct Failure {
  std::string state;
  std::string message;
  long native = 0;
};

// A parameter: text (UTF-8, bound as wide characters), a whole number, or NULL.
struct Value {
  static Value Text(std::string text) { return {Kind::Text, std::move(text), 0}; }
  static Value Number(std::int64_t number) { return {Kind::Number, {}, number}; }
  static Value Null() { return {Kind::Null, {}, 0}; }
  enum class Kind { Null, Text, Number } kind;
  std::string text;
  std::int64_t number;
};

// One row of a query, each column as UTF-8 text or NULL.
using Row = std::vector<std::optional<std::string>>;

class Connection {
 public:
  // Connects with `connection` (UTF-8), giving up after `loginTimeoutSeconds`; nullptr with
  // `failure` set when it cannot. The driver's own logs stay off unless `connection` asks for
  // them, and no failure, of the connection or of its statements, tells its password.
  static std::unique_ptr<Connection> Open(const std::string& connection, int loginTimeoutSeconds,
                                          Failure* failure);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs `statement` with `parameters` for its markers. After `timeoutSeconds` the server is
  // asked to cancel it; when it has not answered a little later, the statement is cancelled and
  // the connection dropped on this side, so that a server gone silent (a stopped backend, a
  // network that eats packets) holds nothing. Fills `rows` when given and the statement returns
  // any. False with `failure` set; then, after a drop, the connection is good for nothing.
  bool Run(const std::string& statement, const std::vector<Value>& parameters, int timeoutSeconds,
           Failure* failure, std::vector<Row>* rows = nullptr);

  // The server's product name as the driver tells it ("PostgreSQL", "MariaDB", "SQLite",
  // "Microsoft SQL Server"); "" when it does not.
  const std::string& ServerProduct() const { return product_; }
  // The name of the primary key of `table` ([schema.]name) when its one column is `column`;
  // "" when the table has none such or the driver cannot tell.
  std::string PrimaryKeyOn(const std::string& table, const std::string& column);

 private:
  Connection(void* environment, void* connection);
  bool RunStatement(const std::string& statement, const std::vector<Value>& parameters,
                    int timeoutSeconds, Failure* failure, std::vector<Row>* rows);
  void* environment_;
  void* connection_;
  bool connected_ = false;
  std::string product_;
  std::unique_ptr<CallWatchdog> watchdog_;
};

// The values of `connection`'s keywords (ODBC's KEY=value;..., a value in braces keeping its
// semicolons), the keywords in upper case.
std::vector<std::pair<std::string, std::string>> ConnectionKeywords(const std::string& connection);

// `text`, a driver's message, with the values of the password keywords (`Pwd=`, `Password=`,
// braced or not) replaced by "***": where the driver echoes `connection` or a part of it.
// Anything else in the text stays as the driver wrote it.
std::string WithoutPasswords(std::string text);

#ifndef _WIN32
// Keeps this process, which holds a connection string and its password, out of core dumps and
// out of reach of other processes of the same user (ptrace, /proc/PID/mem and environ).
void KeepSecretsOutOfDumps();
#endif

// UTF-8 and UTF-16 as ODBC's wide calls take it; a byte that is not UTF-8 becomes U+FFFD.
std::u16string Utf16(const std::string& text);
std::string Utf8(const std::u16string& text);

}  // namespace korvel::odbc
