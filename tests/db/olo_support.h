/*
 * Seeds a small set of reference rows and settings, puts a message text through one delivery
 * attempt and reads the resulting tables back as strings. SetUp fills the tables and makes one
 * data module, which every run in a test shares; each run builds its own message and delivery
 * around it. Checks go through Admin() instead of that data module. The settings point at the
 * fixed keys of the seeded rows, so the two must change together, and reseeding clears the seeded
 * tables before filling them again.
 */
#pragma once
// Database tests of the OLO message processing: reference data of a small
// municipality, a runner that hands a message to TAanvraagbericht the way
// the worker does, and row read-back as text.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "../fixtures/OloFixture.h"
#include "DbFixture.h"
#include "data/ApplicationContext.h"
#include "delivery/Delivery.h"
#include "olo/Aanvraagbericht.h"

namespace fenk::test {

using Rows = std::vector<std::vector<std::string>>;

class OloDbTest : public DbTest {
protected:
    void SetUp() override {
        // The base goes first because the seeding and NewDataModule below need what it prepares. A
        // skip or fatal failure in the base only returns from the base's own SetUp, so this method
        // has to ask for it and stop too.
        DbTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The application context is one shared instance, so this value stays set after the test.
        // In the case folder tests module 14 is the one that reads the "Omgeving" hyperlink base,
        // which is seeded below.
        TApplicationContext::Instance().SetModuleType(14);
        SeedReferenceData();
        dm_ = NewDataModule();
    }

