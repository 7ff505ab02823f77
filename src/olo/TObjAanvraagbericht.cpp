// Placeholder until message processing lands: every path answers 999.
#include "olo/TObjAanvraagbericht.h"

namespace fenk {

// Has no members, so an object carries no state from one call to the next.
struct TObjAanvraagbericht::Impl {};

TObjAanvraagbericht::TObjAanvraagbericht() = default;
TObjAanvraagbericht::~TObjAanvraagbericht() = default;

// Reads none of its arguments, so it succeeds for a null element too.
bool TObjAanvraagbericht::Initialise(TFrmDataModule&, int, const TXMLItem*, const std::string&,
                                     const std::string&) {
    return true;
}
// Both processing calls answer through ResultCode, whatever Initialise was given.
int TObjAanvraagbericht::ProcessApplication() { return ResultCode(); }
int TObjAanvraagbericht::ProcessFollowUp(const std::string&) { return ResultCode(); }
int TObjAanvraagbericht::ResultCode() const { return 999; }

}  // namespace fenk
