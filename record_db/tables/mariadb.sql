-- The table KORVEL sends its update record to, on MariaDB (10.3 or later) or MySQL (8.0 or
-- later): InnoDB, utf8mb4. KORVEL only ever inserts rows; give its login INSERT on the table
-- and nothing more:
--   GRANT INSERT ON line.korvel_updates TO 'korvel_station'@'%';
-- and SELECT as well where korvel-cli --report reads it.
-- The time is a DATETIME holding UTC: it keeps no zone, so that no session's time_zone moves
-- it (a TIMESTAMP is read and written in the session's time_zone, and ends in 2038). The key
-- and the hexadecimal levels are ASCII, compared byte by byte.
CREATE TABLE korvel_updates (
  record_id      varchar(32)  CHARACTER SET ascii COLLATE ascii_bin NOT NULL,  -- 128 random bits
  time           datetime     NOT NULL,  -- when the session ended, in UTC
  station        varchar(255) NOT NULL,  -- the host name of the PC that ran it
  version        varchar(32)  NOT NULL,  -- KORVEL's version
  adapter_serial varchar(64)  NOT NULL,  -- the FT232R's serial number; '' when unknown
  x              integer      NULL,      -- the identity read first; NULL when none was
  y              integer      NULL,
  h              char(4)      CHARACTER SET ascii COLLATE ascii_bin NULL,  -- hardware, bootloader
  b              char(4)      CHARACTER SET ascii COLLATE ascii_bin NULL,  -- and software
  s              char(4)      CHARACTER SET ascii COLLATE ascii_bin NULL,  -- versions, hex
  image          varchar(255) NOT NULL,  -- the image chosen; '' when none
  result         integer      NOT NULL,  -- 0 the device holds its image; else why not
  result_meaning varchar(255) NOT NULL,
  final_level    char(4)      CHARACTER SET ascii COLLATE ascii_bin NULL,  -- reported at the end
  bridge_pass    boolean      NOT NULL,  -- the session went through the bridge
  duration_ms    bigint       NOT NULL,
  PRIMARY KEY (record_id),
  INDEX korvel_updates_time (time)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
