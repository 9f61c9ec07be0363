/*
 * Runs SQL statements over ODBC, taking and returning UTF-8 while the ODBC calls get UTF-16.
 * Connection::Open makes the environment and connection handles and keeps the passwords found in
 * the connection string. Run then prepares, binds, executes and fetches with a statement handle
 * that lives for one call. A failure carries a SQLSTATE and a message, and the messages from
 * connecting and from Run have those passwords replaced before they are returned.
 */
#include "record_db/odbc.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <utility>

namespace korvel::odbc {
namespace {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "ODBC's wide characters are UTF-16");

// ODBC takes its text through non-const pointers. The result is good only while the string is
// neither resized nor destroyed.
SQLWCHAR* Wide(std::u16string& text) {
  return reinterpret_cast<SQLWCHAR*>(text.data());
}

// SQL_SUCCESS_WITH_INFO counts as success: SQLGetData returns it for a piece of a longer value.
// SQL_NO_DATA does not count, so callers for whom it is normal test for it themselves.
bool Succeeded(SQLRETURN status) {
  return status == SQL_SUCCESS || status == SQL_SUCCESS_WITH_INFO;
}

// The first diagnostic record of `handle`.
Failure Diagnose(SQLSMALLINT type, SQLHANDLE handle, const char* what) {
  constexpr SQLSMALLINT kMessageRoom = 1024;
  // A SQLSTATE has five characters; the sixth place is for the terminator.
  SQLWCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLWCHAR message[kMessageRoom] = {};
  SQLSMALLINT length = 0;
  // This has to come before any other call on the same handle, since the next call discards its
  // diagnostics.
  const SQLRETURN status =
      SQLGetDiagRecW(type, handle, 1, state, &native, message, kMessageRoom, &length);
  if (!Succeeded(status)) return {"HY000", std::string(what) + " failed without a diagnostic"};
  const auto text = [](const SQLWCHAR* wide, std::size_t size) {
    return Utf8(std::u16string(reinterpret_cast<const char16_t*>(wide), size));
  };
  // A message longer than the room comes cut, and ends at its terminator either way.
  std::size_t size = 0;
  while (size + 1 < kMessageRoom && message[size] != 0) ++size;
  return {text(state, 5), text(message, size)};
}

// psqlodbc's communication and debug logs, which Debian's odbcinst.ini turns on for every
// program, are kept off unless the connection string itself asks for them; other drivers
// pass over keywords they do not know.
std::string Quiet(const std::string& connection) {
  // ConnectionKeywords gives its keys in capitals, so a setting is recognised in whatever case it
  // was written. "DSN=x" becomes "DSN=x;CommLog=0;Debug=0;", while "DSN=x;Debug=1" gains only the
  // CommLog part.
  bool commLog = false;
  bool debug = false;
  for (const auto& [key, value] : ConnectionKeywords(connection)) {
    commLog = commLog || key == "COMMLOG";
    debug = debug || key == "DEBUG";
  }
  std::string quiet = connection;
  if (!quiet.empty() && quiet.back() != ';') quiet += ';';
  if (!commLog) quiet += "CommLog=0;";
  if (!debug) quiet += "Debug=0;";
  return quiet;
}

std::vector<std::string> Passwords(const std::string& connection) {
  std::vector<std::string> passwords;
  for (const auto& [key, value] : ConnectionKeywords(connection)) {
    // An empty password must stay out of the list: Scrubbed would find it at every position and
    // its loop would never end.
    if ((key == "PWD" || key == "PASSWORD") && !value.empty()) passwords.push_back(value);
  }
  return passwords;
}

std::string Scrubbed(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    // The search goes on behind the three stars just written, so a password that itself consists
    // of stars is not found again in its own replacement.
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + 3)) {
      text.replace(at, secret.size(), "***");
    }
  }
  return text;
}

// A statement handle, freed however its run ends.
class Statement {
 public:
  // A failed allocation shows as a null handle, which the user of the class has to test before the
  // first call.
  explicit Statement(SQLHDBC connection) {
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, connection, &handle_))) handle_ = nullptr;
  }
  ~Statement() {
    if (handle_ != nullptr) SQLFreeHandle(SQL_HANDLE_STMT, handle_);
  }
  // A copy would free the same handle a second time.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  SQLHSTMT Handle() const { return handle_; }

 private:
  SQLHSTMT handle_ = nullptr;
};

