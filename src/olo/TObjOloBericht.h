#pragma once
// One record of a case's OLO message traffic: an attachment, an advice document
// or a follow-up message, the latter with the whole message in packed form.
#include <string>

#include "olo/TObjAanvraagTag.h"

namespace fenk {

class TObjOloBericht : public TObjAanvraagTag {
public:
    // Longest texts kept, in characters.
    static constexpr std::size_t kFileNameLength = 250;
    static constexpr std::size_t kKindLength = 250;
    static constexpr std::size_t kFunctionTextLength = 100;
    static constexpr std::size_t kMessageIdLength = 20;
    static constexpr std::size_t kPackedTextLength = 4000;

    void SetMessage(const std::string& functionText, const std::string& messageId,
                    const std::string& messageText);
    bool ReadAttachment(const TXMLItem* element);  // nullptr: nothing to read
    void InsertMessage(int caseKey);
    // zlib and Base64 of the message text; empty when there is none or when too long to store.
    std::string PackedMessageXml() const;

    const std::string& FileName() const { return fileName_; }
    const std::string& Kind() const { return kind_; }
    const std::string& FunctionText() const { return functionText_; }
    const std::string& MessageId() const { return messageId_; }

private:
    std::string fileName_;
    std::string kind_;
    std::string functionText_;
    std::string messageId_;
    std::string messageText_;
};

}  // namespace fenk
