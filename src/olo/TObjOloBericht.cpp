/*
 * Collects the texts of one message record and inserts them as a TBOMGOLOBERICHTEN row. SetMessage
 * and ReadAttachment fill separate fields, so either may be left out; InsertMessage packs the
 * message text and binds what is held.
 */
#include "olo/TObjOloBericht.h"

#include "infrastructure/TextHelpers.h"
#include "infrastructure/XmlHelpers.h"

namespace fenk {

void TObjOloBericht::SetMessage(const std::string& functionText, const std::string& messageId,
                                const std::string& messageText) {
    messageId_ = Utf8Left(messageId, kMessageIdLength);
    functionText_ = Utf8Left(functionText, kFunctionTextLength);
    messageText_ = messageText;
}

// A null element still gives true and leaves the earlier kind and file name in place.
bool TObjOloBericht::ReadAttachment(const TXMLItem* element) {
    if (element != nullptr) {
        kind_ = Utf8Left(GetItemText(element, "LVO:soort"), kKindLength);
        fileName_ = Utf8Left(GetItemText(element, "LVO:bestandsnaam"), kFileNameLength);
    }
    return true;
}

std::string TObjOloBericht::PackedMessageXml() const {
    if (messageText_.empty()) return std::string();
    std::string packed = CompressText(messageText_);
    // Dropped whole rather than cut, because part of a compressed text could not be unpacked;
    // exactly 4000 still fits.
    return packed.size() > kPackedTextLength ? std::string() : packed;
}

void TObjOloBericht::InsertMessage(int caseKey) {
    // An empty result does not stop the insert: the row is written with its other values.
    const std::string packed = PackedMessageXml();
    TClientDataSet& command = Worker();
    BindStatement(command,
                  "insert into TBOMGOLOBERICHTEN (DNKEYOMGVERGUNNINGEN, DVLVOBESTANDSNAAM, DVOLOFUNCTIE, "
                  "DVOMSCHRIJVING,"
                  " DVOLOMESSAGEID, DVXMLBERICHT, DDAANMAAKDATUM)"
                  " values (:caseKey, :fileName, :functionText, :kind, :messageId, :packed, :created)",
                  {{"caseKey", Key(caseKey)},
                   {"fileName", fileName_},
                   {"functionText", functionText_},
                   {"kind", kind_},
                   {"messageId", messageId_},
                   {"packed", packed},
                   {"created", TDateTime::Today()}});
    command.Execute();
}

}  // namespace fenk
