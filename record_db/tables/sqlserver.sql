-- The table KORVEL sends its update record to, on Microsoft SQL Server (2016 or later).
-- KORVEL only ever inserts rows; give its login INSERT on the table and nothing more:
--   GRANT INSERT ON dbo.korvel_updates TO korvel_station;
-- and SELECT as well where korvel-cli --report reads it.
CREATE TABLE dbo.korvel_updates (
  record_id      varchar(32)        NOT NULL PRIMARY KEY,  -- 128 random bits, made when the session ended
  time           datetimeoffset(0)  NOT NULL,  -- when the session ended, sent in UTC
  station        nvarchar(255)      NOT NULL,  -- the host name of the PC that ran it
  version        nvarchar(32)       NOT NULL,  -- KORVEL's version
  adapter_serial nvarchar(64)       NOT NULL,  -- the FT232R's serial number; '' when unknown
  x              int                NULL,      -- the identity read first; NULL when none was
  y              int                NULL,
  h              char(4)            NULL,      -- hardware, bootloader and software versions, hex
  b              char(4)            NULL,
  s              char(4)            NULL,
  image          nvarchar(255)      NOT NULL,  -- the image chosen; '' when none
  result         int                NOT NULL,  -- 0 the device holds its image; else why not
  result_meaning nvarchar(255)      NOT NULL,
  final_level    char(4)            NULL,      -- the level the device reported at the end
  bridge_pass    bit                NOT NULL,  -- the session went through the bridge
  duration_ms    bigint             NOT NULL
);
CREATE INDEX korvel_updates_time ON dbo.korvel_updates (time);
