// A small owner of the ODBC handles the record needs: an environment and a connection made
// with a login timeout, and statements run with their parameters bound and a query timeout,
// so that no call waits for ever on a server that accepts and never answers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvel::odbc {

// What a call that failed says: the SQLSTATE and the driver's message of its first
// diagnostic record.
struct Failure {
  std::string state;
  std::string message;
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

  // Runs `statement` with `parameters` for its markers, giving up after `timeoutSeconds`.
  // Fills `rows` when given and the statement returns any. False with `failure` set.
  bool Run(const std::string& statement, const std::vector<Value>& parameters, int timeoutSeconds,
           Failure* failure, std::vector<Row>* rows = nullptr);

 private:
  Connection(void* environment, void* connection, std::vector<std::string> secrets);
  bool RunStatement(const std::string& statement, const std::vector<Value>& parameters,
                    int timeoutSeconds, Failure* failure, std::vector<Row>* rows);
  void* environment_;
  void* connection_;
  const std::vector<std::string> secrets_;
};

// The values of `connection`'s keywords (ODBC's KEY=value;..., a value in braces keeping its
// semicolons), the keywords in upper case.
std::vector<std::pair<std::string, std::string>> ConnectionKeywords(const std::string& connection);

// `text` with every password of `connection` in it replaced by "***".
std::string WithoutPasswords(std::string text, const std::string& connection);

// UTF-8 and UTF-16 as ODBC's wide calls take it; a byte that is not UTF-8 becomes U+FFFD.
std::u16string Utf16(const std::string& text);
std::string Utf8(const std::u16string& text);

}  // namespace korvel::odbc
