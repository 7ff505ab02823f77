/*
 * Reads texts, dates and numbers out of a parsed XML tree, giving a default where an item is
 * missing or unreadable. A null item is let through, so look-ups chain without a test per step;
 * dates are cut by Piece and checked by ReadNumber.
 */
#include "infrastructure/XmlHelpers.h"

#include <charconv>

#include "infrastructure/TextHelpers.h"

namespace fenk {

namespace {

// Characters from 1-based position, as many as exist (like Copy).
std::string_view Piece(std::string_view text, std::size_t position, std::size_t count) {
    // substr throws when it starts past the end; a text too short for the part asked gives an
    // empty piece instead, which ReadNumber rejects.
    if (position > text.size()) return {};
    return text.substr(position - 1, count);
}

bool ReadNumber(std::string_view piece, int& out) {
    if (piece.empty()) return false;
    // from_chars alone would take a minus sign and would read "1x" as 1.
    for (char c : piece) {
        if (c < '0' || c > '9') return false;
    }
    return std::from_chars(piece.data(), piece.data() + piece.size(), out).ec == std::errc();
}

}  // namespace

std::string GetItemText(const TXMLItem* item, std::string_view name) {
    if (item == nullptr) return std::string();
    const TXMLItem* child = item->ItemOfName(name, 0);
    return child == nullptr ? std::string() : std::string(child->Text());
}

std::string GetEnvelopePrefix(const TXMLItem* item) {
    if (item == nullptr) return "soapenv";
    const std::string upper = UpperCase(item->Name());
    const std::size_t found = upper.find(":ENVELOPE");
    if (found == std::string::npos) return "soapenv";
    // Cut from the name as written, so the prefix keeps its case: "Soap:Envelope" gives "Soap".
    return item->Name().substr(0, found);
}

TDateTime XmlDateToDate(std::string_view text) {
    if (text.empty()) return TDateTime();
    const bool compact = text.size() == 8;  // yyyymmdd; else yyyy-mm-dd
    int year = 0, month = 0, day = 0;
    // Separators are not looked at and text after the day is ignored: "2024-03-05T10:00" takes 03
    // from position 6 and 05 from position 9.
    if (!ReadNumber(Piece(text, 1, 4), year) || !ReadNumber(Piece(text, compact ? 5 : 6, 2), month) ||
        !ReadNumber(Piece(text, compact ? 7 : 9, 2), day)) {
        return TDateTime();
    }
    return TDateTime::FromDate(year, month, day);
}

double XmlTextToFloat(std::string_view text) { return ParseFloatText(text).value_or(0.0); }

const TXMLItem* Child(const TXMLItem* parent, std::string_view name) {
    return parent == nullptr ? nullptr : parent->ItemOfName(name, 0);
}

const TXMLItem* ChildPath(const TXMLItem* parent, std::initializer_list<std::string_view> names) {
    const TXMLItem* item = parent;
    for (std::string_view name : names) item = Child(item, name);
    return item;
}

}  // namespace fenk
