-- Adds the states of the administration page (replays, handled failures) to the intake
-- register of an existing installation (PostgreSQL). Safe to run again.

-- What the administration page adds to a delivery of the register: the failure
-- it replays (DNKEYHERHALINGVAN), or the note of the manager who handled it.
CREATE TABLE IF NOT EXISTS TBOLOONTVANGSTBEHEER (
    DNKEYONTVANGST INTEGER NOT NULL PRIMARY KEY,
    DNKEYHERHALINGVAN INTEGER,
    DVNOTITIE VARCHAR(500),
    DVAFGEHANDELDDOOR VARCHAR(100),
    DDAFGEHANDELD TIMESTAMP(0)
);
CREATE INDEX IF NOT EXISTS IX_OLOONTVBEH_HERHALING ON TBOLOONTVANGSTBEHEER (DNKEYHERHALINGVAN);
