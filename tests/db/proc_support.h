/*
 * Fills the tables a procedure test needs, runs TCaseProcedures on them and reads the outcome back
 * as text. A test either inserts a procedure with its items and a permit and calls Create, or
 * inserts steps by hand under a permit and calls Walk. The inserts return the DNKEY that the next
 * helper takes as its parent. Rows are written and read through the fixture's own connection,
 * while Create and Walk each open a data module of their own, so checks see what reached the
 * database. LogStepUpdates has to run before the updates that StepUpdates is to report.
 */
#pragma once
// Items and steps are written with designated initializers; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
// Shared set-up of the procedure tests: permits, procedure templates, items
// and hand-made steps written as plain rows, and reading steps back.
#include <optional>
#include <string>

#include "DbFixture.h"
#include "data/ApplicationContext.h"
#include "procedures/CaseProcedures.h"

namespace fenk::test {

// A template item; empty optionals and texts are written as NULL.
struct TItem {
    // Also names the item: without a description, InsertItem writes "Stap " and this number, so nr
    // 3 becomes "Stap 3".
    int nr = 0;
    std::string jn = "N";
    std::optional<int> cond;
    std::optional<int> nextNo, nextYes;
    std::optional<int> termNo, termYes;
    std::string unitNo, unitYes;
    std::string description;
    std::string conditionText;
    // Left empty, this and the other text flags below become NULL, whereas the flags of TStepRow
    // start out as "F" or "T". A template test can thus cover columns that were never filled in.
    std::string fixed;
    std::string admissibility;
    std::string fromDeadlineNo, fromDeadlineYes;
};

// A step written directly, for the deadline walk.
struct TStepRow {
    int nr = 0;
    std::string jn = "N";
    std::optional<int> cond;
    std::optional<int> nextNo, nextYes;
    std::optional<int> termNo, termYes;
    std::string unitNo, unitYes;
    std::string deadline, completed;  // "YYYY-MM-DD" or empty
    std::string description;
    std::string conditionText;
    std::string fixed = "F";
    std::string admissibility = "F";
    std::string inUse = "T";
    std::string fromDeadlineNo = "F";
    // Written to DNKEYORGPROCEDURE; unset gives NULL, a step tied to no procedure.
    std::optional<int> procedure;
};

// Turns empty text into NULL, so a row cannot hold an empty string through this helper. Other text
// goes between the quotes as it stands.
inline std::string Q(const std::string& text) { return text.empty() ? "NULL" : "'" + text + "'"; }
// Only an unset value becomes NULL; a 0 is written as 0, which keeps "no number" and "number zero"
// apart.
inline std::string N(std::optional<int> value) { return value ? std::to_string(*value) : "NULL"; }
// Adds midnight to a plain date: "2024-03-01" becomes "2024-03-01 00:00:00". Empty stays empty, so
// that Q(Day("")) still ends up as NULL.
inline std::string Day(const std::string& date) { return date.empty() ? "" : date + " 00:00:00"; }

class ProcDbTest : public DbTest {
protected:
    // When the base class skips the test, it returns from its own SetUp only and the next
    // statement here still runs. That statement uses no database, so it may run without one;
    // set-up that queries must not be added here without checking for the skip.
    void SetUp() override {
        DbTest::SetUp();
        TApplicationContext::Instance().SetModuleType(14);
    }

    // Gets the key of the row just inserted by taking the highest one, which works alike on both
    // databases. It holds because the database belongs to one test, keys are generated upwards,
    // and the callers ask directly after their insert. An empty table gives 0.
    int LastKey(const std::string& table) {
        return static_cast<int>(QueryInt("select max(DNKEY) from " + table));
    }

    // The extra texts are pasted behind the fixed columns and values, so each must begin with its
    // own comma, for example ", DNX" with ", 5", and list the same number of entries. The date is
    // quoted here without Q, so an empty one does not turn into NULL.
    int InsertPermit(const std::string& applicationDate, const std::string& extraColumns = "",
                     const std::string& extraValues = "") {
        Exec("insert into TBOMGVERGUNNING (DVZAAKCODE, DDAANVRAAG" + extraColumns + ") values ('W-TEST', '" +
             Day(applicationDate) + "'" + extraValues + ")");
        return LastKey("TBOMGVERGUNNING");
    }

