-- Indexes for an existing installation: every column the service filters or
-- joins on (see README, "Database indexes"). Run once, as one batch, by the
-- database's own client; safe to run again. It touches only the tables the
-- service reads or writes, and the tables under the views VWKOPTOESTADV and
-- VWPROCEDURES_SOORTVERG only where they are there (see the end). Indexes of the same columns under
-- other names do no harm; the plain-column indexes IX_INIT_SECTIE and
-- IX_OMGVERG_LVONR of older schemas are never used by the service and may be
-- dropped by the administrator.
-- PostgreSQL: psql -v ON_ERROR_STOP=1 -d DATABASE -f db/upgrade/001-indexes.postgresql.sql

CREATE INDEX IF NOT EXISTS IX_INIT_SECTIE_ITEM ON TBINITIALISATIE (UPPER(DVSECTIE), UPPER(DVITEM));
CREATE INDEX IF NOT EXISTS IX_MEDEWERKERS_CODE ON TBMEDEWERKERS (DVCODE);
CREATE INDEX IF NOT EXISTS IX_SOORTOMGVERG_LVOTAG ON TBSOORTOMGVERG (UPPER(DVLVOTAG));
CREATE INDEX IF NOT EXISTS IX_ADRESSOORT_LVOTAG ON TBADRESSOORT (UPPER(DVLVOTAG));
CREATE INDEX IF NOT EXISTS IX_ADRESSOORT_CODE ON TBADRESSOORT (DVCODE);
CREATE INDEX IF NOT EXISTS IX_PERCEEL_ADRES ON TBPERCEELADRESSEN (UPPER(DVOBJPLAATS), DVOBJSTRAAT, DVOBJHUISNUMMER);
CREATE INDEX IF NOT EXISTS IX_OMGVERG_ZAAKCODE ON TBOMGVERGUNNING (DVZAAKCODE);
CREATE INDEX IF NOT EXISTS IX_OMGVERG_SOORT_ZAAKCODE ON TBOMGVERGUNNING (DNKEYSOORTOMGVERG, DVZAAKCODE);
CREATE INDEX IF NOT EXISTS IX_OMGVERG_LVONR_UPPER ON TBOMGVERGUNNING (UPPER(DVLVOAANVRAAGNR));
CREATE INDEX IF NOT EXISTS IX_CONTACT_SOFI ON TBCONTACTADRESSEN (DVSOFINUMMER);
CREATE INDEX IF NOT EXISTS IX_TOEST_OMGVERG ON TBTOESTEMMINGEN (DNKEYOMGVERGUNNINGEN);
CREATE INDEX IF NOT EXISTS IX_OLOBER_OMGVERG ON TBOMGOLOBERICHTEN (DNKEYOMGVERGUNNINGEN);
CREATE INDEX IF NOT EXISTS IX_PROCITEMS_PROC ON TBPROCITEMS (DNKEYPROCEDURES);
CREATE INDEX IF NOT EXISTS IX_STAPPEN_OMGVERG ON TBTERMIJNBEWSTAPPEN (DNKEYOMGVERGUNNINGEN, DNVOLGNR);
CREATE INDEX IF NOT EXISTS IX_KOPPROCCHECK_PROC ON TBKOPPROCCHECK (DNKEYPROCEDURE);
CREATE INDEX IF NOT EXISTS IX_CHKITBEHEER_LIJST ON TBCHKITBEHEER (DNKEYCHECKLISTNAAM);
CREATE INDEX IF NOT EXISTS IX_VVBETEKENIS_TOEPOP ON TBVRIJEVELDENBETEKENISSEN (DVVANTOEPOP);

-- VWKOPTOESTADV and VWPROCEDURES_SOORTVERG read the installation's own tables;
-- these are the tables db/schema gives them. Each index is made only where its
-- table is there, as a table, with the index's columns; elsewhere a notice
-- names the index skipped and the script goes on.
DO $$
DECLARE
    wanted CONSTANT text[][] := ARRAY[
        ['ix_adviesinst_code', 'tbadviesinstanties', 'dvcode'],
        ['ix_koptoestadv_soort', 'tbkoptoestadv', 'dnkeysoortomg,dnkeysrttoest'],
        ['ix_procsoortverg_soort', 'tbprocsoortverg', 'dnkeysoortomgverg,dnkeyprocedures']];
    tbl regclass;
    cols text[];
BEGIN
    FOR i IN 1 .. array_length(wanted, 1) LOOP
        tbl := to_regclass(wanted[i][2]);
        cols := string_to_array(wanted[i][3], ',');
        IF tbl IS NOT NULL
           AND (SELECT relkind FROM pg_class WHERE oid = tbl) IN ('r', 'p')
           AND (SELECT count(*) FROM pg_attribute
                 WHERE attrelid = tbl AND attname = ANY (cols) AND attnum > 0 AND NOT attisdropped)
               = array_length(cols, 1) THEN
            EXECUTE format('CREATE INDEX IF NOT EXISTS %I ON %s (%s)', wanted[i][1], tbl, wanted[i][3]);
        ELSE
            RAISE NOTICE 'index % skipped: no table % with columns % (the view reads other tables)',
                upper(wanted[i][1]), upper(wanted[i][2]), upper(wanted[i][3]);
        END IF;
    END LOOP;
END
$$;