// Fetches every row of `statement`, each column as wide text.
bool FetchRows(SQLHSTMT statement, std::vector<Row>* rows, Failure* failure) {
  SQLSMALLINT columns = 0;
  if (!Succeeded(SQLNumResultCols(statement, &columns))) {
    *failure = Diagnose(SQL_HANDLE_STMT, statement, "reading the result");
    return false;
  }
  // A statement such as an INSERT has no result columns, and fetching from it would be an error.
  if (columns == 0) return true;
  for (;;) {
    const SQLRETURN fetched = SQLFetch(statement);
    if (fetched == SQL_NO_DATA) return true;
    if (!Succeeded(fetched)) {
      *failure = Diagnose(SQL_HANDLE_STMT, statement, "fetching a row");
      return false;
    }
    Row row;
    // ODBC numbers columns from 1. They are read in rising order, which some drivers demand of
    // SQLGetData.
    for (SQLUSMALLINT column = 1; column <= static_cast<SQLUSMALLINT>(columns); ++column) {
      std::u16string value;
      SQLWCHAR piece[256];
      bool null = false;
      // A long value comes in pieces, each call returning what the last left.
      for (;;) {
        SQLLEN length = 0;
        const SQLRETURN status =
            SQLGetData(statement, column, SQL_C_WCHAR, piece, sizeof piece, &length);
        // The previous call already returned the last piece.
        if (status == SQL_NO_DATA) break;
        if (!Succeeded(status)) {
          *failure = Diagnose(SQL_HANDLE_STMT, statement, "reading a column");
          return false;
        }
        // Tested before the length is used as a size: SQL_NULL_DATA is negative and would turn
        // into a huge number below.
        if (length == SQL_NULL_DATA) {
          null = true;
          break;
        }
        // The length is in bytes and tells what was left before this call, not what fitted. For
        // 300 characters the first call reports 600 bytes, more than the room of 255 characters,
        // so 255 are taken; the second reports 90 bytes, and the last 45 follow.
        const std::size_t room = sizeof piece / sizeof piece[0] - 1;
        const std::size_t got =
            length == SQL_NO_TOTAL || static_cast<std::size_t>(length) / sizeof(SQLWCHAR) > room
                ? room
                : static_cast<std::size_t>(length) / sizeof(SQLWCHAR);
        // The pieces are joined as UTF-16 and converted only at the end, so a surrogate pair split
        // between two pieces comes out whole.
        value.append(reinterpret_cast<const char16_t*>(piece), got);
        if (status == SQL_SUCCESS) break;
      }
      // A database null becomes nullopt, which keeps it apart from an empty text.
      row.push_back(null ? std::nullopt : std::optional<std::string>(Utf8(value)));
    }
    rows->push_back(std::move(row));
  }
}

}  // namespace

std::unique_ptr<Connection> Connection::Open(const std::string& connection, int loginTimeoutSeconds,
                                             Failure* failure) {
  SQLHENV environment = nullptr;
  if (!Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment))) {
    *failure = {"HY001", "the ODBC driver manager could not be started"};
    return nullptr;
  }
  // The version has to be set before a connection handle can be made from the environment.
  SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLHDBC handle = nullptr;
  if (!Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, environment, &handle))) {
    *failure = Diagnose(SQL_HANDLE_ENV, environment, "making a connection");
    SQLFreeHandle(SQL_HANDLE_ENV, environment);
    return nullptr;
  }
  // From here on the owner frees both handles on every return; until now the environment had to be
  // freed by hand.
  std::unique_ptr<Connection> owner(new Connection(environment, handle, Passwords(connection)));
  // ODBC takes integer attributes as the pointer argument's own value, not as an address. The
  // login timeout must be set before connecting to have an effect.
  const auto seconds = reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(loginTimeoutSeconds));
  SQLSetConnectAttr(handle, SQL_ATTR_LOGIN_TIMEOUT, seconds, 0);
  SQLSetConnectAttr(handle, SQL_ATTR_CONNECTION_TIMEOUT, seconds, 0);
  // The driver manager's trace would write every statement and the connection to a file.
  SQLSetConnectAttr(handle, SQL_ATTR_TRACE, reinterpret_cast<SQLPOINTER>(SQL_OPT_TRACE_OFF), 0);
  std::u16string text = Utf16(Quiet(connection));
  const SQLRETURN status =
      SQLDriverConnectW(handle, nullptr, Wide(text), static_cast<SQLSMALLINT>(text.size()), nullptr,
                        0, nullptr, SQL_DRIVER_NOPROMPT);
  if (!Succeeded(status)) {
    *failure = Diagnose(SQL_HANDLE_DBC, handle, "connecting");
    // A driver's message may quote parts of the connection string.
    failure->message = Scrubbed(failure->message, owner->secrets_);
    return nullptr;
  }
  return owner;
}