    // Adds the procedure and one link row to a permit kind. An empty expiry, dlauto or letter is
    // stored as NULL. The returned key is what InsertItem expects.
    int InsertProcedure(int sequence, int permitKind, const std::string& dlauto = "T",
                        const std::string& letter = "W", const std::string& expiry = "") {
        Exec(
            "insert into TBPROCEDURES (DVOMSCHRIJVING, DNVOLGNR, DDVERVALDATUM, DLAUTO, DVVANTOEPOP) values "
            "('Procedure " +
            std::to_string(sequence) + "', " + std::to_string(sequence) + ", " + Q(Day(expiry)) + ", " +
            Q(dlauto) + ", " + Q(letter) + ")");
        // Read before the link row is inserted, since that row refers to it.
        const int key = LastKey("TBPROCEDURES");
        Exec("insert into TBPROCSOORTVERG (DNKEYPROCEDURES, DNKEYSOORTOMGVERG) values (" +
             std::to_string(key) + ", " + std::to_string(permitKind) + ")");
        return key;
    }

    // Columns and values are matched by position, with the yes (JA) column ahead of the no (NEE)
    // column in each pair. InsertStep uses the reverse order, so lines cannot be copied between
    // the two.
    void InsertItem(int procedure, const TItem& i) {
        Exec(
            "insert into TBPROCITEMS (DNKEYPROCEDURES, DNVOLGNR, DVVOORWAARDEJN, DNVOORWAARDE, DLDEADLVAST, "
            "DVOMSCHRIJVING, DVVOORWAARDEOMSCHR, DNTERMIJNJA, DNTERMIJNNEE, DVEENHEIDJA, DVEENHEIDNEE, "
            "DLVANAFDEADLJA, DLVANAFDEADLNEE, DNVOLGNRJA, DNVOLGNRNEE, DVTABELNAAM, DLTERMAANPASBAAR, "
            "DLFATAAL, "
            "DLONTVANKELIJKHEID) values (" +
            std::to_string(procedure) + ", " + std::to_string(i.nr) + ", " + Q(i.jn) + ", " + N(i.cond) +
            ", " + Q(i.fixed) + ", " +
            Q(i.description.empty() ? "Stap " + std::to_string(i.nr) : i.description) + ", " +
            Q(i.conditionText) + ", " + N(i.termYes) + ", " + N(i.termNo) + ", " + Q(i.unitYes) + ", " +
            Q(i.unitNo) + ", " + Q(i.fromDeadlineYes) + ", " + Q(i.fromDeadlineNo) + ", " + N(i.nextYes) +
            ", " + N(i.nextNo) + ", 'TBX', 'T', 'F', " + Q(i.admissibility) + ")");
    }

    // Here the no column comes before the yes column in each pair. DLVANAFDEADLJA is fixed at 'F'
    // and has no field in TStepRow. Deadline and completion date pass through Day and Q, so empty
    // ones are stored as NULL.
    void InsertStep(int permit, const TStepRow& s) {
        Exec(
            "insert into TBTERMIJNBEWSTAPPEN (DNKEYOMGVERGUNNINGEN, DNVOLGNR, DVVOORWAARDEJN, DNVOORWAARDE, "
            "DNVOLGNRNEE, DNVOLGNRJA, DNTERMIJNNEE, DNTERMIJNJA, DVEENHEIDNEE, DVEENHEIDJA, DDDEADLINE, "
            "DDAFGEHANDELD, DVTERMIJNOMSCHRIJVING, DVVOORWAARDEOMSCHR, DLDEADLINEVAST, DLONTVANKELIJKHEID, "
            "DLINGEBRUIK, DLVANAFDEADLNEE, DLVANAFDEADLJA, DNKEYORGPROCEDURE) values (" +
            std::to_string(permit) + ", " + std::to_string(s.nr) + ", " + Q(s.jn) + ", " + N(s.cond) + ", " +
            N(s.nextNo) + ", " + N(s.nextYes) + ", " + N(s.termNo) + ", " + N(s.termYes) + ", " +
            Q(s.unitNo) + ", " + Q(s.unitYes) + ", " + Q(Day(s.deadline)) + ", " + Q(Day(s.completed)) +
            ", " + Q(s.description) + ", " + Q(s.conditionText) + ", " + Q(s.fixed) + ", " +
            Q(s.admissibility) + ", " + Q(s.inUse) + ", " + Q(s.fromDeadlineNo) + ", 'F', " + N(s.procedure) +
            ")");
    }

