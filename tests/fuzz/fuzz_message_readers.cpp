// The message readers that need no database: the worker's intake checks and
// the element objects reading applicants, application data and attachments
// from wherever their elements appear in the tree.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/DataModule.h"
#include "database/DatabaseConnection.h"
#include "infrastructure/ElementTree.h"
#include "infrastructure/TextHelpers.h"
#include "olo/AangevraagdDoor.h"
#include "olo/OloBericht.h"
#include "olo/OmgevingsVergunning.h"
#include "service/OloWorker.h"

namespace {

std::string_view LocalName(std::string_view name) { return name.substr(name.find(':') + 1); }

// Never connected: the readers only need it to be there.
fenk::TDataModule& Unconnected() {
    static fenk::TDataModule dataModule;
    return dataModule;
}

void ReadElements(const fenk::TXMLItem& root, unsigned char functionType) {
    std::vector<const fenk::TXMLItem*> pending{&root};
    while (!pending.empty()) {
        const fenk::TXMLItem* item = pending.back();
        pending.pop_back();
        const std::string_view name = LocalName(item->Name());
        if (fenk::SameText(name, "object")) {
            fenk::TAangevraagdDoor applicants;
            applicants.Init(Unconnected());
            (void)applicants.ReadFrom(item);
            fenk::TOmgevingsVergunning permit;
            permit.Init(Unconnected());
            // Its permit-kind look-up cannot reach a database: that is a
            // database failure, never a code, and the reading ends there.
            try {
                (void)permit.ReadApplicationData(item->ItemOfName("LVO:aanvraagGegevens"), 1, functionType);
            } catch (const fenk::platform::EDatabaseError& e) {
                if (!e.IsDatabaseFailure()) throw;
            }
        } else if (fenk::SameText(name, "bijlage") || fenk::SameText(name, "adviesDocument")) {
            fenk::TOloBericht attachment;
            attachment.Init(Unconnected());
            (void)attachment.ReadAttachment(item);
        }
        for (int i = 0; i < item->SubItemCount(); ++i) pending.push_back(item->SubItems(i));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    fenk::TOloWorker worker;
    worker.Parser = std::make_unique<fenk::TElementTreeParser>();
    (void)worker.HandleSetOlo(text, "DMS-1");  // without a database it stops at the version check
    ReadElements(worker.Parser->Root(), worker.Message.FunctionType);
    return 0;
}
