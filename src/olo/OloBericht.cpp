#include "olo/OloBericht.h"

#include <atomic>

#include "data/DatabaseVendor.h"
#include "infrastructure/TextHelpers.h"
#include "infrastructure/XmlHelpers.h"

namespace fenk {

namespace {

std::atomic<std::size_t> packCount{0};

const std::string kNoText;

// Rows per insert: a few dozen keep round trips low and stay far below the
// bound-value limits of every database kind (SQL Server: 2,100 per statement).
constexpr std::size_t kRowsPerStatement = 32;

// From this many records on, a PostgreSQL transaction takes them with COPY:
// its two round trips then cost less than the server's work on the INSERTs.
constexpr std::size_t kCopyFromRecords = 100;

// Oracle takes no multi-row VALUES list.
std::size_t RowsPerStatement() {
    const DatabaseVendor vendor = CurrentVendor();
    const bool oracle = vendor == DatabaseVendor::OracleTns || vendor == DatabaseVendor::OracleNet;
    return oracle ? 1 : kRowsPerStatement;
}

// The values one message shares are bound once by name, each row's own by its number.
std::string InsertText(std::size_t rows) {
    std::string sql =
        "insert into TBOMGOLOBERICHTEN (DNKEYOMGVERGUNNINGEN, DVLVOBESTANDSNAAM, DVOLOFUNCTIE, "
        "DVOMSCHRIJVING,"
        " DVOLOMESSAGEID, DVXMLBERICHT, DDAANMAAKDATUM) values ";
    for (std::size_t i = 0; i < rows; ++i) {
        const std::string n = std::to_string(i);
        sql += (i == 0 ? "" : ", ");
        sql += "(:caseKey, :fileName" + n + ", :functionText, :kind" + n + ", :messageId, :packed, :created)";
    }
    return sql;
}

}  // namespace

TOloBerichtBron::TOloBerichtBron(std::string_view functionText, std::string_view messageId,
                                 const TMessageText& message)
    : functionText_(Utf8Left(functionText, TOloBericht::kFunctionTextLength)),
      messageId_(Utf8Left(messageId, TOloBericht::kMessageIdLength)),
      message_(message),
      // Packing stops once the packed text is known to be too long to store.
      packedXml_(message.PackedUpTo(TOloBericht::kPackedTextLength)) {
    if (!message.Empty()) ++packCount;
}

const std::string& TOloBerichtBron::PackedMessageXml() const { return packedXml_; }

std::size_t TOloBerichtBron::PackCount() { return packCount.load(); }

void TOloBericht::SetMessage(std::shared_ptr<const TOloBerichtBron> message) {
    message_ = std::move(message);
}

bool TOloBericht::ReadAttachment(const TXMLItem* element) {
    if (element != nullptr) attachment_ = element;
    return true;
}

std::string TOloBericht::FileName() const {
    return Utf8Left(GetItemText(attachment_, "LVO:bestandsnaam"), kFileNameLength);
}

std::string TOloBericht::Kind() const { return Utf8Left(GetItemText(attachment_, "LVO:soort"), kKindLength); }

const std::string& TOloBericht::PackedMessageXml() const {
    return message_ ? message_->PackedMessageXml() : kNoText;
}

const std::string& TOloBericht::FunctionText() const { return message_ ? message_->FunctionText() : kNoText; }

const std::string& TOloBericht::MessageId() const { return message_ ? message_->MessageId() : kNoText; }

// The rows share one message: its values are bound once by name, each row's own by its number.
void TOloBericht::InsertRows(const std::vector<const TOloBericht*>& rows, int caseKey) {
    const TOloBericht& head = *rows.front();
    TDbParams params{{"caseKey", Key(caseKey)},
                     {"functionText", head.FunctionText()},
                     {"messageId", head.MessageId()},
                     {"packed", head.PackedMessageXml()},
                     {"created", TDateTime::Today()}};
    params.reserve(params.size() + 2 * rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string n = std::to_string(i);
        params.push_back({"fileName" + n, rows[i]->FileName()});
        params.push_back({"kind" + n, rows[i]->Kind()});
    }
    TClientDataSet& command = head.Worker();
    BindStatement(command, InsertText(rows.size()), params);
    command.Send();
}

void TOloBericht::InsertMessage(int caseKey) { InsertRows({this}, caseKey); }

// The columns and values of InsertText, in its order.
void TOloBericht::CopyRows(const std::vector<std::unique_ptr<TOloBericht>>& records, int caseKey) {
    TClientDataSet& worker = records.front()->Worker();
    const TDbValue created = TDateTime::Today();
    std::size_t next = 0;
    std::shared_ptr<const TOloBerichtBron> shared;
    worker.Connection()->CopyRows(
        "TBOMGOLOBERICHTEN",
        {"DNKEYOMGVERGUNNINGEN", "DVLVOBESTANDSNAAM", "DVOLOFUNCTIE", "DVOMSCHRIJVING", "DVOLOMESSAGEID",
         "DVXMLBERICHT", "DDAANMAAKDATUM"},
        [&](std::vector<TDbValue>& values) {
            if (next == records.size()) return false;
            const TOloBericht& record = *records[next++];
            // What the records share is set once: the rows keep their values
            // from one row to the next.
            if (values.size() != 7 || record.message_ != shared) {
                shared = record.message_;
                values.resize(7);
                values[0] = Key(caseKey);
                values[2] = record.FunctionText();
                values[4] = record.MessageId();
                values[5] = record.PackedMessageXml();
                values[6] = created;
            }
            values[1] = record.FileName();
            values[3] = record.Kind();
            return true;
        },
        "execute " + worker.Name());
}

// Many records go with COPY where the database takes that. Otherwise runs of
// one message go kRowsPerStatement rows at a time; what remains goes row by
// row, so the database sees only two statement texts.
void TOloBericht::InsertMessages(const std::vector<std::unique_ptr<TOloBericht>>& records, int caseKey) {
    if (records.size() >= kCopyFromRecords) {
        const platform::TDatabaseConnection* connection = records.front()->Worker().Connection();
        if (connection != nullptr && connection->CopiesRows()) {
            CopyRows(records, caseKey);
            return;
        }
    }
    const std::size_t perStatement = RowsPerStatement();
    std::size_t i = 0;
    while (i < records.size()) {
        std::vector<const TOloBericht*> rows{records[i].get()};
        while (rows.size() < perStatement && i + rows.size() < records.size() &&
               records[i + rows.size()]->message_ == records[i]->message_) {
            rows.push_back(records[i + rows.size()].get());
        }
        if (rows.size() < perStatement) rows.resize(1);
        InsertRows(rows, caseKey);
        i += rows.size();
    }
}

}  // namespace fenk