Connection::Connection(void* environment, void* connection, std::vector<std::string> secrets)
    : environment_(environment), connection_(connection), secrets_(std::move(secrets)) {}

Connection::~Connection() {
  // The order matters: a connection handle cannot be freed while connected, nor an environment
  // while it still has a connection handle. After a failed connect the disconnect merely returns
  // an error, which is ignored.
  SQLDisconnect(connection_);
  SQLFreeHandle(SQL_HANDLE_DBC, connection_);
  SQLFreeHandle(SQL_HANDLE_ENV, environment_);
}

bool Connection::Run(const std::string& statementText, const std::vector<Value>& parameters,
                     int timeoutSeconds, Failure* failure, std::vector<Row>* rows) {
  // All failures of RunStatement pass through here, so its own returns need not scrub their
  // messages.
  if (RunStatement(statementText, parameters, timeoutSeconds, failure, rows)) return true;
  failure->message = Scrubbed(failure->message, secrets_);
  return false;
}

bool Connection::RunStatement(const std::string& statementText,
                              const std::vector<Value>& parameters, int timeoutSeconds,
                              Failure* failure, std::vector<Row>* rows) {
  Statement statement(connection_);
  if (statement.Handle() == nullptr) {
    *failure = Diagnose(SQL_HANDLE_DBC, connection_, "making a statement");
    return false;
  }
  SQLSetStmtAttr(statement.Handle(), SQL_ATTR_QUERY_TIMEOUT,
                 reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeoutSeconds)), 0);
  std::u16string text = Utf16(statementText);
  if (!Succeeded(
          SQLPrepareW(statement.Handle(), Wide(text), static_cast<SQLINTEGER>(text.size())))) {
    *failure = Diagnose(SQL_HANDLE_STMT, statement.Handle(), "preparing the statement");
    return false;
  }
  // The bound buffers stay where they are until the statement has run.
  std::vector<std::u16string> texts(parameters.size());
  // ODBC keeps the addresses of these elements and reads them only in SQLExecute. The vectors
  // therefore get their full size at once and must not grow in the loop.
  std::vector<SQLBIGINT> numbers(parameters.size());
  std::vector<SQLLEN> lengths(parameters.size());
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const Value& value = parameters[i];
    const auto number = static_cast<SQLUSMALLINT>(i + 1);
    SQLRETURN bound;
    if (value.kind == Value::Kind::Number) {
      numbers[i] = value.number;
      lengths[i] = 0;
      bound = SQLBindParameter(statement.Handle(), number, SQL_PARAM_INPUT, SQL_C_SBIGINT,
                               SQL_BIGINT, 0, 0, &numbers[i], 0, &lengths[i]);
    } else {
      texts[i] = Utf16(value.text);
      // The size is at least 1 because a driver may refuse a text parameter of size 0. It counts
      // UTF-16 units, while the lengths below count bytes: "abc" gives 3 and 6.
      const SQLULEN characters = texts[i].empty() ? 1 : texts[i].size();
      // For a null this marker alone decides; the bound text is not looked at.
      lengths[i] = value.kind == Value::Kind::Null
                       ? SQL_NULL_DATA
                       : static_cast<SQLLEN>(texts[i].size() * sizeof(SQLWCHAR));
      bound = SQLBindParameter(
          statement.Handle(), number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, characters, 0,
          Wide(texts[i]), static_cast<SQLLEN>(texts[i].size() * sizeof(SQLWCHAR)), &lengths[i]);
    }
    if (!Succeeded(bound)) {
      *failure = Diagnose(SQL_HANDLE_STMT, statement.Handle(), "binding a value");
      return false;
    }
  }
  const SQLRETURN status = SQLExecute(statement.Handle());
  // An UPDATE or DELETE that matches no row may return SQL_NO_DATA, which is no failure.
  if (!Succeeded(status) && status != SQL_NO_DATA) {
    *failure = Diagnose(SQL_HANDLE_STMT, statement.Handle(), "running the statement");
    return false;
  }
  // Without a place for rows, a result is left unread and goes with the statement handle.
  return rows == nullptr || FetchRows(statement.Handle(), rows, failure);
}

