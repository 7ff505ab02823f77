-- Optional, for a database whose views VWKOPTOESTADV and VWPROCEDURES_SOORTVERG
-- read the tables that db/schema gives them (TBADVIESINSTANTIES, TBKOPTOESTADV,
-- TBPROCSOORTVERG): indexes of the columns those views join and filter on.
-- SQLite cannot skip an absent table, so this is not among the scripts of
-- db/upgrade that every installation runs; where the views read other tables,
-- index those instead. Safe to run again.
-- SQLite: sqlite3 -bail DATABASE < db/upgrade/optional/view-tables-indexes.sqlite.sql

CREATE INDEX IF NOT EXISTS IX_ADVIESINST_CODE ON TBADVIESINSTANTIES (DVCODE);
CREATE INDEX IF NOT EXISTS IX_KOPTOESTADV_SOORT ON TBKOPTOESTADV (DNKEYSOORTOMG, DNKEYSRTTOEST);
CREATE INDEX IF NOT EXISTS IX_PROCSOORTVERG_SOORT ON TBPROCSOORTVERG (DNKEYSOORTOMGVERG, DNKEYPROCEDURES);
