-- The table KORVEL sends its update record to, on SQLite (3.24 or later): a database file on
-- the PC itself, where there is no database server (SQLite's locks are not to be trusted on a
-- network share). Make it with
--   sqlite3 /srv/line/updates.db < sqlite.sql
-- and connect with Driver=SQLite3;Database=/srv/line/updates.db (Debian's libsqliteodbc).
-- The declared types are those that SQLite's ODBC driver reports as a timestamp, a bit, whole
-- numbers and characters. SQLite keeps text in the character columns as it is (a level 0100
-- stays 0100), the time as ISO 8601 text in UTC (2026-12-21T03:04:05Z, which its date
-- functions read), and the bridge as 0 or 1.
CREATE TABLE korvel_updates (
  record_id      varchar(32)  NOT NULL PRIMARY KEY,  -- 128 random bits, made when the session ended
  time           timestamp    NOT NULL,  -- when the session ended, in UTC
  station        varchar(255) NOT NULL,  -- the host name of the PC that ran it
  version        varchar(32)  NOT NULL,  -- KORVEL's version
  adapter_serial varchar(64)  NOT NULL,  -- the FT232R's serial number; '' when unknown
  x              integer,                -- the identity read first; NULL when none was
  y              integer,
  h              char(4),                -- hardware, bootloader and software versions, hex
  b              char(4),
  s              char(4),
  image          varchar(255) NOT NULL,  -- the image chosen; '' when none
  result         integer      NOT NULL,  -- 0 the device holds its image; else why not
  result_meaning varchar(255) NOT NULL,
  final_level    char(4),                -- the level the device reported at the end
  bridge_pass    boolean      NOT NULL CHECK (bridge_pass IN (0, 1)),  -- went through the bridge
  duration_ms    bigint       NOT NULL
) WITHOUT ROWID;
CREATE INDEX korvel_updates_time ON korvel_updates (time);