    // Kinds: 1 unknown (default), 2 pre-consultation, 3 "Regulier", 4 "Uitgebreid".
    // Parcels: 1 dummy, 2 Kerkstraat 12 A, 3 the same but expired, 4 Plein 1.
    void SeedReferenceData() {
        // Keys are written out so that tests and settings can name them. Several rows differ from
        // a neighbour in one respect only: XYZ has the tag of GMR but applies to 'B'; parcel 3 is
        // parcel 2 with an expiry date; the GGD advice has phase 'B' where the others have 'A';
        // the RWS advice belongs to kind 4. The tag of kind 3 is in capitals, unlike its
        // description. Doubled quotes are SQL escapes: '''s-Gravenhage' is stored as
        // 's-Gravenhage.
        const char* statements[] = {
            "INSERT INTO TBMEDEWERKERS (DVCODE, DVNAAM) VALUES ('JBO', 'J. Bos')",
            "INSERT INTO TBSOORTOMGVERG (DNKEY, DVOMSCHRIJVING, DVLVOTAG, DVMASKER, DNLENOPHOGER, "
            "DVSOORTPROC,"
            " DNPUBLAANVRGPER, DNFATALEPERIODE) VALUES (1, 'Onbekend', NULL, 'OV', 4, 'R', NULL, 56)",
            "INSERT INTO TBSOORTOMGVERG (DNKEY, DVOMSCHRIJVING, DVLVOTAG, DVMASKER, DNLENOPHOGER, "
            "DVSOORTPROC,"
            " DNPUBLAANVRGPER, DNFATALEPERIODE) VALUES (2, 'Vooroverleg', 'Vooroverleg', 'VO', 3, 'X', 14, "
            "NULL)",
            "INSERT INTO TBSOORTOMGVERG (DNKEY, DVOMSCHRIJVING, DVLVOTAG, DVMASKER, DNLENOPHOGER, "
            "DVSOORTPROC,"
            " DNPUBLAANVRGPER, DNFATALEPERIODE) VALUES (3, 'Regulier', 'REGULIER', 'R2024-', 4, 'R', 14, 56)",
            "INSERT INTO TBSOORTOMGVERG (DNKEY, DVOMSCHRIJVING, DVLVOTAG, DVMASKER, DNLENOPHOGER, "
            "DVSOORTPROC,"
            " DNPUBLAANVRGPER, DNFATALEPERIODE) VALUES (4, 'Uitgebreid', 'Uitgebreid', 'U', 5, 'X', 14, 182)",
            "INSERT INTO TBADRESSOORT (DVCODE, DVOMSCHRIJVING, DVLVOTAG, DVVANTOEPOP)"
            " VALUES ('AVR', 'Aanvrager', '<LVO:isAangevraagdDoor>', 'BW')",
            "INSERT INTO TBADRESSOORT (DVCODE, DVOMSCHRIJVING, DVLVOTAG, DVVANTOEPOP)"
            " VALUES ('GMR', 'Gemachtigde', '<LVO:heeftGemachtigde>', 'W')",
            "INSERT INTO TBADRESSOORT (DVCODE, DVOMSCHRIJVING, DVLVOTAG, DVVANTOEPOP)"
            " VALUES ('XYZ', 'Ander module', '<LVO:heeftGemachtigde>', 'B')",
            "INSERT INTO TBPERCEELADRESSEN (DNKEY, DVOBJSTRAAT, DVOBJPLAATS) VALUES (1, 'Onbekend', "
            "'Onbekend')",
            "INSERT INTO TBPERCEELADRESSEN (DNKEY, DVOBJSTRAAT, DVOBJHUISNUMMER, DVOBJHUISLETTER, "
            "DVOBJPLAATS)"
            " VALUES (2, 'Kerkstraat', '12', 'A', '''s-Gravenhage')",
            "INSERT INTO TBPERCEELADRESSEN (DNKEY, DVOBJSTRAAT, DVOBJHUISNUMMER, DVOBJHUISLETTER, "
            "DVOBJPLAATS,"
            " DDPERCVERVALDATUM) VALUES (3, 'Kerkstraat', '12', 'A', '''s-Gravenhage', '2020-01-01 "
            "00:00:00')",
            "INSERT INTO TBPERCEELADRESSEN (DNKEY, DVOBJSTRAAT, DVOBJHUISNUMMER, DVOBJPLAATS)"
            " VALUES (4, 'Plein', '1', '''s-Gravenhage')",
            "INSERT INTO TBSRTTOESTEMMING (DNKEY, DVOMSCHRIJVING, DVLVOTAG) VALUES (1, 'Onbekende "
            "activiteit', NULL)",
            "INSERT INTO TBSRTTOESTEMMING (DNKEY, DVOMSCHRIJVING, DVLVOTAG) VALUES (2, 'Bouwen', "
            "'<LVO:onderdeelBouwen>')",
            "INSERT INTO TBSRTTOESTEMMING (DNKEY, DVOMSCHRIJVING, DVLVOTAG) VALUES (3, 'Kappen', "
            "'<LVO:onderdeelKappen>')",
            "INSERT INTO TBSRTTOESTEMMING (DNKEY, DVOMSCHRIJVING, DVLVOTAG)"
            " VALUES (4, 'Inrit of uitrit', '<LVO:onderdeelInrit><LVO:onderdeelUitrit>')",
            "INSERT INTO TBSRTTOESTEMMING (DNKEY, DVOMSCHRIJVING, DVLVOTAG)"
            " VALUES (5, 'Milieuneutraal', '<LVO:onderdeelMilieuNeutraalWijzigen>')",
            // Advice: welstand for building (2 weeks), felling (10 days) and exits
            // (3 weeks, code written in lower case); the fire brigade for building.
            "INSERT INTO TBKOPTOESTADV (DNKEYSOORTOMG, DNKEYSRTTOEST, DVBEHANDELFASE, DVCODEADVIESINST, "
            "DNBEHRAPPEL,"
            " DVBEHEENHEID) VALUES (3, 2, 'A', 'WLS', 2, 'W')",
            "INSERT INTO TBKOPTOESTADV (DNKEYSOORTOMG, DNKEYSRTTOEST, DVBEHANDELFASE, DVCODEADVIESINST, "
            "DNBEHRAPPEL,"
            " DVBEHEENHEID) VALUES (3, 3, 'A', 'WLS', 10, 'D')",
            "INSERT INTO TBKOPTOESTADV (DNKEYSOORTOMG, DNKEYSRTTOEST, DVBEHANDELFASE, DVCODEADVIESINST, "
            "DNBEHRAPPEL,"
            " DVBEHEENHEID) VALUES (3, 4, 'A', 'wls', 3, 'W')",
            "INSERT INTO TBKOPTOESTADV (DNKEYSOORTOMG, DNKEYSRTTOEST, DVBEHANDELFASE, DVCODEADVIESINST, "
            "DNBEHRAPPEL,"
            " DVBEHEENHEID) VALUES (3, 2, 'A', 'BRW', 3, 'M')",
            "INSERT INTO TBKOPTOESTADV (DNKEYSOORTOMG, DNKEYSRTTOEST, DVBEHANDELFASE, DVCODEADVIESINST, "
            "DNBEHRAPPEL,"
            " DVBEHEENHEID) VALUES (3, 2, 'B', 'GGD', 1, 'W')",
            "INSERT INTO TBKOPTOESTADV (DNKEYSOORTOMG, DNKEYSRTTOEST, DVBEHANDELFASE, DVCODEADVIESINST, "
            "DNBEHRAPPEL,"
            " DVBEHEENHEID) VALUES (4, 2, 'A', 'RWS', 1, 'W')",
            "INSERT INTO TBVRIJEVELDENBETEKENISSEN (DVOMSCHRIJVING, DNVOLGORDE, DVSOORT, DVVANTOEPOP)"
            " VALUES ('  Kenmerk aanvrager ', 2, ' TEKST ', 'W')",
            "INSERT INTO TBVRIJEVELDENBETEKENISSEN (DVOMSCHRIJVING, DNVOLGORDE, DVSOORT, DVVANTOEPOP)"
            " VALUES ('Bouwsom', 1, 'GETAL', 'W')",
            "INSERT INTO TBVRIJEVELDENBETEKENISSEN (DVOMSCHRIJVING, DNVOLGORDE, DVSOORT, DVVANTOEPOP)"
            " VALUES ('Bouwlaag', 1, 'GETAL', 'B')",
        };
        // Rows go in as listed. The free field with order number 2 comes before the one with
        // number 1, so reading by insertion gives another sequence than reading by DNVOLGORDE.
        for (const char* sql : statements) Exec(sql);
        // These numbers are DNKEY values from the rows above: kinds 1 and 2, activity 1 and parcel
        // 1. Renumbering a row there means changing its setting here.
        SetSetting("Onbekende vergunning", "DFNUMBER2", "1");
        SetSetting("Vooroverleg", "DFNUMBER2", "2");
        SetSetting("Onbekende Activiteit", "DFNUMBER2", "1");
        SetSetting("DummyLokatiePerceelKey", "DFNUMBER2", "1");
        // Text settings bring their own SQL quotes, because SetSetting pastes the value into the
        // statement as it is.
        SetSetting("Dossierbehandelaar", "DVSTRING", "'JBO'");
        // Stored as 's-Gravenhage, the same spelling as DVOBJPLAATS of parcels 2 to 4.
        SetSetting("Woonplaatsnaam Den Haag", "DVSTRING", "'''s-Gravenhage'");
        // Inserted directly because SetSetting writes to the section "Koppeling OLO" only. Nothing
        // is deleted first, so seeding twice without clearing would leave two of these rows.
        Exec(
            "INSERT INTO TBINITIALISATIE (DVSECTIE, DVITEM, DVSTRING) VALUES ('Hyperlink_basis', 'Omgeving',"
            " 'https://dms.gemeente.example/zaken/%zaakjaar%/%zaaknr%')");
    }

