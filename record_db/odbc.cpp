/*
 * Opens a connection through the ODBC driver manager, runs prepared statements with bound values
 * on it and returns their rows as UTF-8. Text crosses to the driver as UTF-16, through Utf16 on
 * the way in and Utf8 on the way out. Connecting, running a statement, looking up a key and
 * disconnecting are each timed by the connection's watchdog, and a login or statement that
 * outlives its deadline fails with the state HYT00. The messages of failed logins and statements
 * pass through WithoutPasswords, since a driver may quote the connection string. The connection
 * must outlive its statements, whose handles belong to it.
 */
#include "record_db/odbc.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>
#ifndef _WIN32
#include <sys/prctl.h>
#endif

#include <chrono>
#include <string_view>
#include <utility>

#include "record_db/call_watchdog.h"

namespace korvel::odbc {
namespace {

// Wide and the reads of results reinterpret one type as the other, which would garble text if the
// sizes differed.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "ODBC's wide characters are UTF-16");

// The pointer is into the buffer of `text`, so it holds only while `text` lives and is not
// changed.
SQLWCHAR* Wide(std::u16string& text) {
  return reinterpret_cast<SQLWCHAR*>(text.data());
}

// SQL_NO_DATA is no success here, so callers that expect it test for it themselves.
bool Succeeded(SQLRETURN status) {
  return status == SQL_SUCCESS || status == SQL_SUCCESS_WITH_INFO;
}

// The first diagnostic record of `handle`.
Failure Diagnose(SQLSMALLINT type, SQLHANDLE handle, const char* what) {
  constexpr SQLSMALLINT kMessageRoom = 1024;
  // A SQLSTATE has five characters; the sixth place is the terminator's.
  SQLWCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLWCHAR message[kMessageRoom] = {};
  SQLSMALLINT length = 0;
  const SQLRETURN status =
      SQLGetDiagRecW(type, handle, 1, state, &native, message, kMessageRoom, &length);
  if (!Succeeded(status)) return {"HY000", std::string(what) + " failed without a diagnostic", 0};
  const auto text = [](const SQLWCHAR* wide, std::size_t size) {
    return Utf8(std::u16string(reinterpret_cast<const char16_t*>(wide), size));
  };
  // A message longer than the room comes cut, and ends at its terminator either way.
  std::size_t size = 0;
  while (size + 1 < kMessageRoom && message[size] != 0) ++size;
  return {text(state, 5), text(message, size), static_cast<long>(native)};
}

// psqlodbc's communication and debug logs, which Debian's odbcinst.ini turns on for every
// program, are kept off unless the connection string itself asks for them; other drivers
// pass over keywords they do not know.
std::string Quiet(const std::string& connection) {
  bool commLog = false;
  bool debug = false;
  for (const auto& [key, value] : ConnectionKeywords(connection)) {
    commLog = commLog || key == "COMMLOG";
    debug = debug || key == "DEBUG";
  }
  // "DSN=line" becomes "DSN=line;CommLog=0;Debug=0;". Without the added semicolon the first new
  // keyword would run into the last value.
  std::string quiet = connection;
  if (!quiet.empty() && quiet.back() != ';') quiet += ';';
  if (!commLog) quiet += "CommLog=0;";
  if (!debug) quiet += "Debug=0;";
  return quiet;
}

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Where the password keyword `key` (upper case) stands at `at` in `text`, as a word of its own
// followed by '=' (spaces around it allowed): the place just after the '=', else npos.
std::size_t PasswordValueAt(const std::string& text, std::size_t at, std::string_view key) {
  // A name character before it makes the key the tail of a longer word: "MYPWD=" is no match for
  // PWD.
  if (at > 0 && IsNameCharacter(text[at - 1])) return std::string::npos;
  // The caller has checked that at + key.size() lies inside `text`, so these reads need no check
  // of their own.
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = text[at + i];
    if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != key[i]) {
      return std::string::npos;
    }
  }
  // For "Pwd = x" with `at` 0, i starts at 3, passes the space to the '=' at 4, and 5 is returned.
  std::size_t i = at + key.size();
  while (i < text.size() && text[i] == ' ') ++i;
  return i < text.size() && text[i] == '=' ? i + 1 : std::string::npos;
}

