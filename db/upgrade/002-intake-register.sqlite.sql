-- Adds the intake register to an existing installation (SQLite). Safe to run again.

-- Intake register: one row per delivery of a message (see README, "Intake register").
-- Texts from the message are TEXT: the register never refuses or cuts what a case would keep.
-- DLCLAIM 'T' marks the claim of an identity, written in the message's own
-- transaction; the partial unique index lets one identity have one claim only.
CREATE TABLE IF NOT EXISTS TBOLOONTVANGST (
    DNKEY INTEGER PRIMARY KEY AUTOINCREMENT,
    DVIDENTITEIT VARCHAR(255) NOT NULL,
    DLCLAIM CHAR(1) NOT NULL DEFAULT 'F',
    DVFUNCTIE VARCHAR(100),
    DVAANVRAAGNR TEXT,
    DVDMSCODE TEXT,
    DDONTVANGEN DATETIME,
    DDAFGEROND DATETIME,
    DNDUUR INTEGER,
    DNRESULTAAT INTEGER,
    DNKEYOMGVERGUNNING INTEGER,
    DVZAAKCODE VARCHAR(20),
    DVHOST VARCHAR(255),
    DVHASH VARCHAR(64),
    DLDUPLICAAT CHAR(1) DEFAULT 'F',
    DLCONFLICT CHAR(1) DEFAULT 'F',
    DVFOUT VARCHAR(2000),
    DTBERICHT TEXT
);
CREATE UNIQUE INDEX IF NOT EXISTS UX_OLOONTV_CLAIM ON TBOLOONTVANGST (DVIDENTITEIT) WHERE DLCLAIM = 'T';
CREATE INDEX IF NOT EXISTS IX_OLOONTV_ONTVANGEN ON TBOLOONTVANGST (DDONTVANGEN);