    // Returns the reference data to its starting state after a test has changed it. Rows written
    // by messages stay, and so does dm_.
    void ReseedReferenceData() {
        // The list has to name each table that SeedReferenceData fills; one left out would get its
        // fixed keys inserted a second time.
        for (const char* table :
             {"TBINITIALISATIE", "TBMEDEWERKERS", "TBSOORTOMGVERG", "TBADRESSOORT", "TBPERCEELADRESSEN",
              "TBSRTTOESTEMMING", "TBKOPTOESTADV", "TBVRIJEVELDENBETEKENISSEN"}) {
            // The whole table goes, so settings that the test added itself are lost as well.
            Exec(std::string("DELETE FROM ") + table);
        }
        SeedReferenceData();
    }

    // One "Koppeling OLO" item; value is SQL text (a literal or a number).
    void SetSetting(const std::string& item, const std::string& column, const std::string& value) {
        // Only the item is bound as a parameter. Column and value become part of the SQL text,
        // which lets one method write a number to DFNUMBER2, a string to DVSTRING or a NULL to
        // either.
        platform::TDbParams params{{"item", item}};
        // Deleting first makes this a replacement: the item ends up with one row, and a value set
        // earlier in another column does not linger.
        Admin().Execute("DELETE FROM TBINITIALISATIE WHERE DVSECTIE = 'Koppeling OLO' AND DVITEM = :item",
                        params, "test setup");
        Admin().Execute("INSERT INTO TBINITIALISATIE (DVSECTIE, DVITEM, " + column +
                            ") VALUES ('Koppeling OLO', :item, " + value + ")",
                        params, "test setup");
    }
    void DeleteSetting(const std::string& item) {
        // Lets a test run without a setting that the seed supplies. An item that is not there is
        // no error; the statement then matches no row.
        Admin().Execute("DELETE FROM TBINITIALISATIE WHERE DVSECTIE = 'Koppeling OLO' AND DVITEM = :item",
                        {{"item", item}}, "test setup");
    }

