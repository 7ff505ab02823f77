/*
 * Turns a "table=rows" text into a checked insert plan and supplies the SQL for one row of each
 * table. One static list serves both: its entries decide which names are accepted, which INSERT
 * belongs to a name and in what order a plan runs. Parse filters the names through FloorInsertFor
 * and then sorts by InsertOrder, so a plan it returns holds known tables and starts with the
 * permit row, whose key the linked rows refer to.
 */
#include "FloorPlan.h"

#include <algorithm>
#include <sstream>

namespace fenk::bench {
namespace {

// Each table the service writes, with the columns a plain program would fill
// for the same row. Parents (the permit, the contacts) come first.
const std::vector<std::pair<std::string, TFloorInsert>>& KnownInserts() {
    // The position of an entry is its insert order, so a child moved above its parent would be
    // inserted before the parent's key exists. The number closing an entry counts its $n
    // parameters, and TFloorSession::RowValues must give that many values in the same order. The
    // permit fills nine columns from seven parameters, because $3 goes into three date columns.
    static const std::vector<std::pair<std::string, TFloorInsert>> inserts = {
        {"TBOMGVERGUNNING",
         {"insert into TBOMGVERGUNNING (DVAANVRAAGNAAM, DVAANVRAAGOMS, DDAANVRAAG, DVLVOAANVRAAGNR, "
          "DVDMSZAAKCODE,"
          " DNKEYSOORTOMGVERG, DNKEYPERCEELADRESSEN, DDPUBLAANVRG, DDFATALEDATUM)"
          " values ($1, $2, $3, $4, $5, $6, $7, $3, $3) returning DNKEY",
          7}},
        {"TBCONTACTADRESSEN",
         {"insert into TBCONTACTADRESSEN (DVSOFINUMMER, DVACHTERNAAM, DVVOORLETTERS, DVSTRAATNAAM, "
          "DVHUISNUMMER,"
          " DVPOSTCODE, DVWOONPLAATSNAAM, DVEMAIL) values ($1, $2, $3, $4, $5, $6, $7, $8) returning DNKEY",
          8}},
        {"TBOMGVERGCONTACTENNN",
         {"insert into TBOMGVERGCONTACTENNN (DNKEYOMGVERGUNNINGEN, DNKEYCONTACTADRESSEN, DVCODEADRESSOORT)"
          " values ($1, $2, $3) returning DNKEY",
          3}},
        {"TBINBEHANDELINGBIJ",
         {"insert into TBINBEHANDELINGBIJ (DNKEYOMGVERGUNNINGEN, DLACTIEF, DVCODEMEDEWERKER) values ($1, $2, "
          "$3)"
          " returning DNKEY",
          3}},
        {"TBTOESTEMMINGEN",
         {"insert into TBTOESTEMMINGEN (DNKEYOMGVERGUNNINGEN, DVBESCHRIJVING, DNKEYSRTTOESTEMMING,"
          " DVWERKZAAMHEDEN) values ($1, $2, $3, $4) returning DNKEY",
          4}},
        {"TBADVIEZEN",
         {"insert into TBADVIEZEN (DNKEYOMGVERGUNNINGEN, DVCODEADVIESINSTANTIES, DDAANVRAAGDATUM, "
          "DDRAPPELDATUM)"
          " values ($1, $2, $3, $4) returning DNKEY",
          4}},
        {"TBVRIJEVELDEN",
         {"insert into TBVRIJEVELDEN (DNKEYOMGVERGUNNINGEN, DVOMSCHRIJVING, DNVOLGORDE, DVSOORT)"
          " values ($1, $2, $3, $4) returning DNKEY",
          4}},
        {"TBOMGOLOBERICHTEN",
         {"insert into TBOMGOLOBERICHTEN (DNKEYOMGVERGUNNINGEN, DVLVOBESTANDSNAAM, DVOLOFUNCTIE, "
          "DVOMSCHRIJVING,"
          " DVXMLBERICHT, DDAANMAAKDATUM) values ($1, $2, $3, $4, $5, $6) returning DNKEY",
          6}},
        {"TBTERMIJNBEWSTAPPEN",
         {"insert into TBTERMIJNBEWSTAPPEN (DNKEYOMGVERGUNNINGEN, DNVOLGNR, DVTERMIJNOMSCHRIJVING, "
          "DDDEADLINE,"
          " DNKEYORGPROCEDURE, DLINGEBRUIK, DVAANHMODULE, DNTERMIJNJA, DVEENHEIDJA)"
          " values ($1, $2, $3, $4, $5, $6, $7, $8, $9) returning DNKEY",
          9}},
        {"TBOLOONTVANGST",
         {"insert into TBOLOONTVANGST (DNKEYOMGVERGUNNING, DVIDENTITEIT, DLCLAIM, DVFUNCTIE, DVAANVRAAGNR,"
          " DDONTVANGEN, DVHOST) values ($1, $2, $3, $4, $5, $6, $7) returning DNKEY",
          7}},
        {"TBCHKITWERK",
         {"insert into TBCHKITWERK (DNKEYOMGVERGUNNINGEN, DNKEYPROCEDURE, DNKEYCHECKLISTNAAM, DVGROEPITEM, "
          "DVITEM,"
          " DNVOLGNRITEM, DLSTATUS) values ($1, $2, $3, $4, $5, $6, $7) returning DNKEY",
          7}},
    };
    return inserts;
}

std::size_t InsertOrder(const std::string& table) {
    const auto& known = KnownInserts();
    const auto it =
        std::find_if(known.begin(), known.end(), [&](const auto& entry) { return entry.first == table; });
    // An unknown name would get the list's size and sort last, but Parse has already refused such
    // names before it sorts.
    return static_cast<std::size_t>(it - known.begin());
}

}  // namespace

std::optional<TFloorInsert> FloorInsertFor(const std::string& table) {
    for (const auto& [name, insert] : KnownInserts()) {
        if (name == table) return insert;
    }
    return std::nullopt;
}

std::optional<TFloorPlan> TFloorPlan::Parse(const std::string& rows, int stepUpdates,
                                            std::size_t messageBytes, std::string* error) {
    TFloorPlan plan;
    plan.stepUpdates = stepUpdates;
    plan.messageBytes = messageBytes;
    std::istringstream items(rows);
    for (std::string item; std::getline(items, item, ',');) {
        // For "TBADVIEZEN=2" the sign is at 10, so the name is the first ten characters and the
        // count starts at 11. Without a sign, substr takes the whole item and the npos test below
        // refuses it.
        const std::size_t eq = item.find('=');
        const std::string table = item.substr(0, eq);
        if (eq == std::string::npos || !FloorInsertFor(table)) {
            *error = "floor row plan: no insert known for \"" + item + "\"";
            return std::nullopt;
        }
        plan.tables.push_back({table, std::stoi(item.substr(eq + 1))});
    }
    // The caller may list tables in any order: "TBADVIEZEN=2,TBOMGVERGUNNING=1" has list positions
    // 5 and 0, so the permit moves to the front.
    std::stable_sort(plan.tables.begin(), plan.tables.end(),
                     [](const auto& a, const auto& b) { return InsertOrder(a.name) < InsertOrder(b.name); });
    // The empty test must come first, since front() needs an element. An empty rows text ends here
    // too, because getline yields no item for it.
    if (plan.tables.empty() || plan.tables.front().name != "TBOMGVERGUNNING" ||
        plan.tables.front().rows != 1) {
        *error = "floor row plan \"" + rows + "\": needs exactly one TBOMGVERGUNNING row";
        return std::nullopt;
    }
    return plan;
}

int TFloorPlan::RowsPerMessage() const {
    int total = 0;
    // Counts inserted rows only; the step updates change existing rows and are left out.
    for (const auto& table : tables) total += table.rows;
    return total;
}

}  // namespace fenk::bench