// A statement handle, freed however its run ends.
class Statement {
 public:
  // A failed allocation leaves the handle null, so users check Handle() before the first call on
  // it.
  explicit Statement(SQLHDBC connection) {
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, connection, &handle_))) handle_ = nullptr;
  }
  ~Statement() {
    if (handle_ != nullptr) SQLFreeHandle(SQL_HANDLE_STMT, handle_);
  }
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
  // A statement such as an INSERT has no result set, and fetching from it would be an error.
  if (columns == 0) return true;
  for (;;) {
    const SQLRETURN fetched = SQLFetch(statement);
    if (fetched == SQL_NO_DATA) return true;
    if (!Succeeded(fetched)) {
      *failure = Diagnose(SQL_HANDLE_STMT, statement, "fetching a row");
      return false;
    }
    Row row;
    // ODBC counts columns from 1. They are read in rising order, as many drivers allow SQLGetData
    // no other.
    for (SQLUSMALLINT column = 1; column <= static_cast<SQLUSMALLINT>(columns); ++column) {
      std::u16string value;
      SQLWCHAR piece[256];
      bool null = false;
      // A long value comes in pieces, each call returning what the last left.
      for (;;) {
        SQLLEN length = 0;
        const SQLRETURN status =
            SQLGetData(statement, column, SQL_C_WCHAR, piece, sizeof piece, &length);
        // The value ended exactly with the piece before.
        if (status == SQL_NO_DATA) break;
        if (!Succeeded(status)) {
          *failure = Diagnose(SQL_HANDLE_STMT, statement, "reading a column");
          return false;
        }
        if (length == SQL_NULL_DATA) {
          null = true;
          break;
        }
        // One place of the piece goes to the terminator that the driver writes, which leaves 255
        // of 256 for text.
        const std::size_t room = sizeof piece / sizeof piece[0] - 1;
        // `length` is in bytes and tells what was left before this call, not what fitted. For 300
        // characters the first call gives 600, so the 255 that fit are taken; the second gives 90,
        // so 45 are.
        const std::size_t got =
            length == SQL_NO_TOTAL || static_cast<std::size_t>(length) / sizeof(SQLWCHAR) > room
                ? room
                : static_cast<std::size_t>(length) / sizeof(SQLWCHAR);
        value.append(reinterpret_cast<const char16_t*>(piece), got);
        // SQL_SUCCESS means that the rest fitted; SQL_SUCCESS_WITH_INFO means that the piece was
        // cut and another call is needed.
        if (status == SQL_SUCCESS) break;
      }
      // NULL stays apart from an empty text. The pieces are joined before Utf8 sees them, so a
      // surrogate pair split between two comes out whole.
      row.push_back(null ? std::nullopt : std::optional<std::string>(Utf8(value)));
    }
    // Rows read before a later failure stay in `rows`, so a caller must look at the result before
    // using them.
    rows->push_back(std::move(row));
  }
}

// How much longer than the server's own timeout the client waits for it to answer at all.
constexpr std::chrono::seconds kSilenceGrace{3};

}  // namespace

std::unique_ptr<Connection> Connection::Open(const std::string& connection, int loginTimeoutSeconds,
                                             Failure* failure) {
  SQLHENV environment = nullptr;
  if (!Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment))) {
    *failure = {"HY001", "the ODBC driver manager could not be started", 0};
    return nullptr;
  }
  // The version must be set before a connection is allocated, or the driver manager refuses the
  // allocation.
  SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLHDBC handle = nullptr;
  if (!Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, environment, &handle))) {
    *failure = Diagnose(SQL_HANDLE_ENV, environment, "making a connection");
    SQLFreeHandle(SQL_HANDLE_ENV, environment);
    return nullptr;
  }
  // From here on the owner frees both handles on every return; before it they are freed by hand.
  std::unique_ptr<Connection> owner(new Connection(environment, handle));
  // ODBC takes an integer attribute in the pointer argument itself, not through an address.
  const auto seconds = reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(loginTimeoutSeconds));
  SQLSetConnectAttr(handle, SQL_ATTR_LOGIN_TIMEOUT, seconds, 0);
  SQLSetConnectAttr(handle, SQL_ATTR_CONNECTION_TIMEOUT, seconds, 0);
  // The driver manager's trace would write every statement and the connection to a file.
  SQLSetConnectAttr(handle, SQL_ATTR_TRACE, reinterpret_cast<SQLPOINTER>(SQL_OPT_TRACE_OFF), 0);
  std::u16string text = Utf16(Quiet(connection));
  // The sockets must be listed before the driver opens its own, or those would count as old ones
  // and not be shut down.
  owner->watchdog_->Connecting();
  // A driver that leaves its login timeout to a server that never answers is given up on too.
  owner->watchdog_->Arm(std::chrono::seconds(loginTimeoutSeconds) + kSilenceGrace);
  const SQLRETURN status =
      SQLDriverConnectW(handle, nullptr, Wide(text), static_cast<SQLSMALLINT>(text.size()), nullptr,
                        0, nullptr, SQL_DRIVER_NOPROMPT);
  const bool gaveUp = owner->watchdog_->Disarm();
  // A login that succeeded just as the watchdog fired counts as failed too: its sockets may
  // already be shut down.
  if (!Succeeded(status) || gaveUp) {
    *failure = Diagnose(SQL_HANDLE_DBC, handle, "connecting");
    // What the driver reports here may only be the effect of the watchdog's shutdown, so the
    // timeout takes its place as the state and the driver's words follow in brackets.
    if (gaveUp) {
      failure->state = "HYT00";
      failure->message = "the server did not answer the login within " +
                         std::to_string(loginTimeoutSeconds) + " s (" + failure->message + ")";
    }
    failure->message = WithoutPasswords(failure->message);
    // Made in part, the connection is still to be closed.
    if (Succeeded(status)) owner->connected_ = true;
    return nullptr;
  }
  owner->connected_ = true;
  // From now on the watchdog shuts down this connection's sockets alone, not those the process
  // opens later.
  owner->watchdog_->Connected();
  SQLWCHAR product[128] = {};
  SQLSMALLINT length = 0;
  // This call takes its room in bytes, unlike SQLGetDiagRecW, which counts characters. If it
  // fails, the connection is still returned, without the product's name.
  if (Succeeded(SQLGetInfoW(handle, SQL_DBMS_NAME, product, sizeof product, &length))) {
    std::size_t size = 0;
    while (size + 1 < sizeof product / sizeof product[0] && product[size] != 0) ++size;
    owner->product_ = Utf8(std::u16string(reinterpret_cast<const char16_t*>(product), size));
  }
  return owner;
}

