// The element tree (TElementTreeParser on pugixml) and its helpers: any text parses
// without a crash, the tree is consistent, and every text and name the tree
// holds reaches the log on one line.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/ElementTree.h"
#include "infrastructure/TextHelpers.h"
#include "infrastructure/XmlHelpers.h"

namespace {

bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n\v\f") != std::string_view::npos ||
           text.find("\xE2\x80\xA8") != std::string_view::npos ||
           text.find("\xC2\x85") != std::string_view::npos;
}

void Visit(const fenk::TXMLItem& root) {
    std::vector<const fenk::TXMLItem*> pending{&root};
    while (!pending.empty()) {
        const fenk::TXMLItem* item = pending.back();
        pending.pop_back();
        if (HasLineBreak(fenk::EscapeControlCharacters(item->Text()))) std::abort();
        (void)fenk::GetItemText(item, "StUF:functie");
        (void)fenk::XmlDateToDate(item->Text());
        (void)fenk::XmlTextToFloat(item->Text());
        if (!item->Name().empty() && item->Parent() && item->Parent()->ItemOfName(item->Name()) == nullptr)
            std::abort();
        for (int i = 0; i < item->SubItemCount(); ++i) {
            if (item->SubItems(i)->Parent() != item) std::abort();
            pending.push_back(item->SubItems(i));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    fenk::TElementTreeParser parser;
    parser.Parse(text);
    Visit(parser.Root());
    (void)fenk::GetEnvelopePrefix(&parser.Root());
    // The tree written out is XML that parses again.
    fenk::TElementTreeParser again;
    again.Parse(parser.Root().AsString(size % 2 == 0));
    Visit(again.Root());
    return 0;
}
