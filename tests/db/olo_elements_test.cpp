// Message elements on a real database: case codes, parcel look-up, part kinds
// and their rows, and the case folders.
#include <gtest/gtest.h>

#include <filesystem>

#include "olo/OloReferenties.h"
#include "olo/OmgevingsVergunning.h"
#include "olo/Perceeladres.h"
#include "olo/Werkzaamheid.h"
#include "olo_support.h"

namespace fenk::test {
namespace {

using testing::ReadFixture;
using testing::Replaced;
using testing::TOloMessage;

// Runs the permit, parcel and part elements against a real database and checks what they look up,
// assign and write. The helpers insert kinds and cases, wrap a piece of XML in a message and pass
// its envelope to an element that was first initialised on the shared data module dm_. Rows
// inserted by a test stay for its later steps, so the order of inserts and look-ups matters, while
// Assign leaves no case behind. Other tests send whole fixture messages to watch the folders,
// compare two ways of loading the references, and repeat look-ups in a database whose upper()
// covers accented letters.
class OloElementsTest : public OloDbTest {
protected:
    // mask and width are pasted into the statement as they stand, so callers pass SQL text: 'AB'
    // with its quotes, a bare number, or NULL. The tag becomes K plus the key, such as K12, and
    // that is what Assign sends to reach the kind.
    void AddKind(int key, const char* mask, const char* width) {
        Exec(
            "INSERT INTO TBSOORTOMGVERG (DNKEY, DVOMSCHRIJVING, DVLVOTAG, DVMASKER, DNLENOPHOGER, "
            "DVSOORTPROC)"
            " VALUES (" +
            std::to_string(key) + ", 'Test', 'K" + std::to_string(key) + "', " + mask + ", " + width +
            ", 'R')");
    }
    // Stores a bare case row that makes a code count as taken. The code goes between quotes
    // without escaping, so it must not contain a quote itself.
    void AddCode(const std::string& code, int kind) {
        Exec("INSERT INTO TBOMGVERGUNNING (DVZAAKCODE, DNKEYSOORTOMGVERG) VALUES ('" + code + "', " +
             std::to_string(kind) + ")");
    }
    // The code the next case of the kind gets, and its hyperlink, in a
    // transaction that is rolled back.
    struct TAssigned {
        std::string code;
        std::string hyperlink;
        // Taken from PendingFolders while the transaction is still open: the paths that are
        // planned, not folders on disk.
        std::vector<std::string> folders;
    };
    // The kind is not handed over but found through its tag K<kind> in the message, so the kind
    // must have been added with AddKind first.
    TAssigned Assign(int kind) {
        TOloMessage xml("<LVO:aanvraagGegevens><LVO:aanvraagProcedure>K" + std::to_string(kind) +
                        "</LVO:aanvraagProcedure></LVO:aanvraagGegevens>");
        TOmgevingsVergunning permit;
        permit.Init(*dm_);
        permit.ReadApplicationData(xml.Envelope(), 1, 0);
        // Without this check a failed tag look-up would show up later as a puzzling code of some
        // other kind.
        EXPECT_EQ(permit.PermitKindKey(), kind);
        // There is no commit, so leaving the function undoes the insert. Repeated calls for a kind
        // therefore give the same code until AddCode stores it: 12 keeps giving AB0042 until that
        // code is added.
        TMessageTransaction transaction(*dm_);
        // The row has to exist before AssignCaseCode, which fails with an error when the permit's
        // row is not found.
        permit.InsertPermit("", 1);
        permit.AssignCaseCode();
        // Read back from the row inside the same transaction, so the test sees the link as stored;
        // after the rollback the row is gone. A missing row becomes an empty text here.
        const auto hyperlink =
            FirstRow(dm_->TblTbWorker, "select DVHYPERLINK from TBOMGVERGUNNING where DNKEY = :permit",
                     {{"permit", static_cast<long long>(permit.PermitKey())}},
                     [](TClientDataSet& row) { return row.FieldByName("DVHYPERLINK").AsString(); });
        return {permit.CaseCode(), hyperlink.value_or(""), permit.PendingFolders()};
    }
    std::string NextCode(int kind) { return Assign(kind).code; }
    // group is raw XML placed beside the place name; an empty text leaves the street group out
    // altogether. Both texts go in unescaped, so they must be valid inside XML.
    int ParcelOf(const std::string& place, const std::string& group) {
        TOloMessage xml("<LVO:gerelateerde><LVO:heeftHoofdadres><LVO:gerelateerde><BG:woonplaatsnaam>" +
                        place + "</BG:woonplaatsnaam>" + group +
                        "</LVO:gerelateerde></LVO:heeftHoofdadres></LVO:gerelateerde>");
        TPerceeladres address;
        address.Init(*dm_);
        address.ReadAddress(xml.Envelope(), 1);
        return address.ParcelKey();
    }
};

// A code is the kind's mask followed by a padded number. The number continues from the greatest
// code of the same kind, but a candidate must be free among the cases of other kinds too.
TEST_P(OloElementsTest, CaseCodeFromMaskAndCounter) {
    // Without mask and width the number fills the whole code of 20 characters; with the mask AB,
    // which follows, 18 are left for it.
    AddKind(10, "NULL", "NULL");
    EXPECT_EQ(NextCode(10), "00000000000000000001");
    AddKind(11, "'AB'", "NULL");
    EXPECT_EQ(NextCode(11), "AB000000000000000001");

    AddKind(12, "'AB'", "4");
    // Stores AB0001 up to AB0041, so the next number is 42, padded to the width of 4.
    for (int i = 1; i <= 41; ++i) AddCode("AB" + ZeroPadInt(i, 4), 12);
    EXPECT_EQ(NextCode(12), "AB0042");
    // Kind 12's own maximum is still AB0041, so its first candidate is AB0042 again; that one is
    // now in use and the counter moves on to 43.
    AddCode("AB0042", 11);  // taken under another kind
    EXPECT_EQ(NextCode(12), "AB0043");

    // The asked width of 5 is cut to the room that is left: 20 - 18 = 2, so number 1 is written as
    // 01.
    AddKind(14, "'ABCDEFGHIJKLMNOPQR'", "5");  // 18 characters leave a width of 2
    EXPECT_EQ(NextCode(14), "ABCDEFGHIJKLMNOPQR01");

    // Past the width the number is written in full; AB99 stays the text maximum.
    AddKind(15, "'XY'", "2");
    AddCode("XY99", 15);
    EXPECT_EQ(NextCode(15), "XY100");
    // As text XY100 sorts before XY99, so the maximum still leads to candidate 100. That is taken,
    // and the next step gives 101. Relying on the maximum alone would hand out XY100 twice.
    AddCode("XY100", 15);
    EXPECT_EQ(NextCode(15), "XY101");
}

// The first candidate taken by a case of another kind: the next one is written,
// and the hyperlink and folders carry the code that was written.
TEST_P(OloElementsTest, TakenCandidateMovesOnWithHyperlinkAndFolders) {
    // Turns the making of folders on; the case-folder test further down shows that without this
    // setting none are made.
    SetSetting("AanmaakMappen", "D1LOGIC", "'T'");
    // %zaaknr% is the place where the case code is filled in, both in this link and in the folder
    // template below.
    Exec(
        "UPDATE TBINITIALISATIE SET DVSTRING = 'https://dms.example/%zaaknr%' WHERE DVSECTIE = "
        "'Hyperlink_basis'");
    Exec(
        "INSERT INTO TBINITIALISATIE (DVSECTIE, DVITEM, DVSTRING, D1LOGIC) VALUES ('AANMAAKMAPPEN', "
        "'OMGEVING_1', 'zaken/%zaakjaar%/%zaaknr%', 'T')");
    AddKind(12, "'AB'", "4");
    AddKind(13, "'AB'", "4");
    // Kind 12's maximum is AB0001, so the first candidate is AB0002, held by kind 13. A link or
    // folder built from that first candidate would end in AB0002 instead of AB0003.
    AddCode("AB0001", 12);
    AddCode("AB0002", 13);  // another kind of the same mask: not in kind 12's maximum
    const TAssigned assigned = Assign(12);
    EXPECT_EQ(assigned.code, "AB0003");
    EXPECT_EQ(assigned.hyperlink, "https://dms.example/AB0003");
    // Assign's message carries no date, and the year expected in the path is today's.
    EXPECT_EQ(assigned.folders,
              std::vector<std::string>{"zaken/" + ZeroPadInt(TDateTime::Today().Year(), 4) + "/AB0003"});
}

// A permit key without a row must end in an error that names the key, not in a code that was
// written nowhere.
TEST_P(OloElementsTest, CaseCodeOfAMissingPermitRowIsAnError) {
    TOmgevingsVergunning permit;
    permit.Init(*dm_);
    TMessageTransaction transaction(*dm_);
    permit.SetPermitKey(999);
    // Stands outside the try block, so it must get past the missing row without an exception; the
    // error expected here is the one from AssignCaseCode.
    permit.LoadPermitKind();
    try {
        permit.AssignCaseCode();
        // Reached when nothing was thrown; without it the test would pass silently in that case.
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("omgevingsvergunning 999 niet gevonden"), std::string::npos)
            << e.what();
    }
}

// Widths of 0, -3 and 1 should all write the bare number: a width sets a minimum of digits and
// does not cut the number off.
TEST_P(OloElementsTest, CounterWidthOfZeroOrLessIsWrittenUnpadded) {
    const struct {
        int kind;
        const char* width;
        const char* mask;
    } cases[] = {{20, "0", "'W0-'"}, {21, "-3", "'WM-'"}, {22, "1", "'W1-'"}};
    for (const auto& c : cases) {
        AddKind(c.kind, c.mask, c.width);
        // Takes the mask out of its SQL quotes: from 'W0-' it keeps the three characters W0-, so
        // masks in this table must be three characters long.
        const std::string mask = std::string(c.mask).substr(1, 3);
        EXPECT_EQ(NextCode(c.kind), mask + "1") << c.width;
        // Unpadded numbers do not sort as numbers: among W0-1 to W0-11 the greatest text is W0-9.
        // The counter thus has to step over the taken 10 and 11 before it reaches 12.
        for (int i = 1; i <= 11; ++i) AddCode(mask + std::to_string(i), c.kind);
        EXPECT_EQ(NextCode(c.kind), mask + "12") << c.width;
    }
}

// Codes typed by hand may share the mask without having a number behind it. They must neither
// break the counter nor reset it while numbered codes exist.
TEST_P(OloElementsTest, HandEnteredCodeDoesNotStopTheCounter) {
    AddKind(16, "'HM'", "4");
    AddCode("HM0005", 16);
    AddCode("HMX1", 16);  // the text maximum, without a number behind the mask
    // HMX1 is passed over and HM0005 is the code that counts, hence 6. Starting again at 1 here
    // would ignore the number already reached.
    EXPECT_EQ(NextCode(16), "HM0006");
    AddKind(17, "'HN'", "4");
    // The one code of this kind has no number behind its mask, so counting starts at 1.
    AddCode("HN-A", 17);
    EXPECT_EQ(NextCode(17), "HN0001");
}

// The mask itself is 20 characters long, the full length of a code, so no digit fits behind it,
// whatever width is set.
TEST_P(OloElementsTest, MaskWithoutRoomForACounterIsAClearError) {
    AddKind(18, "'ABCDEFGHIJKLMNOPQRST'", "4");
    try {
        NextCode(18);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        // The message must quote the mask, so that whoever maintains the kinds can see which one
        // to shorten.
        EXPECT_NE(std::string(e.what()).find("'ABCDEFGHIJKLMNOPQRST'"), std::string::npos) << e.what();
    }
}

// Place, street, house number and letter must together point at a parcel. Key 1 is the answer when
// none matches; the cases expecting 2 or 4 rest on parcels that are in the test database already.
TEST_P(OloElementsTest, ParcelLookupRules) {
    // Parcel 5 has no house number, so it is found by an address without one and must not answer
    // for Plein 1, which is parcel 4.
    Exec(
        "INSERT INTO TBPERCEELADRESSEN (DNKEY, DVOBJSTRAAT, DVOBJPLAATS) VALUES (5, 'Plein', "
        "'''s-Gravenhage')");
    // Matches its address in full but carries an expiry date in the past, so the look-up has to
    // skip it and end at 1.
    Exec(
        "INSERT INTO TBPERCEELADRESSEN (DNKEY, DVOBJSTRAAT, DVOBJHUISNUMMER, DVOBJPLAATS, DDPERCVERVALDATUM)"
        " VALUES (6, 'Oude Haven', '3', '''s-Gravenhage', '2019-06-30 00:00:00')");
    Exec(
        "INSERT INTO TBPERCEELADRESSEN (DNKEY, DVOBJSTRAAT, DVOBJHUISNUMMER, DVOBJPLAATS)"
        " VALUES (8, 'Laan', '1', 'Rijswijk')");
    // A mapping of three spaces counts as no mapping. Taken literally it would replace Rijswijk by
    // a blank name, and parcel 8 would not be found.
    SetSetting("Woonplaatsnaam Rijswijk", "DVSTRING", "'   '");
    // An empty number or letter leaves its element out, which is how a message without that part
    // looks, rather than sending an empty element.
    auto group = [](const std::string& street, const std::string& number, const std::string& letter) {
        std::string xml = "<BG:straatHuisnummerGrp><BG:straatnaam>" + street + "</BG:straatnaam>";
        if (!number.empty()) xml += "<BG:huisnummer>" + number + "</BG:huisnummer>";
        if (!letter.empty()) xml += "<BG:huisletter>" + letter + "</BG:huisletter>";
        return xml + "</BG:straatHuisnummerGrp>";
    };
    struct Case {
        const char* name;
        std::string place;
        std::string group;
        int parcel;
    };
    // Letter case is ignored for the place but not for the street: 'S-GRAVENHAGE still gives
    // parcel 2, while kerkstraat gives 1. A house letter must agree both ways, so a letter missing
    // from the message or from the parcel is no match.
    const Case cases[] = {
        {"mapped place", "Den Haag", group("Kerkstraat", "12", "A"), 2},
        {"place in another case", "'S-GRAVENHAGE", group("Kerkstraat", "12", "A"), 2},
        {"street in another case", "'s-Gravenhage", group("kerkstraat", "12", "A"), 1},
        {"letter missing", "Den Haag", group("Kerkstraat", "12", ""), 1},
        {"letter where the parcel has none", "Den Haag", group("Plein", "1", "A"), 1},
        {"without letter", "Den Haag", group("Plein", "1", ""), 4},
        {"without house number", "Den Haag", group("Plein", "", ""), 5},
        {"only an expired parcel", "Den Haag", group("Oude Haven", "3", ""), 1},
        {"blank mapping keeps the name", "Rijswijk", group("Laan", "1", ""), 8},
        {"no street group", "Den Haag", "", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(ParcelOf(c.place, c.group), c.parcel) << c.name;
}

// Reads one part at a time and checks three results that depend on each other: which kind element
// was recognised, which child element supplies the description, and which kind row its tag leads
// to.
TEST_P(OloElementsTest, PartKindElementsDescriptionsAndKindLookup) {
    struct Case {
        std::string kindXml;
        // The recognised tag in the message's own spelling, so lvo:ONDERDEELKAPPEN comes back in
        // those letters. An element closed in itself, such as onderdeelMonumenten, is still
        // reported as a plain opening tag.
        std::string tag;
        std::string description;
        // -1 means that the part holds no kind element. Recognised elements such as
        // onderdeelSlopen and onderdeelMonumenten give 1, while onderdeelBouwen, onderdeelKappen
        // and the two driveway elements lead to kinds 2, 3 and 4.
        int kindKey;
    };
    // The source of the description differs by kind: omschrijving is used for onderdeelGebruik but
    // not for onderdeelWerkOfWerkzaamheden, which stays empty. For onderdeelMilieu aardVerandering
    // counts when it lies inside rubriekGegevensVerandering, not directly below the kind. The
    // words before a monument number stay even without a number.
    const Case cases[] = {
        {"<LVO:onderdeelKappen><LVO:soortEnHoeveelheidAnders>3 linden</LVO:soortEnHoeveelheidAnders>"
         "</LVO:onderdeelKappen>",
         "<LVO:onderdeelKappen>", "3 linden", 3},
        {"<LVO:onderdeelInrit><LVO:straatnaamWaaropInUitritUitkomt>Dorpsweg</"
         "LVO:straatnaamWaaropInUitritUitkomt>"
         "</LVO:onderdeelInrit>",
         "<LVO:onderdeelInrit>", "Dorpsweg", 4},
        {"<LVO:onderdeelReclame><LVO:soortWerkzaamheden>Lichtbak</LVO:soortWerkzaamheden></"
         "LVO:onderdeelReclame>",
         "<LVO:onderdeelReclame>", "Lichtbak", 1},
        {"<LVO:milieuGegevensVerandering><LVO:aardVerandering>Uitbreiding</LVO:aardVerandering>"
         "</LVO:milieuGegevensVerandering>",
         "<LVO:milieuGegevensVerandering>", "Uitbreiding", 1},
        {"<LVO:onderdeelSlopen><LVO:omschrijvingWerkzaamheden>Schuur</LVO:omschrijvingWerkzaamheden>"
         "</LVO:onderdeelSlopen>",
         "<LVO:onderdeelSlopen>", "Schuur", 1},
        {"<LVO:onderdeelGeslotenStortplaats><LVO:beoogdGebruikGeslotenStortplaats>Park"
         "</LVO:beoogdGebruikGeslotenStortplaats></LVO:onderdeelGeslotenStortplaats>",
         "<LVO:onderdeelGeslotenStortplaats>", "Park", 1},
        {"<LVO:onderdeelGebruik><LVO:omschrijving>Kamerverhuur</LVO:omschrijving></LVO:onderdeelGebruik>",
         "<LVO:onderdeelGebruik>", "Kamerverhuur", 1},
        {"<LVO:onderdeelOntheffingGebiedsbescherming><LVO:natuurwaardenbeschrijvingNieuweGegevens>Weidevogels"
         "</LVO:natuurwaardenbeschrijvingNieuweGegevens></LVO:onderdeelOntheffingGebiedsbescherming>",
         "<LVO:onderdeelOntheffingGebiedsbescherming>", "Weidevogels", 1},
        {"<LVO:onderdeelMilieuNeutraalWijzigen><LVO:voorgenomenVerandering>Nieuwe koelcel"
         "</LVO:voorgenomenVerandering></LVO:onderdeelMilieuNeutraalWijzigen>",
         "<LVO:onderdeelMilieuNeutraalWijzigen>", "Nieuwe koelcel", 5},
        {"<LVO:onderdeelGevolgenPlatenEnDieren><LVO:samenvattingVanDoel>Onderzoek</LVO:samenvattingVanDoel>"
         "</LVO:onderdeelGevolgenPlatenEnDieren>",
         "<LVO:onderdeelGevolgenPlatenEnDieren>", "Onderzoek", 1},
        {"<LVO:onderdeelWerkOfWerkzaamheden><LVO:omschrijving>Ophogen</LVO:omschrijving>"
         "</LVO:onderdeelWerkOfWerkzaamheden>",
         "<LVO:onderdeelWerkOfWerkzaamheden>", "", 1},
        {"<LVO:onderdeelAfwijkenVanDeBestemming><LVO:beoogdGebruikBouwwerkOfGronden>Kantoor"
         "</LVO:beoogdGebruikBouwwerkOfGronden></LVO:onderdeelAfwijkenVanDeBestemming>",
         "<LVO:onderdeelAfwijkenVanDeBestemming>", "Kantoor", 1},
        {"<LVO:onderdeelUitrit><LVO:straatnaamWaaropUitritUitkomt>Laan</LVO:straatnaamWaaropUitritUitkomt>"
         "</LVO:onderdeelUitrit>",
         "<LVO:onderdeelUitrit>", "Laan", 4},
        {"<LVO:onderdeelMonumenten><LVO:monumentnummer>512</LVO:monumentnummer></LVO:onderdeelMonumenten>",
         "<LVO:onderdeelMonumenten>", "Monumentnummer 512", 1},
        {"<LVO:onderdeelMonumenten/>", "<LVO:onderdeelMonumenten>", "Monumentnummer ", 1},
        // Its tag is not found inside the longer tag of kind 5.
        {"<LVO:onderdeelMilieu><LVO:rubriekGegevensVerandering><LVO:aardVerandering>Opslag"
         "</LVO:aardVerandering></LVO:rubriekGegevensVerandering></LVO:onderdeelMilieu>",
         "<LVO:onderdeelMilieu>", "Opslag", 1},
        {"<LVO:onderdeelMilieu><LVO:aardVerandering>Niet hier</LVO:aardVerandering></LVO:onderdeelMilieu>",
         "<LVO:onderdeelMilieu>", "", 1},
        // The first kind in the table's order decides, whatever the message's order.
        {"<LVO:onderdeelKappen><LVO:soortEnHoeveelheidAnders>1 beuk</LVO:soortEnHoeveelheidAnders>"
         "</LVO:onderdeelKappen><LVO:onderdeelBouwen><LVO:bebouwdeOppervlakteNa>12</"
         "LVO:bebouwdeOppervlakteNa>"
         "</LVO:onderdeelBouwen>",
         "<LVO:onderdeelBouwen>", "", 2},
        {"<lvo:ONDERDEELKAPPEN><lvo:soortenhoeveelheidanders>Els</lvo:soortenhoeveelheidanders>"
         "</lvo:ONDERDEELKAPPEN>",
         "<lvo:ONDERDEELKAPPEN>", "Els", 3},
        {"", "", "", -1},
    };
    for (const Case& c : cases) {
        TOloMessage xml("<LVO:onderdeel><LVO:soort>Test</LVO:soort>" + c.kindXml + "</LVO:onderdeel>");
        TOnderdeel part;
        part.Init(*dm_);
        part.ReadElement(xml.Envelope(), 1);
        EXPECT_EQ(part.KindTag(), c.tag) << c.kindXml;
        EXPECT_EQ(part.Description(), c.description) << c.kindXml;
        EXPECT_EQ(part.KindKey(), c.kindKey) << c.kindXml;
    }
}

// What the message leaves out or gives in an unusable form must be stored as NULL, not as zero or
// an empty text.
TEST_P(OloElementsTest, PartRowsLeaveEmptyValuesEmpty) {
    TOloMessage xml(
        "<LVO:werkzaamheid>"
        "<LVO:onderdeel><LVO:soort>Alleen soort</LVO:soort></LVO:onderdeel>"
        "<LVO:onderdeel><LVO:soort>Bouwen</LVO:soort><LVO:onderdeelBouwen>"
        "<LVO:bebouwdeOppervlakteNa>40</LVO:bebouwdeOppervlakteNa><LVO:gebruiksoppervlakte>12,5"
        "</LVO:gebruiksoppervlakte><LVO:geschatteKosten>0</LVO:geschatteKosten></LVO:onderdeelBouwen></"
        "LVO:onderdeel>"
        "<LVO:onderdeel><LVO:soort>Bouwen</LVO:soort><LVO:onderdeelBouwen/></LVO:onderdeel>"
        "<LVO:groep><LVO:onderdeel><LVO:soort>Dieper</LVO:soort></LVO:onderdeel></LVO:groep>"
        "</LVO:werkzaamheid>");
    TWerkzaamheid activity;
    activity.Init(*dm_);
    ASSERT_TRUE(activity.ReadElement(xml.Envelope(), 1));
    // Four parts are in the message, but the one inside LVO:groep is not a direct child of the
    // activity and is not counted.
    EXPECT_EQ(activity.Parts().size(), 3u);
    activity.StoreParts(77);
    // Of the second part's three values just the 40 is stored: 12,5 with its comma and the cost of
    // 0 both end as NULL. The first part has no kind element, so its kind key is NULL as well.
    EXPECT_EQ(
        Query("SELECT DNKEYOMGVERGUNNINGEN, DNKEYSRTTOESTEMMING, DVBESCHRIJVING, DVWERKZAAMHEDEN, DFOPPBRUTO,"
              " DFOPPGEBR, DFLEGESOPGBASIS FROM TBTOESTEMMINGEN ORDER BY DNKEY"),
        (Rows{{"77", "NULL", "NULL", "Alleen soort", "NULL", "NULL", "NULL"},
              {"77", "2", "NULL", "Bouwen", "40", "NULL", "NULL"},
              {"77", "2", "NULL", "Bouwen", "NULL", "NULL", "NULL"}}));
}

// Folders live outside the database, so a rollback cannot take them away; they may be made once
// the case is committed. Three runs show this: setting absent, failing message, successful
// message.
TEST_P(OloElementsTest, CaseFoldersAreMadeOnlyForACommittedCase) {
    // The backend's name is part of the path, so that runs on different databases do not look at
    // each other's folders.
    const std::filesystem::path root = std::filesystem::temp_directory_path() / ("olo-folders-" + Backend());
    // Clears what an aborted earlier run may have left, which would make the first check below
    // fail.
    std::filesystem::remove_all(root);
    // The path is bound as a parameter, so characters in the temporary directory's name cannot
    // disturb the statement.
    Admin().Execute(
        "INSERT INTO TBINITIALISATIE (DVSECTIE, DVITEM, D1LOGIC, DVSTRING)"
        " VALUES ('AANMAAKMAPPEN', 'OMGEVING_1', 'T', :template)",
        {{"template", (root / "%zaakjaar%" / "%zaaknr%").string()}}, "test setup");

    ASSERT_EQ(RunFixture("olo_aanbieden_bedrijf.xml", 0), 0);  // setting absent: no folders
    EXPECT_FALSE(std::filesystem::exists(root));

    SetSetting("AanmaakMappen", "D1LOGIC", "'T'");
    // Makes the next message fail while it is being stored. The olo_aanbieden_bedrijf.xml run that
    // follows still answers 0 without this table, so it need not be put back.
    Exec("DROP TABLE TBOMGOLOBERICHTEN");
    EXPECT_THROW(RunFixture("olo_aanbieden_aanvraag.xml", 0), std::exception);
    EXPECT_FALSE(std::filesystem::exists(root));  // rolled back: no folder for a case that is not there

    ASSERT_EQ(RunFixture("olo_aanbieden_bedrijf.xml", 0), 0);
    // Number 2, because the first run stored a case of this kind even though it made no folder.
    EXPECT_TRUE(std::filesystem::is_directory(root / "2024" / "U00002"));
    std::filesystem::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Db, OloElementsTest, FENK_DB_BACKENDS, BackendName);

// A database whose upper() knows letters outside ASCII, as one made with a
// Dutch locale does.
// The one statement of all references and its one-by-one fallback read the
// address kinds by one rule: the first row (by key) with the tag decides, also
// when its code is empty; the default code counts only when no row has the tag.
TEST_P(OloElementsTest, AddressKindsAreTheSameByBothWaysOfLookingUp) {
    struct TKindRow {
        int key;
        // NULL and an empty code are separate inputs, and a row with a matching tag stops the
        // search with either of them.
        const char* code;  // nullptr: NULL
        const char* tag;
        // A row takes part when this text contains W: BW counts, while B and NULL make the row
        // invisible, also for its default code.
        const char* modules;
    };
    struct TCase {
        const char* name;
        std::vector<TKindRow> rows;
        TMissingReference missing;  // nullopt: every reference present
        // The applicant is resolved before the representative, so AVR is still filled in when just
        // the representative's kind is missing.
        const char* applicant;
        const char* representative;
    };
    const char* const kAvr = "<LVO:isAangevraagdDoor>";
    const char* const kGem = "<LVO:heeftGemachtigde>";
    // Where two rows share a tag, key 9 is inserted before key 4 and AV4 is still expected: the
    // key decides, not the order of insertion.
    const TCase cases[] = {
        {"both by tag", {{1, "AV", kAvr, "W"}, {2, "GM", kGem, "BW"}}, std::nullopt, "AV", "GM"},
        {"both by default code", {{1, "AVR", nullptr, "W"}, {2, "GEM", "", "W"}}, std::nullopt, "AVR", "GEM"},
        {"tag without a code beside the default",
         {{1, nullptr, kAvr, "W"}, {2, "AVR", nullptr, "W"}, {3, "GEM", kGem, "W"}},
         TOutcome::NoAddressKind,
         "",
         ""},
        {"tag with an empty code beside the default",
         {{1, "", kAvr, "W"}, {2, "AVR", nullptr, "W"}, {3, "GEM", kGem, "W"}},
         TOutcome::NoAddressKind,
         "",
         ""},
        {"the lowest key of two tag rows",
         {{9, "AV9", kAvr, "W"}, {4, "AV4", kAvr, "W"}, {5, "GEM", nullptr, "W"}},
         std::nullopt,
         "AV4",
         "GEM"},
        {"a tag row without a code first",
         {{9, "AV9", kAvr, "W"}, {4, nullptr, kAvr, "W"}, {5, "GEM", kGem, "W"}},
         TOutcome::NoAddressKind,
         "",
         ""},
        {"tag of another module",
         {{1, "AV", kAvr, "B"}, {2, "AVR", nullptr, "W"}, {3, "GM", "<lvo:HEEFTGEMACHTIGDE>", "W"}},
         std::nullopt,
         "AVR",
         "GM"},
        {"tag row without modules",
         {{1, "AV", kAvr, nullptr}, {2, "AVR", kAvr, "BW"}, {3, "GEM", nullptr, "W"}},
         std::nullopt,
         "AVR",
         "GEM"},
        {"default of another module",
         {{1, "AVR", nullptr, "B"}, {2, "GEM", nullptr, "W"}},
         TOutcome::NoAddressKind,
         "",
         ""},
        {"no representative kind", {{1, "AVR", kAvr, "W"}}, TOutcome::NoAddressKind, "AVR", ""},
    };
    // Keeps the two kinds of nothing apart: nullptr becomes NULL, an empty text becomes a quoted
    // empty string.
    const auto literal = [](const char* text) {
        return text == nullptr ? std::string("NULL") : "'" + std::string(text) + "'";
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Exec("DELETE FROM TBADRESSOORT");
        for (const TKindRow& row : c.rows) {
            Exec("INSERT INTO TBADRESSOORT (DNKEY, DVCODE, DVLVOTAG, DVVANTOEPOP) VALUES (" +
                 std::to_string(row.key) + ", " + literal(row.code) + ", " + literal(row.tag) + ", " +
                 literal(row.modules) + ")");
        }
        // Each way fills an object of its own, so a code left by the first cannot hide a gap in
        // the second.
        TOloReferenties together;
        // Two levels of optional: the outer one is empty when the combined statement could not
        // run, the inner one is empty when no reference is missing. The check below must precede
        // reading *status.
        const std::optional<TMissingReference> status = LoadReferencesTogether(*dm_, together);
        ASSERT_TRUE(status.has_value()) << "the one statement of all references did not run";
        TOloReferenties oneByOne;
        EXPECT_EQ(*status, c.missing);
        EXPECT_EQ(LoadReferencesOneByOne(*dm_, oneByOne), c.missing);
        EXPECT_EQ(together.applicantAddressKind, c.applicant);
        EXPECT_EQ(oneByOne.applicantAddressKind, c.applicant);
        EXPECT_EQ(together.representativeAddressKind, c.representative);
        EXPECT_EQ(oneByOne.representativeAddressKind, c.representative);
    }
}

// Reuses the helpers on a database with other locale settings. The tests of the base class are not
// run again here, since they are registered under their own suite name.
class OloUnicodeLocaleTest : public OloElementsTest {
protected:
    // The ICU provider gives upper() its knowledge of accented letters. PostgreSQL accepts a
    // locale that differs from the template's when it copies template0, hence the last option.
    std::string PgDatabaseOptions() const override {
        return " LOCALE_PROVIDER icu ICU_LOCALE 'nl-NL' LOCALE 'C' TEMPLATE template0";
    }
};

TEST_P(OloUnicodeLocaleTest, PlaceNameWithNonAsciiLettersFindsItsParcel) {
    // Checks the premise first: with an upper() that handles ASCII alone, the look-ups below would
    // say nothing about accented letters.
    ASSERT_EQ(QueryText("SELECT upper('û')"), "Û");
    Exec(
        "INSERT INTO TBPERCEELADRESSEN (DNKEY, DVOBJSTRAAT, DVOBJHUISNUMMER, DVOBJPLAATS)"
        " VALUES (9, 'Buorren', '4', 'Reahûs')");
    const std::string group =
        "<BG:straatHuisnummerGrp><BG:straatnaam>Buorren</BG:straatnaam><BG:huisnummer>4</BG:huisnummer>"
        "</BG:straatHuisnummerGrp>";
    EXPECT_EQ(ParcelOf("Reahûs", group), 9);
    // Differs from the stored Reahûs in the accented letter as well, so folding the ASCII letters
    // alone would not find parcel 9.
    EXPECT_EQ(ParcelOf("REAHÛS", group), 9);
}

// The database upper-cases both sides: an upper-cased text from here would
// keep "é" while PostgreSQL's upper() makes it "É".
TEST_P(OloUnicodeLocaleTest, UpperCasedLookupsMatchLettersOutsideAscii) {
    ASSERT_EQ(QueryText("SELECT upper('é')"), "É");
    Exec(
        "INSERT INTO TBSOORTOMGVERG (DNKEY, DVOMSCHRIJVING, DVLVOTAG, DVSOORTPROC) VALUES (30, 'T', "
        "'Bouw-één', 'R')");
    TOmgevingsVergunning permit;
    permit.Init(*dm_);
    // ASCII upper-casing in the program would turn this into BOUW-ééN, which does not equal the
    // database's BOUW-ÉÉN.
    EXPECT_EQ(permit.LookupPermitKind("BOUW-één", -1), 30);
    // The second argument is what comes back when no kind has the tag.
    EXPECT_EQ(permit.LookupPermitKind("Bouw-twee", -1), -1);
    Exec("INSERT INTO TBADRESSOORT (DVCODE, DVLVOTAG, DVVANTOEPOP) VALUES ('GMÉ', 'Gemachtigde-é', 'W')");
    // NONE is the default code, so getting GMÉ proves that the row was found by its tag.
    EXPECT_EQ(LookupAddressKind(*dm_, "GEMACHTIGDE-é", "NONE"), "GMÉ");
}

// Limited to PostgreSQL, because the options above belong to its CREATE DATABASE statement.
INSTANTIATE_TEST_SUITE_P(Db, OloUnicodeLocaleTest, ::testing::Values(std::string("postgresql")), BackendName);

}  // namespace
}  // namespace fenk::test