Connection::Connection(void* environment, void* connection)
    : environment_(environment),
      connection_(connection),
      watchdog_(std::make_unique<CallWatchdog>()) {}

// Disconnecting may wait on the server, so it is timed as well. The watchdog's thread is joined
// before the handles go, and the connection is freed before its environment, as ODBC requires.
Connection::~Connection() {
  if (connected_) {
    watchdog_->Arm(kSilenceGrace);
    SQLDisconnect(connection_);
  }
  watchdog_.reset();
  SQLFreeHandle(SQL_HANDLE_DBC, connection_);
  SQLFreeHandle(SQL_HANDLE_ENV, environment_);
}

// The driver is asked to stop the statement after `timeoutSeconds`, and the watchdog steps in 3 s
// later: with 10 s it fires at 13 s. The driver's own timeout thus comes first, and a connection
// is dropped only when that brought no answer.
bool Connection::Run(const std::string& statementText, const std::vector<Value>& parameters,
                     int timeoutSeconds, Failure* failure, std::vector<Row>* rows) {
  // Any call of the statement's may wait on the server, its preparing and freeing too.
  watchdog_->Arm(std::chrono::seconds(timeoutSeconds) + kSilenceGrace);
  bool done = RunStatement(statementText, parameters, timeoutSeconds, failure, rows);
  // This holds even when the statement was done, as the connection may be gone by then. A false
  // result with HYT00 therefore does not prove that the statement had no effect.
  if (watchdog_->Disarm()) {
    // The driver's words are added only after a failed run; after a good one `failure` may hold a
    // message from elsewhere.
    const std::string said = done || failure->message.empty() ? "" : " (" + failure->message + ")";
    *failure = {"HYT00",
                "the server did not answer within " + std::to_string(timeoutSeconds) +
                    " s; the connection was dropped" + said,
                0};
    done = false;
  }
  if (!done) failure->message = WithoutPasswords(failure->message);
  return done;
}