    // One column of step nr of the permit, as text ("" for NULL or no step).
    std::string StepValue(int permit, int nr, const std::string& column) {
        // The column text goes straight into the select, so an SQL expression works too. Step
        // numbers should be unique within the permit, as the first row returned is the one used.
        return QueryText("select " + column + " from TBTERMIJNBEWSTAPPEN where DNKEYOMGVERGUNNINGEN = " +
                         std::to_string(permit) + " and DNVOLGNR = " + std::to_string(nr));
    }
    // Gives the full text of the value; StepUpdates, by contrast, cuts its dates to ten
    // characters.
    std::string Deadline(int permit, int nr) { return StepValue(permit, nr, "DDDEADLINE"); }
    long long StepCount(int permit) {
        return QueryInt("select count(*) from TBTERMIJNBEWSTAPPEN where DNKEYOMGVERGUNNINGEN = " +
                        std::to_string(permit));
    }
    // Step numbers of the permit in order, "1001 1002 ...".
    std::string StepNumbers(int permit) {
        std::string numbers;
        const auto rs =
            Admin().Query("select DNVOLGNR from TBTERMIJNBEWSTAPPEN where DNKEYOMGVERGUNNINGEN = " +
                              std::to_string(permit) + " order by DNVOLGNR",
                          {}, "test query");
        // The space goes in front of every number but the first, so the result has no trailing
        // space and a permit without steps gives "".
        for (const auto& row : rs.rows) numbers += (numbers.empty() ? "" : " ") + ValueText(row[0]);
        return numbers;
    }
    std::string PermitValue(int permit, const std::string& column) {
        return QueryText("select " + column +
                         " from TBOMGVERGUNNING where DNKEY = " + std::to_string(permit));
    }

    // Every update of a step, as "nr:fixed:deadline" lines.
    void LogStepUpdates() {
        // Logs from a trigger, so each write of a step counts, even one that leaves the values as
        // they were; the final table contents could not show that. Call it once per test, because
        // the table and trigger names are fixed. The ODBC backend takes this branch as well.
        if (OnPostgreSql()) {
            Exec(
                "create table TSTLOG (DNKEY serial primary key, NR integer, VAST char(1), DEADLINE "
                "timestamp)");
            // PostgreSQL triggers call a function, which has to exist before the trigger that
            // names it.
            Exec(
                "create function FNSTAPLOG() returns trigger as $$ begin insert into TSTLOG (NR, VAST, "
                "DEADLINE) "
                "values (NEW.DNVOLGNR, NEW.DLDEADLINEVAST, NEW.DDDEADLINE); return NEW; end; $$ language "
                "plpgsql");
            Exec(
                "create trigger TRSTAPLOG after update on TBTERMIJNBEWSTAPPEN for each row execute function "
                "FNSTAPLOG()");
        } else {
            Exec(
                "create table TSTLOG (DNKEY integer primary key autoincrement, NR integer, VAST char(1), "
                "DEADLINE datetime)");
            // SQLite keeps the statement inside the trigger and fires it per row without being
            // told to.
            Exec(
                "create trigger TRSTAPLOG after update on TBTERMIJNBEWSTAPPEN begin insert into TSTLOG (NR, "
                "VAST, "
                "DEADLINE) values (NEW.DNVOLGNR, NEW.DLDEADLINEVAST, NEW.DDDEADLINE); end");
        }
    }
    // Lists the logged updates of one step in the order they happened, each as "fixed:deadline"
    // followed by a space. Two updates might read "F:2024-01-05 T:2024-01-09 ", trailing space
    // included; no updates give "".
    std::string StepUpdates(int nr) {
        std::string lines;
        const auto rs = Admin().Query(
            "select VAST, DEADLINE from TSTLOG where NR = " + std::to_string(nr) + " order by DNKEY", {},
            "test query");
        for (const auto& row : rs.rows) {
            // A value of another type, NULL included, yields a null pointer here and shows as "-".
            const auto* fixed = std::get_if<std::string>(&row[0]);
            const auto* date = std::get_if<TDateTime>(&row[1]);
            lines += (fixed ? *fixed : "-") + ":" + (date ? date->ToSql().substr(0, 10) : "-") + " ";
        }
        return lines;
    }
    // Starts from a new data module and a new TCaseProcedures, so no state in those objects
    // carries over from an earlier call. The module is declared first and is therefore destroyed
    // last, after the object attached to it.
    void Create(int permit, int kind, int fatalPeriod, TDateTime applicationDate) {
        auto dm = NewDataModule();
        TCaseProcedures procedures;
        procedures.AttachDataModule(*dm);
        procedures.CreateCaseProcedures(permit, kind, fatalPeriod, applicationDate);
    }
    void Walk(int permit, long long start, int fatalPeriod = 56) {
        auto dm = NewDataModule();
        TCaseProcedures procedures;
        procedures.AttachDataModule(*dm);
        // Must precede the recalculation, which takes no period of its own; Create passes it as an
        // argument instead.
        procedures.SetFatalPeriod(fatalPeriod);
        procedures.RecalculateDeadlines(permit, start);
    }
};

inline TDateTime D(int y, int m, int d) { return TDateTime::FromDate(y, m, d); }

}  // namespace fenk::test
