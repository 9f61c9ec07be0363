-- The table KORVEL sends its update record to, on PostgreSQL (10 or later). KORVEL only ever
-- inserts rows; give its login INSERT on the table and nothing more:
--   GRANT INSERT ON korvel_updates TO korvel_station;
-- and SELECT as well where korvel-cli --report reads it.
CREATE TABLE korvel_updates (
  record_id      varchar(32)  PRIMARY KEY,  -- 128 random bits, made when the session ended
  time           timestamptz  NOT NULL,     -- when the session ended
  station        varchar(255) NOT NULL,     -- the host name of the PC that ran it
  version        varchar(32)  NOT NULL,     -- KORVEL's version
  adapter_serial varchar(64)  NOT NULL,     -- the FT232R's serial number; '' when unknown
  x              integer,                   -- the identity read first; NULL when none was
  y              integer,
  h              char(4),                   -- hardware, bootloader and software versions, hex
  b              char(4),
  s              char(4),
  image          varchar(255) NOT NULL,     -- the image chosen; '' when none
  result         integer      NOT NULL,     -- 0 the device holds its image; else why not
  result_meaning varchar(255) NOT NULL,
  final_level    char(4),                   -- the level the device reported at the end
  bridge_pass    boolean      NOT NULL,     -- the session went through the bridge
  duration_ms    bigint       NOT NULL
);
CREATE INDEX korvel_updates_time ON korvel_updates (time);
