// New applications end to end on a real database: every row of a case, the
// contacts and their links, result codes, and one transaction per message.
#include <gtest/gtest.h>

#include "olo_support.h"

namespace fenk::test {
namespace {

using testing::ReadFixture;
using testing::Replaced;

// Each test sends one or more messages through Run, RunFixture or a delivery of its own and then
// compares the tables with literal rows. Being parameterised, a test runs once for each database
// backend in the list at the end, so the expected texts must be the same on all of them.
class OloApplicationTest : public OloDbTest {
protected:
    // The count is checked with EXPECT, so a wrong number of cases is reported while the test runs
    // on with the highest key. Use it just where a single case is expected.
    long long OnlyPermitKey() {
        EXPECT_EQ(Count("TBOMGVERGUNNING"), 1);
        return QueryInt("SELECT max(DNKEY) FROM TBOMGVERGUNNING");
    }
    // Gives one row per link, in the order of the link keys: bsn, trade register number and kind
    // code. The inner join drops a link whose contact does not exist, so a dangling key shows up
    // as a missing row.
    Rows LinksOf(long long permitKey) {
        return Query(
            "SELECT c.DVSOFINUMMER, c.DVBIN, l.DVCODEADRESSOORT FROM TBOMGVERGCONTACTENNN l"
            " JOIN TBCONTACTADRESSEN c ON c.DNKEY = l.DNKEYCONTACTADRESSEN WHERE l.DNKEYOMGVERGUNNINGEN = " +
            std::to_string(permitKey) + " ORDER BY l.DNKEY");
    }
};

TEST_P(OloApplicationTest, SubmittedApplicationBecomesACompleteCase) {
    // ASSERT stops the test here on another result code, since the comparisons below would then
    // merely repeat the same failure.
    ASSERT_EQ(RunFixture("olo_aanbieden_aanvraag.xml", 0), 0);
    const long long permit = OnlyPermitKey();
    // The tables below the case all refer to it by this column, so one clause serves them. It
    // starts with a space because it is glued straight onto the table name.
    const std::string where = " WHERE DNKEYOMGVERGUNNINGEN = " + std::to_string(permit);

    // The place "Den Haag" is mapped to "'s-Gravenhage", where Kerkstraat 12 A is parcel 2.
    EXPECT_EQ(
        Query("SELECT DVZAAKCODE, DVAANVRAAGNAAM, DDAANVRAAG, DVLVOAANVRAAGNR, DDPUBLAANVRG, DVDMSZAAKCODE,"
              " DNKEYSOORTOMGVERG, DNKEYPERCEELADRESSEN, DVHYPERLINK, DDFATALEDATUM FROM TBOMGVERGUNNING"),
        (Rows{{"R2024-0001", "Verbouwing woonhuis en kap van twee bomen", "2024-03-05 00:00:00", "1234567",
               "2024-03-19 00:00:00", "DMS-2024-0042", "3", "2",
               "https://dms.gemeente.example/zaken/2024/R2024-0001", "2024-04-30 00:00:00"}}));
    // The expected text is exactly 30 characters, its closing space included. The full length of
    // this column is tested with the long text further down.
    EXPECT_EQ(QueryText("SELECT DVAANVRAAGOMS FROM TBOMGVERGUNNING").substr(0, 30),
              "Uitbreiding van de woning aan ");

    // There is no WHERE here, so the comparison also proves that the message made one handler row
    // and not several.
    EXPECT_EQ(Query("SELECT DNKEYOMGVERGUNNINGEN, DLACTIEF, DVCODEMEDEWERKER FROM TBINBEHANDELINGBIJ"),
              (Rows{{std::to_string(permit), "T", "JBO"}}));

    // Applicant person, representative person and representative company, each
    // linked to the case with its own key.
    EXPECT_EQ(Count("TBCONTACTADRESSEN"), 3);
    EXPECT_EQ(
        LinksOf(permit),
        (Rows{{"123456782", "NULL", "AVR"}, {"987654321", "NULL", "GMR"}, {"NULL", "30123456", "GMR"}}));
    // The row has two address groups, the plain columns and those starting with DVVEST. The values
    // differ (Lange Voorhout 34 b against Kerkstraat 12 A), so groups written the wrong way round
    // would be noticed.
    EXPECT_EQ(
        Query("SELECT DVACHTERNAAM, DVVOORLETTERS, DVVOORVOEGSEL, DVGESLACHT, DVTELEFOON, DVSTRAATNAAM,"
              " DVHUISNUMMER, DVHUISLETTER, DVHUISNUMMERTOEVOEGING, DVAANDUIDINGBIJHUISNUMMER, DVPOSTCODE,"
              " DVWOONPLAATSNAAM, DVVESTSTRAAT, DVVESTHUISNR, DVVESTHUISLETTER, DVVESTHUISTOEV, DVVESTPC,"
              " DVVESTPLAATS, DVBEDRIJFSNAAM FROM TBCONTACTADRESSEN WHERE DVSOFINUMMER = '123456782'"),
        (Rows{{"Ĳsselmuïden", "J.P.", "van der", "M", "070-3456789", "Lange Voorhout", "34", "b", "2hg", "to",
               "2514GL", "'s-Gravenhage", "Kerkstraat", "12", "A", "NULL", "2511AB", "'s-Gravenhage",
               "NULL"}}));
    EXPECT_EQ(Query("SELECT DVACHTERNAAM, DVVOORVOEGSEL, DVGESLACHT FROM TBCONTACTADRESSEN"
                    " WHERE DVSOFINUMMER = '987654321'"),
              (Rows{{"O'Connor-Bakker", "NULL", "O"}}));
    // A company's row also carries the name of its contact person. The post box stands whole in
    // the street column, as "Postbus 123", and leaves the house number null.
    EXPECT_EQ(
        Query("SELECT DVBEDRIJFSNAAM, DVACHTERNAAM, DVVOORLETTERS, DVVOORVOEGSEL, DVGESLACHT, DVFAX,"
              " DVSTRAATNAAM, DVHUISNUMMER, DVPOSTCODE, DVWOONPLAATSNAAM, DVVESTSTRAAT, DVVESTHUISLETTER,"
              " DVVESTHUISTOEV, DVSOFINUMMER FROM TBCONTACTADRESSEN WHERE DVBIN = '30123456'"),
        (Rows{{"Architectenbureau Façade & Zn. B.V.", "Wit-Müller", "M.", "de", "V", "030-2345679",
               "Postbus 123", "NULL", "3500AA", "Utrecht", "Maliebaan", "C", "bis", "NULL"}}));

    // Four parts in message order; the monument has no kind row and gets the default.
    EXPECT_EQ(Query("SELECT DNKEYSRTTOESTEMMING, DVBESCHRIJVING, DVWERKZAAMHEDEN, DFOPPBRUTO, DFOPPGEBR,"
                    " DFLEGESOPGBASIS FROM TBTOESTEMMINGEN" +
                    where + " ORDER BY DNKEY"),
              (Rows{{"2", "NULL", "Bouwen", "145.5", "120.25", "85000"},
                    {"3", "Twee eiken (Quercus robur), stamomtrek 1,2 m", "Kappen", "NULL", "NULL", "NULL"},
                    {"4", "Kerkstraat", "Uitrit", "NULL", "NULL", "NULL"},
                    {"1", "Monumentnummer 467120", "Monument", "NULL", "NULL", "NULL"}}));

    // Welstand: of 2 weeks, 10 days and 3 weeks the longest; the phase-B row is not asked.
    EXPECT_EQ(Query("SELECT upper(DVCODEADVIESINSTANTIES), DDAANVRAAGDATUM, DDRAPPELDATUM FROM TBADVIEZEN" +
                    where + " ORDER BY DVCODEADVIESINSTANTIES"),
              (Rows{{"BRW", "2024-03-05 00:00:00", "2024-06-03 00:00:00"},
                    {"WLS", "2024-03-05 00:00:00", "2024-03-26 00:00:00"}}));

    EXPECT_EQ(Query("SELECT DVOMSCHRIJVING, DNVOLGORDE, DVSOORT FROM TBVRIJEVELDEN" + where +
                    " ORDER BY DNVOLGORDE"),
              (Rows{{"Bouwsom", "1", "GETAL"}, {"Kenmerk aanvrager", "2", "TEKST"}}));

    // The creation date is the day of processing and not a date from the message, so it cannot be
    // a literal like the 2024 dates above.
    const std::string today = TDateTime::Today().ToSql();
    // The expected message id has 20 characters, fewer than a whole uuid, so the column holds just
    // its beginning. The coalesce lets a null and an empty DVXMLBERICHT both pass.
    EXPECT_EQ(Query("SELECT DVLVOBESTANDSNAAM, DVOLOFUNCTIE, DVOMSCHRIJVING, DVOLOMESSAGEID,"
                    " coalesce(DVXMLBERICHT, ''), DDAANMAAKDATUM FROM TBOMGOLOBERICHTEN" +
                    where + " ORDER BY DNKEY"),
              (Rows{{"plattegrond_begane_grond.pdf", "Aanbieden aanvraag", "Bouwtekening",
                     "uuid:6f1e5c2a-9d3b-4", "", today},
                    {"foto's_achtergevel.zip", "Aanbieden aanvraag", "Foto's bestaande situatie",
                     "uuid:6f1e5c2a-9d3b-4", "", today}}));
    // The procedure steps were asked for this case.
    EXPECT_EQ(dm_->CurrentCaseKey, permit);
}

TEST_P(OloApplicationTest, CompanyApplicantIsAlwaysANewContactAndTheKindDecidesTheDates) {
    const std::string text = ReadFixture("olo_aanbieden_bedrijf.xml");
    ASSERT_EQ(Run(text, 0, ""), 0);
    // Just the application number changes, so the second message becomes a case of its own while
    // it brings the very same company.
    ASSERT_EQ(Run(Replaced(text, ">2345678<", ">2345679<"), 0, ""), 0);

    // Same trade register number twice: two contacts, each case linked to its own.
    EXPECT_EQ(Query("SELECT c.DVBIN, l.DVCODEADRESSOORT, v.DVLVOAANVRAAGNR FROM TBOMGVERGCONTACTENNN l"
                    " JOIN TBCONTACTADRESSEN c ON c.DNKEY = l.DNKEYCONTACTADRESSEN"
                    " JOIN TBOMGVERGUNNING v ON v.DNKEY = l.DNKEYOMGVERGUNNINGEN ORDER BY l.DNKEY"),
              (Rows{{"27654321", "AVR", "2345678"}, {"27654321", "AVR", "2345679"}}));
    // The rows above read the same for one shared contact as for two separate ones. Counting the
    // distinct keys is what tells them apart.
    EXPECT_EQ(QueryInt("SELECT count(DISTINCT DNKEYCONTACTADRESSEN) FROM TBOMGVERGCONTACTENNN"), 2);
    // The representative lacks the mark on LVO:heeftGemachtigde: not stored.
    EXPECT_EQ(Count("TBCONTACTADRESSEN"), 2);
    EXPECT_EQ(QueryText("SELECT DVBEDRIJFSNAAM FROM TBCONTACTADRESSEN ORDER BY DNKEY"),
              "Bakkerij 't Stoepje V.O.F.");

    // Kind "Uitgebreid" (procedure X): no publication date despite its period;
    // no activities: the dummy parcel, no parts, no advice; no DMS code.
    EXPECT_EQ(Query("SELECT DVZAAKCODE, DNKEYSOORTOMGVERG, DNKEYPERCEELADRESSEN, DDPUBLAANVRG, DVDMSZAAKCODE,"
                    " DDFATALEDATUM FROM TBOMGVERGUNNING ORDER BY DNKEY"),
              (Rows{{"U00001", "4", "1", "NULL", "NULL", "2024-09-09 00:00:00"},
                    {"U00002", "4", "1", "NULL", "NULL", "2024-09-09 00:00:00"}}));
    // Counts cannot be negative, so a sum of zero proves that every table in it is empty. Other
    // tests here use the same shortcut.
    EXPECT_EQ(Count("TBTOESTEMMINGEN") + Count("TBADVIEZEN") + Count("TBOMGOLOBERICHTEN"), 0);
}

TEST_P(OloApplicationTest, PreConsultationMatchesThePersonByBsnAndTakesTheParcelOfTheObject) {
    // The old row holds two values the message does not bring, to show both outcomes: the e-mail
    // address is a column written for persons and becomes null, the company name is not and stays.
    Exec(
        "INSERT INTO TBCONTACTADRESSEN (DVSOFINUMMER, DVACHTERNAAM, DVEMAIL, DVBEDRIJFSNAAM)"
        " VALUES ('555666777', 'Oude naam', 'oud@example.nl', 'Eigen zaak')");
    // The database gives the key, so it is read back. Finding the same key after the run proves
    // that the row was updated in place and not replaced by a new one.
    const long long existing = QueryInt("SELECT DNKEY FROM TBCONTACTADRESSEN");
    const std::string text = ReadFixture("olo_aanvragen_vooroverleg.xml");
    ASSERT_EQ(
        Run(Replaced(text, ">Vooroverleg</LVO:aanvraagProcedure>", ">Onbekend</LVO:aanvraagProcedure>"), 1),
        0);

    // The existing contact took the message's values (absent ones become empty),
    // kept what persons do not write, and is the one linked.
    EXPECT_EQ(Count("TBCONTACTADRESSEN"), 1);
    EXPECT_EQ(Query("SELECT DNKEY, DVACHTERNAAM, DVVOORLETTERS, DVGESLACHT, DVEMAIL, DVBEDRIJFSNAAM"
                    " FROM TBCONTACTADRESSEN"),
              (Rows{{std::to_string(existing), "Dupré", "É.", "V", "NULL", "Eigen zaak"}}));
    EXPECT_EQ(QueryInt("SELECT DNKEYCONTACTADRESSEN FROM TBOMGVERGCONTACTENNN"), existing);

    // An unknown procedure tag falls back to the pre-consultation kind; the name
    // is the first 50 characters of the explanation; Plein 1 is parcel 4; the
    // activity of a pre-consultation is not read.
    EXPECT_EQ(Query("SELECT DVZAAKCODE, DNKEYSOORTOMGVERG, DVAANVRAAGNAAM, DDAANVRAAG, DNKEYPERCEELADRESSEN,"
                    " DDPUBLAANVRG, DDFATALEDATUM FROM TBOMGVERGUNNING"),
              (Rows{{"VO001", "2", "Vooroverleg over een dakopbouw met dakterras op ee",
                     "2024-04-02 00:00:00", "4", "NULL", "2024-04-02 00:00:00"}}));
    EXPECT_EQ(Count("TBTOESTEMMINGEN"), 0);
}

TEST_P(OloApplicationTest, PersonWithoutBsnIsANewContactWhateverEarlierContactsHold) {
    // Contacts written elsewhere without a bsn: one as null, one as an empty text.
    Exec("INSERT INTO TBCONTACTADRESSEN (DVSOFINUMMER, DVACHTERNAAM) VALUES (NULL, 'Zonder bsn')");
    // Both forms are needed. In SQL a null equals nothing, but an empty text does equal an empty
    // text, so a look-up done with an empty bsn would wrongly take over this second contact.
    Exec("INSERT INTO TBCONTACTADRESSEN (DVSOFINUMMER, DVACHTERNAAM) VALUES ('', 'Lege bsn')");
    const std::string text =
        Replaced(ReadFixture("olo_aanvragen_vooroverleg.xml"), "<BG:bsn>555666777</BG:bsn>", "");
    ASSERT_EQ(Run(text, 1), 0);
    // The coalesce turns a null into a word within the query itself, so that the null bsn and the
    // empty one give different texts. The new contact must have a null.
    EXPECT_EQ(
        Query("SELECT coalesce(DVSOFINUMMER, 'NULL'), DVACHTERNAAM FROM TBCONTACTADRESSEN ORDER BY DNKEY"),
        (Rows{{"NULL", "Zonder bsn"}, {"", "Lege bsn"}, {"NULL", "Dupré"}}));
    EXPECT_EQ(QueryText("SELECT c.DVACHTERNAAM FROM TBOMGVERGCONTACTENNN l"
                        " JOIN TBCONTACTADRESSEN c ON c.DNKEY = l.DNKEYCONTACTADRESSEN"),
              "Dupré");
}

TEST_P(OloApplicationTest, HostileLongAndNonAsciiTextsAreStoredExactly) {
    std::string longText;
    // Both letters take more than one byte in UTF-8, so a limit or a cut counted in bytes instead
    // of characters would damage the text and fail the comparison.
    for (int i = 0; i < 1500; ++i) longText += "ĳé";  // 3000 characters, 7500 bytes
    // The text has a quote that would end an SQL literal, a second statement, a comment mark and
    // something that looks like a named parameter. It comes back unchanged only if it travels as a
    // bound value and is not scanned for parameters.
    const std::string hostile = "x'); DELETE FROM TBOMGVERGUNNING; -- \"quoted\" :param";
    std::string text = ReadFixture("olo_aanbieden_aanvraag.xml");
    text = Replaced(text, "Verbouwing woonhuis en kap van twee bomen", hostile);
    text = Replaced(text,
                    "Uitbreiding van de woning aan de achterzijde met een serre, het kappen van twee eiken en"
                    " het aanleggen van een nieuwe uitrit.",
                    longText);
    // The street is used to find the parcel, so this sends a quote through a search value as well
    // as through stored columns.
    text = ReplaceAll(text, "Kerkstraat", "'t Hoenstraat");
    // Within an SQL literal two quotes stand for one, so '''t Hoenstraat' stores 't Hoenstraat.
    // The key 7 is given here so that the result can be recognised.
    Exec(
        "INSERT INTO TBPERCEELADRESSEN (DNKEY, DVOBJSTRAAT, DVOBJHUISNUMMER, DVOBJHUISLETTER, DVOBJPLAATS)"
        " VALUES (7, '''t Hoenstraat', '12', 'A', '''s-Gravenhage')");
    ASSERT_EQ(Run(text, 0), 0);
    EXPECT_EQ(Query("SELECT DVAANVRAAGNAAM, DVAANVRAAGOMS FROM TBOMGVERGUNNING"),
              (Rows{{hostile, longText}}));
    // A look-up that stumbled over the quote would have left the case on the dummy parcel, key 1.
    EXPECT_EQ(QueryInt("SELECT DNKEYPERCEELADRESSEN FROM TBOMGVERGUNNING"), 7);
}

// One row of the table below: the SQL that breaks a reference, the kind of message sent afterwards
// and the result code it must give.
struct TReferenceCase {
    const char* name;
    const char* setup;  // SQL that breaks one reference
    // Passed on to the run and also used to choose the fixture: 0 is a new application, 3 an added
    // advice, and any other value takes the withdrawal.
    int functionType;
    int code;
};

TEST_P(OloApplicationTest, MissingReferenceDataAnswers501To507AndWritesNothing) {
    const TReferenceCase cases[] = {
        {"no default kind", "DELETE FROM TBINITIALISATIE WHERE DVITEM = 'Onbekende vergunning'", 0, 501},
        {"unknown kind key",
         "UPDATE TBINITIALISATIE SET DFNUMBER2 = 99 WHERE DVITEM = 'Onbekende vergunning'", 0, 501},
        {"unknown employee",
         "UPDATE TBINITIALISATIE SET DVSTRING = 'XYZ' WHERE DVITEM = 'Dossierbehandelaar'", 0, 502},
        {"unknown employee, follow-up",
         "UPDATE TBINITIALISATIE SET DVSTRING = 'XYZ' WHERE DVITEM = 'Dossierbehandelaar'", 3, 502},
        {"no case handler", "DELETE FROM TBINITIALISATIE WHERE DVITEM = 'Dossierbehandelaar'", 0, 502},
        {"no pre-consultation kind", "DELETE FROM TBINITIALISATIE WHERE DVITEM = 'Vooroverleg'", 0, 503},
        {"no default activity", "DELETE FROM TBSRTTOESTEMMING WHERE DNKEY = 1", 0, 504},
        {"no dummy parcel", "DELETE FROM TBPERCEELADRESSEN WHERE DNKEY = 1", 7, 505},
        {"no applicant kind", "DELETE FROM TBADRESSOORT WHERE DVCODE = 'AVR'", 0, 507},
        {"representative kind of another module only", "DELETE FROM TBADRESSOORT WHERE DVCODE = 'GMR'", 0,
         507},
        // Last: the table stays away. The look-up of all references cannot run, one at a time they can.
        {"no employee table", "ALTER TABLE TBMEDEWERKERS RENAME TO TBMEDEWERKERS_WEG", 0, 502},
    };
    for (const TReferenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores what the previous row deleted or changed. Without it an earlier broken
        // reference could give the answer that is meant to come from this one.
        ReseedReferenceData();
        Exec(c.setup);
        // No case is stored for the two follow-ups, yet they must answer 502 and 505: the
        // reference data is judged before the missing case is.
        const std::string fixture = c.functionType == 0   ? "olo_aanbieden_aanvraag.xml"
                                    : c.functionType == 3 ? "olo_toevoegen_advies.xml"
                                                          : "olo_intrekken_aanvraag.xml";
        EXPECT_EQ(RunFixture(fixture, c.functionType), c.code);
        EXPECT_EQ(CaseRows(), 0);
    }
}

TEST_P(OloApplicationTest, RepresentativeKindFallsBackToTheDefaultCode) {
    // The row stays but loses both its code and its tag, so it can be found only by the default
    // code GEM. When the GMR row was deleted in the test above, nothing was left to fall back on
    // and the answer was 507.
    Exec("UPDATE TBADRESSOORT SET DVCODE = 'GEM', DVLVOTAG = NULL WHERE DVCODE = 'GMR'");
    ASSERT_EQ(RunFixture("olo_aanbieden_aanvraag.xml", 0), 0);
    EXPECT_EQ(
        LinksOf(OnlyPermitKey()),
        (Rows{{"123456782", "NULL", "AVR"}, {"987654321", "NULL", "GEM"}, {"NULL", "30123456", "GEM"}}));
}

TEST_P(OloApplicationTest, MissingMessageElementsAnswer310AndWriteNothing) {
    const std::string text = ReadFixture("olo_aanbieden_aanvraag.xml");
    struct Case {
        const char* name;
        std::string message;
    };
    // The opening and closing tags are renamed together, so the XML stays well formed and the
    // message merely lacks an element. Renaming one of them would test the parser instead.
    const Case cases[] = {
        {"no object",
         Replaced(Replaced(text, "<LVO:object ", "<LVO:objekt "), "</LVO:object>", "</LVO:objekt>")},
        {"no application data", Replaced(Replaced(text, "<LVO:aanvraagGegevens>", "<LVO:gegevens>"),
                                         "</LVO:aanvraagGegevens>", "</LVO:gegevens>")},
        {"no applicant relation", Replaced(Replaced(text, "<LVO:isAangevraagdDoor ", "<LVO:aangevraagdDoor "),
                                           "</LVO:isAangevraagdDoor>", "</LVO:aangevraagdDoor>")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run(c.message, 0), 310);
        EXPECT_EQ(CaseRows(), 0);
    }
}

TEST_P(OloApplicationTest, ApplicantWithoutInsertionMarkGivesACaseWithoutContacts) {
    // The person's data stays in the message and just the processing mark goes, so it is the mark
    // that decides. The representatives are then not stored either, as the zero count below shows.
    const std::string text = Replaced(ReadFixture("olo_aanbieden_aanvraag.xml"),
                                      R"(<BG:persoon StUF:entiteittype="NPS" StUF:verwerkingssoort="T">)",
                                      R"(<BG:persoon StUF:entiteittype="NPS">)");
    ASSERT_EQ(Run(text, 0), 0);
    EXPECT_EQ(Count("TBOMGVERGUNNING"), 1);
    EXPECT_EQ(Count("TBCONTACTADRESSEN") + Count("TBOMGVERGCONTACTENNN"), 0);
}

TEST_P(OloApplicationTest, RefusedContactAnswers202AndLeavesNothing) {
    // The representative company's row is refused; the applicant and the
    // representative person stored before it must not stay behind.
    Exec("CREATE UNIQUE INDEX UX_TEST_BIN ON TBCONTACTADRESSEN (DVBIN)");
    // A company is inserted anew each time, so this row makes its insert collide. The two persons
    // have a null DVBIN, and a unique index lets nulls repeat, so they are accepted first.
    Exec("INSERT INTO TBCONTACTADRESSEN (DVBIN, DVBEDRIJFSNAAM) VALUES ('30123456', 'Bestaand bedrijf')");
    CaptureLog(2);
    EXPECT_EQ(RunFixture("olo_aanbieden_aanvraag.xml", 0), 202);
    EXPECT_EQ(Query("SELECT DVBIN, DVBEDRIJFSNAAM FROM TBCONTACTADRESSEN"),
              (Rows{{"30123456", "Bestaand bedrijf"}}));
    // The one row counted is the company inserted above, so the message itself added nothing.
    EXPECT_EQ(CaseRows(), 1);
    EXPECT_NE(LogText().find("Update van dataset 'TblTbWorker' mislukt! (1 fouten)"), std::string::npos);
}

TEST_P(OloApplicationTest, RefusedPartAndAdviceAreLoggedAndTheCaseIsStored) {
    Exec("CREATE UNIQUE INDEX UX_TEST_SOORT ON TBTOESTEMMINGEN (DVWERKZAAMHEDEN)");
    // This row belongs to no case. It only occupies the value, so that the second of the message's
    // four parts is refused, as the advice for BRW is by the row below.
    Exec("INSERT INTO TBTOESTEMMINGEN (DVWERKZAAMHEDEN) VALUES ('Kappen')");
    Exec("CREATE UNIQUE INDEX UX_TEST_ADVIES ON TBADVIEZEN (DVCODEADVIESINSTANTIES)");
    Exec("INSERT INTO TBADVIEZEN (DVCODEADVIESINSTANTIES) VALUES ('BRW')");
    CaptureLog(1);
    // Unlike a refused contact, which ends the message with 202, a refused part or advice still
    // gives 0.
    ASSERT_EQ(RunFixture("olo_aanbieden_aanvraag.xml", 0), 0);
    const std::string where = " WHERE DNKEYOMGVERGUNNINGEN = " + std::to_string(OnlyPermitKey());
    // The clause leaves out the row planted above. The two parts after the refused one are
    // present, so the refusal did not stop the loop or spoil the transaction.
    EXPECT_EQ(Query("SELECT DVWERKZAAMHEDEN FROM TBTOESTEMMINGEN" + where + " ORDER BY DNKEY"),
              (Rows{{"Bouwen"}, {"Uitrit"}, {"Monument"}}));
    EXPECT_EQ(Query("SELECT upper(DVCODEADVIESINSTANTIES) FROM TBADVIEZEN" + where), (Rows{{"WLS"}}));
    EXPECT_EQ(Count("TBOMGOLOBERICHTEN"), 2);
    const std::string log = LogText();
    EXPECT_NE(log.find("Update van dataset 'TblTbWorker' mislukt! (1 fouten)"), std::string::npos);
    EXPECT_NE(log.find("Adviesaanvraag aan 'BRW' voor aanvraag '1234567' niet opgeslagen"),
              std::string::npos);
}

// On PostgreSQL the fast path (no savepoints) loses its transaction to a
// table changed under a prepared statement as to a refused row; the delivery
// processes the message once more, with savepoints, and stores it once.
TEST_P(OloApplicationTest, AFastPathLostToAChangedTableOrARefusedRowIsProcessedAgainOnce) {
    if (Backend() != "postgresql") GTEST_SKIP() << "only PostgreSQL loses the transaction";
    const std::string fixture = ReadFixture("olo_aanbieden_aanvraag.xml");
    // Goes through TDelivery, because the second attempt is decided there. The message and its
    // text are declared before the delivery, which is given a pointer to the text, so they outlive
    // it.
    const auto deliver = [&](const std::string& number) {
        testing::TOloMessage message(Replaced(fixture, ">1234567<", ">" + number + "<"));
        const TMessageText text(message.Text());
        TDelivery delivery(*dm_, TDeliveryMessage{0, message.BodyItem(), "DMS-1", message.MessageId(), &text},
                           std::nullopt);
        return delivery.Process();
    };
    // The changed-table case depends on this first delivery: a plan can only go stale if its
    // statement was prepared in the same session before the table changed.
    ASSERT_TRUE(deliver("7400001").Is(0));  // the session's statements prepared
    const long long rows = CaseRows();
    struct Case {
        const char* name;
        const char* change;
        // Text that must stand in the re-run line. The constraint name is in lower case because
        // PostgreSQL folds unquoted names. NOT VALID lets the constraint be added although stored
        // parts break it, while new rows are still checked.
        const char* reason;
    } cases[] = {
        {"changed table", "ALTER TABLE TBCONTACTADRESSEN ADD COLUMN DVUPGRADE VARCHAR(10)",
         "the table changed under a prepared statement"},
        {"refused row", "ALTER TABLE TBTOESTEMMINGEN ADD CONSTRAINT CK_NO_PART CHECK (DNKEY < 0) NOT VALID",
         "ck_no_part"},
    };
    // Continues after 7400001, so the two cases deliver 7400002 and 7400003 and each can be
    // counted by its own number.
    int n = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Exec(c.change);
        CaptureLog(2);
        const std::string number = "740000" + std::to_string(n++);
        EXPECT_TRUE(deliver(number).Is(0));
        const std::string log = LogText();
        const std::string again = "Bericht wordt opnieuw verwerkt, nu met savepoints, na: ";
        const auto at = log.find(again);
        ASSERT_NE(at, std::string::npos) << log;
        // A second occurrence would mean that the message was processed a third time.
        EXPECT_EQ(log.find(again, at + 1), std::string::npos) << log;
        // Looks for the reason in the re-run line alone. If that line ends the log, the search for
        // a line break gives npos and substr simply takes the rest.
        EXPECT_NE(log.substr(at, log.find('\n', at) - at).find(c.reason), std::string::npos) << log;
        // Two attempts were made, so a count of one shows that the first left no case behind.
        EXPECT_EQ(Query("SELECT count(*) FROM TBOMGVERGUNNING WHERE DVLVOAANVRAAGNR = :n", {{"n", number}}),
                  (Rows{{"1"}}));
        EXPECT_GT(CaseRows(), rows);
    }
}

// The applicant's insert goes out with the representative's look-up: a
// representative with the applicant's bsn finds that new contact and takes
// it over, and every link points at the row the database gave its key.
TEST_P(OloApplicationTest, ARepresentativeWithTheApplicantsBsnIsTheApplicantsNewContact) {
    testing::TOloMessage message(Replaced(ReadFixture("olo_aanbieden_aanvraag.xml"),
                                          "<BG:bsn>987654321</BG:bsn>", "<BG:bsn>123456782</BG:bsn>"));
    const TMessageText text(message.Text());
    // Chooses the path without savepoints, where the insert and the look-up go out together. The
    // check below that nothing was processed again matters, because a second run with savepoints
    // could store the same rows and hide a failure.
    dm_->Connection.SetSavepointsOnEveryGuard(false);
    CaptureLog(2);
    TDelivery delivery(*dm_, TDeliveryMessage{0, message.BodyItem(), "DMS-1", message.MessageId(), &text},
                       std::nullopt);
    ASSERT_TRUE(delivery.Process().Is(0)) << LogText();
    EXPECT_EQ(LogText().find("opnieuw verwerkt"), std::string::npos) << LogText();
    EXPECT_EQ(
        LinksOf(OnlyPermitKey()),
        (Rows{{"123456782", "NULL", "AVR"}, {"123456782", "NULL", "GMR"}, {"NULL", "30123456", "GMR"}}));
    // Three links but two contacts: the shared person and the company. The surname below is the
    // representative's, because the later of the two writes wins.
    EXPECT_EQ(Count("TBCONTACTADRESSEN"), 2);
    EXPECT_EQ(Query("SELECT DVACHTERNAAM FROM TBCONTACTADRESSEN WHERE DVSOFINUMMER = '123456782'"),
              (Rows{{"O'Connor-Bakker"}}));
}

TEST_P(OloApplicationTest, FailingStepRaisesAnErrorNamingItAndRollsTheCaseBack) {
    // A missing table is an error of the statement and not a refused row, so it comes out as an
    // exception instead of a result code.
    Exec("DROP TABLE TBOMGOLOBERICHTEN");  // the last step of the case fails
    try {
        RunFixture("olo_aanbieden_aanvraag.xml", 0);
        // Reached only when nothing was thrown; without it the test would pass silently in that
        // case.
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Aanvraag '1234567', OLO-berichten opslaan"), std::string::npos)
            << e.what();
    }
    // The tables are named one by one because the dropped one can no longer be counted.
    EXPECT_EQ(Count("TBOMGVERGUNNING") + Count("TBCONTACTADRESSEN") + Count("TBOMGVERGCONTACTENNN") +
                  Count("TBINBEHANDELINGBIJ") + Count("TBVRIJEVELDEN") + Count("TBTOESTEMMINGEN") +
                  Count("TBADVIEZEN"),
              0);
    // The same data module takes the next message.
    EXPECT_EQ(RunFixture("olo_aanbieden_bedrijf.xml", 0), 0);
    // The company's message stores no documents, so it does not miss the dropped table. The single
    // case is its own, not a remainder of the failed message.
    EXPECT_EQ(Count("TBOMGVERGUNNING"), 1);
}

TEST_P(OloApplicationTest, ActivitiesWithoutLocationOrPartsKeepTheDummyParcel) {
    std::string text = ReadFixture("olo_aanbieden_aanvraag.xml");
    // The first activity loses its location: the second's is not used.
    text = Replaced(text, "<LVO:isVoor StUF:entiteittype=\"WRKLOC\">",
                    "<LVO:wasVoor StUF:entiteittype=\"WRKLOC\">");
    // The closing tag must follow the opening one to keep the XML well formed. Just the first pair
    // is renamed, so the second activity still has a location that could be taken by mistake.
    text = Replaced(text, "</LVO:isVoor>", "</LVO:wasVoor>");
    ASSERT_EQ(Run(text, 0), 0);
    EXPECT_EQ(QueryInt("SELECT DNKEYPERCEELADRESSEN FROM TBOMGVERGUNNING"), 1);
    EXPECT_EQ(Count("TBTOESTEMMINGEN"), 4);
}

// The TEST_P bodies run only through this line, once per backend in the list, with BackendName
// supplying the suffix of each test's name.
INSTANTIATE_TEST_SUITE_P(Db, OloApplicationTest, FENK_DB_BACKENDS, BackendName);

}  // namespace
}  // namespace fenk::test