// Splits "key=value;" pairs in their order, keeping duplicates. Keys are trimmed of spaces and put
// in capitals; values stay as written, apart from their braces.
std::vector<std::pair<std::string, std::string>> ConnectionKeywords(const std::string& connection) {
  std::vector<std::pair<std::string, std::string>> keywords;
  std::size_t at = 0;
  while (at < connection.size()) {
    const std::size_t equals = connection.find('=', at);
    const std::size_t semicolon = connection.find(';', at);
    // A part without an equals sign of its own is skipped: in "A;B=1" the semicolon at 1 comes
    // before the equals sign at 3, so reading goes on at "B".
    if (equals == std::string::npos || (semicolon != std::string::npos && semicolon < equals)) {
      at = semicolon == std::string::npos ? connection.size() : semicolon + 1;
      continue;
    }
    std::string key = connection.substr(at, equals - at);
    key.erase(0, key.find_first_not_of(' '));
    key.erase(key.find_last_not_of(' ') + 1);
    for (char& c : key) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    std::size_t valueStart = equals + 1;
    std::string value;
    if (valueStart < connection.size() && connection[valueStart] == '{') {
      // In braces a value keeps its semicolons; "}}" stands for one brace.
      std::size_t i = valueStart + 1;
      // "{a;b}}c}" gives "a;b}c": the doubled brace adds one and the single one ends the value.
      // Without a closing brace the value runs to the end of the string.
      for (; i < connection.size(); ++i) {
        if (connection[i] == '}') {
          if (i + 1 < connection.size() && connection[i + 1] == '}') {
            value += '}';
            ++i;
            continue;
          }
          break;
        }
        value += connection[i];
      }
      // Whatever stands between the closing brace and the next semicolon is dropped.
      at = connection.find(';', i);
    } else {
      at = connection.find(';', valueStart);
      value = connection.substr(valueStart,
                                at == std::string::npos ? std::string::npos : at - valueStart);
    }
    keywords.emplace_back(std::move(key), std::move(value));
    at = at == std::string::npos ? connection.size() : at + 1;
  }
  return keywords;
}

std::string WithoutPasswords(std::string text, const std::string& connection) {
  return Scrubbed(std::move(text), Passwords(connection));
}

// Never fails: a byte that does not begin a valid sequence becomes one U+FFFD, and decoding
// resumes at the very next byte.
std::u16string Utf16(const std::string& text) {
  std::u16string wide;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The number of bytes that follow the lead byte, or -1 when the byte cannot lead, as with a
    // continuation byte.
    const int extra = byte < 0x80         ? 0
                      : (byte >> 5) == 6  ? 1
                      : (byte >> 4) == 14 ? 2
                      : (byte >> 3) == 30 ? 3
                                          : -1;
    char32_t code = extra == 0   ? byte
                    : extra == 1 ? byte & 0x1F
                    : extra == 2 ? byte & 0x0F
                                 : byte & 0x07;
    // A sequence cut off by the end of the text is invalid; this test also keeps the loop below
    // inside the text.
    bool valid = extra >= 0 && i + static_cast<std::size_t>(extra) < text.size();
    for (int k = 1; valid && k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      valid = (next >> 6) == 2;
      // Each following byte adds six bits: E2 82 AC goes from 0x2 through 0x82 to 0x20AC.
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and what lies past U+10FFFF are not UTF-8 either.
    const char32_t least[] = {0, 0x80, 0x800, 0x10000};
    // Testing valid first matters, because extra may be -1 and must not index the table then.
    valid = valid && code >= least[extra] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    if (!valid) {
      wide += u'\uFFFD';
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      // Beyond 16 bits a surrogate pair is needed: U+1F600 leaves 0xF600, whose upper bits give
      // D83D and lower ten DE00.
      code -= 0x10000;
      wide += static_cast<char16_t>(0xD800 + (code >> 10));
      wide += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      wide += static_cast<char16_t>(code);
    }
    i += static_cast<std::size_t>(extra) + 1;
  }
  return wide;
}

// The way back from UTF-16. A surrogate without its partner becomes U+FFFD, so the result is valid
// UTF-8 for any input.
std::string Utf8(const std::u16string& text) {
  std::string narrow;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t code = text[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // The increment inside the expression consumes the second half of the pair, so the loop does
      // not meet it as a lone surrogate.
      code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = 0xFFFD;
    }
    if (code < 0x80) {
      narrow += static_cast<char>(code);
    } else if (code < 0x800) {
      narrow += static_cast<char>(0xC0 | (code >> 6));
      narrow += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      // U+20AC is written as E2 82 AC: four bits in the lead byte, then six and six.
      narrow += static_cast<char>(0xE0 | (code >> 12));
      narrow += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      narrow += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      narrow += static_cast<char>(0xF0 | (code >> 18));
      narrow += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      narrow += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      narrow += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return narrow;
}

}  // namespace korvel::odbc