    // Hands the message to one attempt of a delivery, as the worker does
    // (without the register); claim, when given, writes first and last in its transaction.
    TMessageOutcome RunOutcome(const std::string& text, int functionType,
                               const std::string& dmsCode = "DMS-2024-0042",
                               IDeliveryClaim* claim = nullptr) {
        testing::TOloMessage message(text);
        // The delivery gets a pointer to this object, so it must be a named local declared before
        // the delivery, which makes it outlive the attempt.
        const TMessageText messageText(message.Text());
        // The DMS code goes along only for function types up to 1. For type 2 and above the
        // delivery gets an empty code, even if the caller passed one or relied on the default.
        const std::string dms = functionType <= 1 ? dmsCode : std::string();
        TDelivery delivery(
            *dm_, TDeliveryMessage{functionType, message.BodyItem(), dms, message.MessageId(), &messageText},
            std::nullopt);
        // One attempt per call, on a delivery made for that call. A test that wants the same
        // message handled twice calls the method twice.
        return delivery.Attempt(claim);
    }
    // The result code (a database failure, which has none, fails the test with its text).
    int Run(const std::string& text, int functionType, const std::string& dmsCode = "DMS-2024-0042") {
        return RunOutcome(text, functionType, dmsCode).Code();
    }
    int RunFixture(const std::string& name, int functionType) {
        // Uses the default DMS code. A test that needs another code reads the fixture itself and
        // calls Run.
        return Run(testing::ReadFixture(name), functionType);
    }

    // A database null shows up as the word NULL in expected rows, which keeps it apart from an
    // empty string.
    static std::string AsText(const platform::TDbValue& v) { return ValueText(v, "NULL"); }
    // Row order is whatever the statement gives, so a test that compares several rows needs an
    // ORDER BY to get the same result on each backend.
    Rows Query(const std::string& sql, const platform::TDbParams& params = {}) {
        Rows rows;
        for (const auto& row : Admin().Query(sql, params, "test check").rows) {
            std::vector<std::string> texts;
            for (const auto& value : row) texts.push_back(AsText(value));
            rows.push_back(texts);
        }
        return rows;
    }
    long long Count(const std::string& table) { return QueryInt("SELECT count(*) FROM " + table); }
    // Rows written by messages, over every table they write.
    long long CaseRows() {
        // Zero straight after seeding, since none of these tables is in the seed. The total shows
        // only a net change in row numbers: an update, or one delete with one insert, leaves it
        // the same.
        long long total = 0;
        // A table that messages start to write must be added here, or tests that expect nothing to
        // be written will miss it.
        for (const char* table :
             {"TBOMGVERGUNNING", "TBCONTACTADRESSEN", "TBOMGVERGCONTACTENNN", "TBINBEHANDELINGBIJ",
              "TBVRIJEVELDEN", "TBTOESTEMMINGEN", "TBADVIEZEN", "TBOMGOLOBERICHTEN", "TBTERMIJNBEWSTAPPEN"}) {
            total += Count(table);
        }
        return total;
    }

    // Stays null when SetUp stops early; the test framework does not run the test body in that
    // case.
    std::unique_ptr<TDataModule> dm_;
};

}  // namespace fenk::test