// Returns the name of the table's primary key constraint when `column` alone makes up that key. A
// key of several columns, no key, a key without a name, a failure and a timeout all give "".
std::string Connection::PrimaryKeyOn(const std::string& table, const std::string& column) {
  // "line.updates" is looked up as table "updates" in schema "line"; a name without a dot passes a
  // null schema, which does not narrow the search.
  const std::size_t dot = table.find('.');
  std::u16string schema = dot == std::string::npos ? u"" : Utf16(table.substr(0, dot));
  std::u16string name = Utf16(dot == std::string::npos ? table : table.substr(dot + 1));
  std::vector<Row> rows;
  bool read = false;
  watchdog_->Arm(std::chrono::seconds(10) + kSilenceGrace);
  {
    // The block ends before Disarm, so that freeing the statement is still timed.
    Statement statement(connection_);
    const CallWatchdog::Cancelling cancelling(*watchdog_, statement.Handle());
    Failure failure;
    read = statement.Handle() != nullptr &&
           Succeeded(SQLPrimaryKeysW(statement.Handle(), nullptr, 0,
                                     schema.empty() ? nullptr : Wide(schema),
                                     static_cast<SQLSMALLINT>(schema.size()), Wide(name),
                                     static_cast<SQLSMALLINT>(name.size()))) &&
           FetchRows(statement.Handle(), &rows, &failure);
  }
  // Disarm stands first, as || would skip it after a failed read and leave the watchdog armed.
  // SQLPrimaryKeys gives one row for each column of the key, so a single row means a key of one
  // column. Index 3 is that column's name and index 5 the constraint's.
  if (watchdog_->Disarm() || !read || rows.size() != 1 || rows[0].size() < 6 || !rows[0][3] ||
      !rows[0][5]) {
    return "";
  }
  std::string key = *rows[0][3];
  std::string wanted = column;
  // Servers fold unquoted names to different cases, so RECORD_ID has to match record_id. The
  // constraint's name is returned in its own case.
  for (std::string* text : {&key, &wanted}) {
    for (char& c : *text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return key == wanted ? *rows[0][5] : "";
}

bool Connection::RunStatement(const std::string& statementText,
                              const std::vector<Value>& parameters, int timeoutSeconds,
                              Failure* failure, std::vector<Row>* rows) {
  Statement statement(connection_);
  if (statement.Handle() == nullptr) {
    *failure = Diagnose(SQL_HANDLE_DBC, connection_, "making a statement");
    return false;
  }
  const CallWatchdog::Cancelling cancelling(*watchdog_, statement.Handle());
  // The status is not looked at: with a driver that has no such timeout, the watchdog still ends
  // the wait.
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
  // All three vectors have their full size from the start: growing while binding would move the
  // elements and leave the driver with old addresses.
  std::vector<SQLBIGINT> numbers(parameters.size());
  std::vector<SQLLEN> lengths(parameters.size());
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const Value& value = parameters[i];
    const auto number = static_cast<SQLUSMALLINT>(i + 1);
    SQLRETURN bound;
    if (value.kind == Value::Kind::Number) {
      numbers[i] = value.number;
      // A number has a fixed size, so 0 says no more than that it is not NULL.
      lengths[i] = 0;
      bound = SQLBindParameter(statement.Handle(), number, SQL_PARAM_INPUT, SQL_C_SBIGINT,
                               SQL_BIGINT, 0, 0, &numbers[i], 0, &lengths[i]);
    } else {
      texts[i] = Utf16(value.text);
      // The column size is in characters, the length in bytes: "abc" gives 3 and 6. Drivers may
      // refuse a column size of 0, so an empty text is bound with size 1 and length 0, which keeps
      // it an empty text and not NULL.
      const SQLULEN characters = texts[i].empty() ? 1 : texts[i].size();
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
  // SQL_NO_DATA is what an UPDATE or DELETE that matched no row returns, so it is no failure.
  if (!Succeeded(status) && status != SQL_NO_DATA) {
    *failure = Diagnose(SQL_HANDLE_STMT, statement.Handle(), "running the statement");
    return false;
  }
  return rows == nullptr || FetchRows(statement.Handle(), rows, failure);
}

// Gives the pairs in their order, with keys trimmed and in upper case, and keeps a repeated key
// each time. "uid=op;Pwd={a;}}b}" gives UID with "op" and PWD with "a;}b". Spaces in a plain value
// stay, so a caller that wants none trims them.
std::vector<std::pair<std::string, std::string>> ConnectionKeywords(const std::string& connection) {
  std::vector<std::pair<std::string, std::string>> keywords;
  std::size_t at = 0;
  while (at < connection.size()) {
    const std::size_t equals = connection.find('=', at);
    const std::size_t semicolon = connection.find(';', at);
    // A part without '=' is passed over: in "a;Port=1" the semicolon at 1 comes before the '=' at
    // 6, so the search goes on at 2.
    if (equals == std::string::npos || (semicolon != std::string::npos && semicolon < equals)) {
      at = semicolon == std::string::npos ? connection.size() : semicolon + 1;
      continue;
    }
    std::string key = connection.substr(at, equals - at);
    // A key of spaces alone ends up empty: npos as the count erases everything, and in the next
    // line npos + 1 wraps round to 0.
    key.erase(0, key.find_first_not_of(' '));
    key.erase(key.find_last_not_of(' ') + 1);
    for (char& c : key) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    std::size_t valueStart = equals + 1;
    std::string value;
    if (valueStart < connection.size() && connection[valueStart] == '{') {
      // In braces a value keeps its semicolons; "}}" stands for one brace.
      std::size_t i = valueStart + 1;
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
      // Text between the closing brace and the semicolon is dropped. If the brace is never closed,
      // i is the size, find gives npos and the value is the last one.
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

// Puts "***" in place of the value after a PWD or PASSWORD keyword, in any case of letters. In
// "Uid=op;Pwd=a b;Port=1" the key stands at 7 and its value runs from 11 up to the semicolon at
// 14, which gives "Uid=op;Pwd=***;Port=1".
std::string WithoutPasswords(std::string text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    std::size_t value = std::string::npos;
    for (const std::string_view key : {std::string_view("PWD"), std::string_view("PASSWORD")}) {
      // Leaves at least one character after the key, where the '=' may be; PasswordValueAt reads
      // the key's length without checking.
      if (value == std::string::npos && at + key.size() < text.size()) {
        value = PasswordValueAt(text, at, key);
      }
    }
    if (value == std::string::npos) continue;
    while (value < text.size() && text[value] == ' ') ++value;
    // A value in braces or quotes ends at its closing one ("}}" stands for a brace); a plain
    // one at the next semicolon or line end, taking spaces along, which a password may hold.
    std::size_t end = value;
    const char open = value < text.size() ? text[value] : '\0';
    if (open == '{') {
      // In "{a}}b}" the pair in the middle is stepped over and `end` comes to stand after the last
      // brace. Without a closing brace it reaches the end of the text.
      for (end = value + 1; end < text.size(); ++end) {
        if (text[end] != '}') continue;
        if (end + 1 < text.size() && text[end + 1] == '}') {
          ++end;
          continue;
        }
        ++end;
        break;
      }
    } else if (open == '\'' || open == '"') {
      end = text.find(open, value + 1);
      // Without its closing quote the value takes the rest of the text, as Diagnose may have cut
      // the message before it.
      end = end == std::string::npos ? text.size() : end + 1;
    } else {
      end = text.find_first_of(";\r\n", value);
      if (end == std::string::npos) end = text.size();
    }
    if (end > value) text.replace(value, end - value, "***");
    at = value + 2;
  }
  return text;
}

#ifndef _WIN32
// The kernel writes no core dump of a process that is not dumpable, so a crash leaves no file with
// the connection's password in it. The setting is the whole process's and lasts until an execve.
void KeepSecretsOutOfDumps() {
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}
#endif

// Bytes that are not UTF-8 become U+FFFD instead of failing the call, so a damaged text can still
// be sent. For C3 A9 the first byte gives 3 and says that one more follows; 3 << 6 with 0x29 added
// makes U+00E9.
std::u16string Utf16(const std::string& text) {
  std::u16string wide;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The leading bits tell how many bytes follow; -1 marks a byte that cannot start a character,
    // such as a stray continuation byte.
    const int extra = byte < 0x80         ? 0
                      : (byte >> 5) == 6  ? 1
                      : (byte >> 4) == 14 ? 2
                      : (byte >> 3) == 30 ? 3
                                          : -1;
    char32_t code = extra == 0   ? byte
                    : extra == 1 ? byte & 0x1F
                    : extra == 2 ? byte & 0x0F
                                 : byte & 0x07;
    // A sequence cut off by the end of the text is invalid, and the loop below then reads nothing
    // past it.
    bool valid = extra >= 0 && i + static_cast<std::size_t>(extra) < text.size();
    for (int k = 1; valid && k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      valid = (next >> 6) == 2;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and what lies past U+10FFFF are not UTF-8 either.
    const char32_t least[] = {0, 0x80, 0x800, 0x10000};
    // `valid` must be tested first, since with `extra` at -1 least[extra] would read outside the
    // array. C0 AF, for one, decodes to 0x2F, below the 0x80 that two bytes must reach, and is
    // turned down.
    valid = valid && code >= least[extra] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    if (!valid) {
      wide += u'\uFFFD';
      // Only one byte is passed over, so a good character right after a broken one is kept.
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper ten bits, 0x3D, give D83D and whose lower ten, 0x200,
      // give DE00.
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

// The way back from Utf16: surrogate pairs become one character of four bytes, and a surrogate
// without its partner becomes U+FFFD, so the result is valid UTF-8 for whatever a driver returns.
std::string Utf8(const std::u16string& text) {
  std::string narrow;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t code = text[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600. The ++i takes the second half,
      // so that the loop does not meet it again as a lone surrogate.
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
      // U+20AC goes out as E2 82 AC: its top four bits, then twice six bits, each in a
      // continuation byte.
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
