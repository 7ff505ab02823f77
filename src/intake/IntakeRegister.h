#pragma once
// The intake register, table TBOLOONTVANGST: one row per delivery. A row with
// DLCLAIM 'T' is the claim of an identity; it is written as the first write of
// the message's transaction, so it exists (committed) only for a delivery that
// succeeded, and a partial unique index lets only one such row exist per
// identity. Every statement binds its values; columns are always listed.
#include <optional>
#include <string>
#include <vector>

#include "database/DatabaseConnection.h"
#include "infrastructure/DateTime.h"

namespace fenk {

// One row of the register as written.
struct TDeliveryRow {
    std::string identity;
    std::string function;
    std::string applicationNumber;
    std::string dmsCode;
    TDateTime received;
    TDateTime finished;
    long long durationMs = 0;
    std::optional<int> result;  // nullopt: the call ended with a SOAP fault
    std::optional<long long> permitKey;
    std::string caseCode;
    std::string host;
    std::string hash;
    bool duplicate = false;
    bool conflict = false;
    std::string error;       // masked
    std::string packedText;  // "" when the text is not kept
};

// The successful delivery of an identity, as a later one is answered.
struct TClaimedDelivery {
    int result = 0;
    std::string hash;
    std::optional<long long> permitKey;
    std::string caseCode;
    std::string applicationNumber;
};

class TIntakeRegister {
public:
    explicit TIntakeRegister(platform::TDatabaseConnection& connection) : connection_(connection) {}

    // Whether the table is there; asked outside a transaction.
    bool TableExists();
    std::optional<TClaimedDelivery> FindClaim(const std::string& identity);
    // The claim's row read ahead for FindClaim, where the connection reads ahead.
    void ReadClaimAhead(const std::string& identity);
    // The claim, inside the message's transaction. A refusal (another delivery
    // of the identity committed first) throws EDatabaseError of kind Constraint.
    void InsertClaim(const TDeliveryRow& row);
    // PostgreSQL only: bounds the claim's wait for a concurrent claim of the
    // same identity; reset right after, so the rest of the transaction is as before.
    void SetLockTimeout(int seconds);
    void ResetLockTimeout();
    // Completes the claim before the commit; the case code is read from the permit row.
    void CompleteClaim(const TDeliveryRow& row);
    // A row that is no claim (a failure, a duplicate), committed on its own.
    void InsertRow(const TDeliveryRow& row);

    // Drops the kept texts of deliveries received before cutoff; rows affected.
    long long DropTextsBefore(TDateTime cutoff);

    platform::TDatabaseConnection& Connection() { return connection_; }

private:
    platform::TDatabaseConnection& connection_;
};

}  // namespace fenk
