#pragma once
// One record of a case's OLO message traffic: an attachment, an advice document
// or a follow-up message, the latter with the whole message in packed form.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/MessageText.h"
#include "olo/MessageElement.h"

namespace fenk {

// What every record of one message shares: its function, its id and its packed
// text as a record stores it. Made once per message, so a message with
// thousands of attachments is packed once and held once.
class TOloBerichtBron {
public:
    TOloBerichtBron(std::string_view functionText, std::string_view messageId, const TMessageText& message);

    const std::string& FunctionText() const { return functionText_; }
    const std::string& MessageId() const { return messageId_; }
    // zlib and Base64 of the whole message; empty when there was no text.
    // Worked out when first asked: a record needs only PackedMessageXml.
    const std::string& PackedText() const { return message_.Packed(); }
    // The packed text as a record stores it: empty when too long to store.
    const std::string& PackedMessageXml() const;

    // Messages packed since the process started.
    static std::size_t PackCount();

private:
    std::string functionText_;
    std::string messageId_;
    TMessageText message_;
    std::string packedXml_;
};

class TOloBericht : public TMessageElement {
public:
    // Longest texts kept, in characters.
    static constexpr std::size_t kFileNameLength = 250;
    static constexpr std::size_t kKindLength = 250;
    static constexpr std::size_t kFunctionTextLength = 100;
    static constexpr std::size_t kMessageIdLength = 20;
    static constexpr std::size_t kPackedTextLength = 4000;

    void SetMessage(std::shared_ptr<const TOloBerichtBron> message);
    // The element stays in the parser's tree, which outlives the record: its
    // texts are read when the record is stored, so that a message of many
    // attachments is read while its records stream to the database.
    bool ReadAttachment(const TXMLItem* element);  // nullptr: nothing to read
    void InsertMessage(int caseKey);
    // Inserts the records of one case, several rows per statement where the
    // database takes that.
    static void InsertMessages(const std::vector<std::unique_ptr<TOloBericht>>& records, int caseKey);
    // zlib and Base64 of the message text; empty when there is none or when too long to store.
    const std::string& PackedMessageXml() const;

    std::string FileName() const;  // LVO:bestandsnaam, its first kFileNameLength characters
    std::string Kind() const;      // LVO:soort, its first kKindLength characters
    const std::string& FunctionText() const;
    const std::string& MessageId() const;

private:
    static void InsertRows(const std::vector<const TOloBericht*>& rows, int caseKey);
    static void CopyRows(const std::vector<std::unique_ptr<TOloBericht>>& records, int caseKey);

    const TXMLItem* attachment_ = nullptr;  // not owned; absent: no attachment
    std::shared_ptr<const TOloBerichtBron> message_;
};

}  // namespace fenk
